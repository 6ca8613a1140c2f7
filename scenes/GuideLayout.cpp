/*
 * Computes the programme guide's layout as plain arithmetic on the stage size. guideGeometry
 * stacks the marks row, the whole rows and the detail lines down from a fixed top. guideTimeX and
 * guideBoxSpan then map UTC seconds onto its axis, four pixels a minute from gridX, and
 * halfHourBefore snaps a time down to a mark.
 */
#include "scenes/GuideLayout.h"

#include <algorithm>

sGuideGeometry guideGeometry(float stageWidth, float stageHeight)
{
    sGuideGeometry geometry;
    geometry.namesX = GuideSceneMargin;
    geometry.gridX = GuideSceneMargin + GuideNameWidth;
    // The axis keeps at least 30 minutes (120 px), even on a narrow stage.
    geometry.gridWidth = std::max(GuidePixelsPerMinute * 30.0f, stageWidth - geometry.gridX - GuideSceneMargin);
    geometry.marksY = GuideGridTop;
    geometry.rowsY = GuideGridTop + GuideMarksHeight;
    const float rowsRoom = stageHeight - geometry.rowsY - GuideDetailHeight - GuideBottomReserve;
    // For example, a stage 720 high gives rowsY 140 and room 720-140-54-110 = 416, so 12 rows of
    // 34 and rowsBottom 548.
    geometry.visibleRows = std::max(1, static_cast<int>(rowsRoom / GuideRowHeight));
    geometry.rowsBottom = geometry.rowsY + geometry.visibleRows * GuideRowHeight;
    geometry.detailY = geometry.rowsBottom + 6.0f;
    // A grid 1000 px wide shows 250 minutes, which is 15000 seconds.
    geometry.spanSeconds = static_cast<int64_t>(geometry.gridWidth / GuidePixelsPerMinute * 60.0f);
    return geometry;
}

float guideTimeX(const sGuideGeometry& geometry, int64_t viewStart, int64_t utc)
{
    return geometry.gridX + static_cast<float>(utc - viewStart) / 60.0f * GuidePixelsPerMinute;
}

bool guideBoxSpan(const sGuideGeometry& geometry, int64_t viewStart, int64_t start, int64_t stop, float& x,
                  float& width)
{
    const float left = std::max(geometry.gridX, guideTimeX(geometry, viewStart, start));
    const float right = std::min(geometry.gridX + geometry.gridWidth, guideTimeX(geometry, viewStart, stop));
    // The gap between two boxes of a row is left at each box's end.
    x = left;
    width = right - left - GuideRowGap;
    // Under one pixel means the box lies outside the grid or is too thin to draw.
    return width >= 1.0f;
}

int64_t halfHourBefore(int64_t utc)
{
    // The second modulo keeps rest in [0, 1800) for times before 1970: -100 gives 1700, so the
    // result is -1800.
    const int64_t rest = ((utc % GuideMarkSeconds) + GuideMarkSeconds) % GuideMarkSeconds;
    return utc - rest;
}

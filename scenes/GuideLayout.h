#pragma once
// Where the programme guide scene puts things, as plain functions of the
// stage size and the time shown: the channel names in a column on the
// left, the programmes as boxes on a time axis to their right (four
// pixels a minute), a row of half-hour marks above them, and below the
// grid the chosen programme's times, title and description. The back
// button stands where the pickers have it.

#include <cstdint>

constexpr float GuideSceneMargin = 20.0f;
constexpr float GuideNameWidth = 150.0f;   // the channel names' column
constexpr float GuideGridTop = 118.0f;     // the half-hour marks' row
constexpr float GuideMarksHeight = 22.0f;
constexpr float GuideRowHeight = 34.0f;
constexpr float GuideRowGap = 2.0f;        // between boxes, across and along
constexpr float GuideDetailHeight = 54.0f; // the chosen programme, under the grid
constexpr float GuideBottomReserve = 110.0f; // the back button and the count line
constexpr float GuidePixelsPerMinute = 4.0f;
constexpr int64_t GuideMarkSeconds = 30 * 60;

struct sGuideGeometry {
    float namesX = 0;     // the names' column
    float gridX = 0;      // where the time axis starts
    float gridWidth = 0;  // and its width
    float marksY = 0;     // the half-hour marks
    float rowsY = 0;      // the first row's top
    int visibleRows = 1;  // whole rows that fit
    float rowsBottom = 0; // below the last whole row
    float detailY = 0;    // the chosen programme's lines
    int64_t spanSeconds = 0; // the time the axis shows
};

// The geometry for a stage of this size (at least one row).
sGuideGeometry guideGeometry(float stageWidth, float stageHeight);

// The x of a time on the axis whose left edge shows viewStart (may lie
// outside the grid).
float guideTimeX(const sGuideGeometry& geometry, int64_t viewStart, int64_t utc);

// A programme's box on the axis: cut to the grid; false when no part of
// it shows (or too little to see).
bool guideBoxSpan(const sGuideGeometry& geometry, int64_t viewStart, int64_t start, int64_t stop, float& x,
                  float& width);

// The half hour at or before a time: where the axis starts by default.
int64_t halfHourBefore(int64_t utc);

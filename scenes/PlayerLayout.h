#pragma once
// The player scene's layout and texts as plain functions, apart from the
// scene so that tests check them by tables: where the picture and its
// reflection go for each way of laying it (fitted, filling, at its own
// size), the zoom's depth, the controls' fade, and the stream facts as the
// viewer reads them.

#include <cstdint>
#include <string>

#include <glib.h>

#include "playback/MediaGraph.h"

struct sVideoSize {
    int width = 0;
    int height = 0;
};

// How the picture is laid into the window; A steps through them in this
// order, and each channel remembers its own.
enum class ePictureFit {
    Fit = 0,      // whole, within the stage
    Fill = 1,     // covering the stage, its overflow cut off by the window
    Original = 2, // at the frame's own pixel size
};
ePictureFit nextPictureFit(ePictureFit fit);

// The video's size in the layout. Fit: in full screen the frame (vw x vh)
// fitted to the stage's width when it is wider than high, to its height
// otherwise, the ratio in single precision; windowed, a frame larger than
// the stage scaled down to fit within it, keeping its ratio, and a smaller
// one at its own size. Fill: the frame scaled to cover the stage, keeping
// its ratio. Original: the frame's own size.
sVideoSize playerLayoutVideoSize(int stageWidth, int stageHeight, int frameWidth, int frameHeight, bool fullScreen,
                                 ePictureFit fit = ePictureFit::Fit);
// The video's size when the frame size changes: as the layout's, except
// that fitted in full screen the frame is stretched to the stage's height
// on a stage wider than high, to its width otherwise.
sVideoSize playerSizeChangeVideoSize(int stageWidth, int stageHeight, int frameWidth, int frameHeight,
                                     bool fullScreen, ePictureFit fit = ePictureFit::Fit);
// The reflection's top-left corner under a video of w x h centred on the
// stage: 5 pixels below its bottom edge.
void playerReflectionPosition(int stageWidth, int stageHeight, int width, int height, int& x, int& y);
// The video's depth for a zoom slider value (0 to 5): 0 to 500.
int playerZoomDepth(float value);

// The stream facts as the viewer reads them, one line each: the picture's
// size and frame rate, the video and audio codecs, the bit rate as
// measured (bits per second; negative before a measurement), the stream's
// kind, the time buffered and the frames dropped; each named in the
// interface's language, a part the stream lacks or a figure not known yet
// said so.
std::string playerStreamFactsText(const sStreamFacts& facts, double bitsPerSecond, uint64_t droppedFrames);
// The bit rate measured between two readings of the bytes received, taken
// `seconds` apart; negative when it cannot be told.
double playerMeasuredBitRate(uint64_t bytesBefore, uint64_t bytesNow, double seconds);

// The opacities at frame f of the controls' fade (frames in all): the
// controls rise to 255 while the video dims to 128 and its reflection to
// 33; fading out runs the other way.
struct sControlsOpacity {
    guint8 controls = 0;
    guint8 video = 255;
    guint8 reflection = 64;
};
sControlsOpacity playerControlsOpacity(int frame, int frames, bool visible);

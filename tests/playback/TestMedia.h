#pragma once
// Clips made at test time with the ffmpeg command, in a fresh temporary
// folder that goes away with the test.

#include <cstdint>
#include <string>
#include <vector>

class cTempFolder {
public:
    cTempFolder();
    ~cTempFolder();
    cTempFolder(const cTempFolder&) = delete;
    cTempFolder& operator=(const cTempFolder&) = delete;
    // Ends in '/'.
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

struct cClipRecipe {
    int width = 320;
    int height = 240;
    int fps = 25;
    double seconds = 2.0;
    bool video = true;
    bool audio = true;
    // A second audio track, a tone of 880 Hz beside the first's 440 Hz,
    // and the languages the tracks are tagged with (none when empty).
    bool secondAudioTrack = false;
    std::string audioLanguage;
    std::string secondAudioLanguage;
    // The upper half of the picture has this colour, the lower half the other.
    std::string topColour = "red";
    std::string bottomColour = "blue";
    // When set, the right half of the upper or lower half has this colour
    // instead, so that each corner of the picture can be told apart.
    std::string topRightColour;
    std::string bottomRightColour;
    // A small box that moves, so that a picture can be seen to change.
    bool movingBox = false;
    // The box's top edge, as a fraction of the height from the top; 0.875
    // runs it along the bottom rows.
    double boxTop = 0.25;
    // Interlaced at `fps` frames (2 x `fps` fields) a second, top field
    // first, and marked so in the container: each frame weaves two
    // moments of a moving box, which crosses the picture in half a second.
    bool interlaced = false;
    // "mkv", "mp4", "ts" or "hls". An "hls" clip is a video-on-demand
    // playlist at the given path with its MPEG-TS segments beside it,
    // named after the playlist (name000.ts, name001.ts, ...).
    std::string container = "mkv";
    double segmentSeconds = 1.0; // "hls" only
    // "ts" only: the stream's timestamps start this late, so that a clip
    // appended to another of this length continues its time line.
    double timeOffset = 0.0;
};

// Writes the clip; false (with the reason on standard error) on failure.
bool makeClip(const std::string& path, const cClipRecipe& recipe);

// Frame `index` of a clip as decoded, its luma only (one byte a pixel, top
// row first), with no deinterlacing; false on failure.
bool decodeLumaFrame(const std::string& path, int index, int width, int height, std::vector<uint8_t>& luma);

// The combing of a luma picture: the pixels that differ by more than 60
// from both the row above and the row below, in the same direction, as the
// lines of two fields of a moving picture woven together do.
int combedPixels(const std::vector<uint8_t>& luma, int width, int height);

// The content type to serve a clip with.
std::string contentTypeOf(const cClipRecipe& recipe);

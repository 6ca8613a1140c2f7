/*
 * Builds small synthetic test clips for playback tests with the ffmpeg command-line tool, and
 * reads frames back out of them. cTempFolder makes a unique directory under /tmp for the clips and
 * deletes it, with everything inside, when it is destroyed. makeClip turns a cClipRecipe into one
 * ffmpeg argument list: lavfi sources, then encoder options, then container options. runCommand
 * spawns that list and waits for it. decodeLumaFrame extracts one frame as raw grey bytes, which
 * combedPixels scans for interlace combing, and contentTypeOf maps the recipe's container to a
 * MIME type.
 */
#include "TestMedia.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

cTempFolder::cTempFolder()
{
    char pattern[] = "/tmp/lumivex-playback-XXXXXX";
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array. On failure mPath
    // stays empty, and the destructor then skips removal.
    const char* made = mkdtemp(pattern);
    if (made != nullptr) {
        // The trailing slash lets callers append a file name directly.
        mPath = std::string(made) + "/";
    }
}

cTempFolder::~cTempFolder()
{
    if (!mPath.empty()) {
        // Removal errors are swallowed so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
}

namespace {

// args is taken by value because argv needs non-const pointers into strings that must stay alive
// until the spawn is done.
bool runCommand(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0] and passes on the current environment; a nonzero
    // result means the program could not be started.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "can't run %s\n", argv[0]);
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    // Success requires a normal exit with status zero, so a child killed by a signal counts as
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool makeClip(const std::string& path, const cClipRecipe& recipe)
{
    const std::string size = std::to_string(recipe.width) + "x" + std::to_string(recipe.height);
    const std::string seconds = std::to_string(recipe.seconds);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    if (recipe.video) {
        // An interlaced clip is made at its field rate, then woven.
        const int rate = recipe.interlaced ? 2 * recipe.fps : recipe.fps;
        // The top colour fills the whole frame, then the bottom half is overdrawn; for example,
        // height 240 gives drawbox y=120 h=120.
        std::string filter = "color=c=" + recipe.topColour + ":s=" + size + ":r=" + std::to_string(rate) +
                             ":d=" + seconds + ",drawbox=x=0:y=" + std::to_string(recipe.height / 2) +
                             ":w=" + std::to_string(recipe.width) + ":h=" + std::to_string(recipe.height / 2) +
                             ":color=" + recipe.bottomColour + ":t=fill";
        const std::pair<const std::string*, int> rightHalves[] = {{&recipe.topRightColour, 0},
                                                                  {&recipe.bottomRightColour, recipe.height / 2}};
        for (const auto& [colour, top] : rightHalves) {
            if (!colour->empty()) {
                // The width is width minus width/2 so odd widths are fully covered; width 321
                // gives x=160, w=161.
                filter += ",drawbox=x=" + std::to_string(recipe.width / 2) + ":y=" + std::to_string(top) +
                          ":w=" + std::to_string(recipe.width - recipe.width / 2) +
                          ":h=" + std::to_string(recipe.height / 2) + ":color=" + *colour + ":t=fill";
            }
        }
        if (recipe.movingBox || recipe.interlaced) {
            // A white box laid over the picture, crossing it every two
            // seconds. Overlay, not drawbox: drawbox's "t" is the box's
            // line thickness, not the time, so a box drawn there stands still.
            const std::string box =
                std::to_string(std::max(recipe.width / 8, 2)) + "x" + std::to_string(std::max(recipe.height / 8, 2));
            // Interlaced clips move the box four times faster, so the two woven fields catch it at
            // clearly different places. At width 320 and a 50 Hz field rate, that is 12.8 pixels
            // per field.
            const int speed = recipe.interlaced ? recipe.width * 2 : recipe.width / 2;
            // The box source has no duration, so shortest=1 ends the overlay when the timed
            // picture ends. mod() wraps x back to the left edge, and y is height times boxTop,
            // truncated.
            filter += "[picture];color=c=white:s=" + box + ":r=" + std::to_string(rate) +
                      "[box];[picture][box]overlay=x='mod(t*" + std::to_string(speed) + "," +
                      std::to_string(recipe.width) + ")':y=" + std::to_string(static_cast<int>(recipe.height * recipe.boxTop)) +
                      ":shortest=1";
            if (recipe.interlaced) {
                // Two moments woven into one frame, top field first.
                filter += ",tinterlace=mode=interleave_top,setfield=tff";
            }
            // The [out0] label names the graph's final output.
            filter += "[out0]";
        }
        args.insert(args.end(), {"-f", "lavfi", "-i", filter});
    }
    if (recipe.audio) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds});
        if (recipe.secondAudioTrack) {
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=" + seconds});
            // Every input its own stream, in order.
            const int inputs = (recipe.video ? 1 : 0) + 2;
            for (int input = 0; input < inputs; ++input) {
                args.insert(args.end(), {"-map", std::to_string(input)});
            }
        }
        const std::pair<int, const std::string*> languages[] = {{0, &recipe.audioLanguage},
                                                                {1, &recipe.secondAudioLanguage}};
        for (const auto& [track, language] : languages) {
            if (!language->empty()) {
                // The index counts audio streams only: 0 is the 440 Hz track and 1 is the 880 Hz
                // track.
                args.insert(args.end(), {"-metadata:s:a:" + std::to_string(track), "language=" + *language});
            }
        }
    }
    if (recipe.video) {
        // A GOP of fps frames places a keyframe once per second of output.
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt",
                                 "yuv420p", "-g", std::to_string(recipe.fps)});
        if (recipe.interlaced) {
            // Marked interlaced in the stream and the container.
            args.insert(args.end(), {"-flags", "+ildct+ilme", "-field_order", "tt"});
        }
    }
    if (recipe.audio) {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k"});
    }
    if (recipe.container == "ts" && recipe.timeOffset > 0) {
        args.insert(args.end(), {"-output_ts_offset", std::to_string(recipe.timeOffset)});
    }
    if (recipe.container == "mp4") {
        args.insert(args.end(), {"-movflags", "+faststart"});
    }
    if (recipe.container == "hls") {
        // For example, "dir/clip.m3u8" gives segments "dir/clip000.ts". With no dot, rfind returns
        // npos and the whole path becomes the stem.
        const std::string stem = path.substr(0, path.rfind('.'));
        args.insert(args.end(), {"-f", "hls", "-hls_time", std::to_string(recipe.segmentSeconds), "-hls_list_size",
                                 "0", "-hls_playlist_type", "vod", "-hls_segment_filename", stem + "%03d.ts"});
    }
    // The output path must come last, after every option.
    args.insert(args.end(), {"-t", seconds, path});
    return runCommand(args);
}

bool decodeLumaFrame(const std::string& path, int index, int width, int height, std::vector<uint8_t>& luma)
{
    // The raw frame is written beside the clip and deleted once it has been read.
    const std::string out = path + ".luma";
    // select keeps only the frame whose zero-based decode index equals index. The gray format
    // stores one byte per pixel.
    if (!runCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-vf",
                     "select='eq(n," + std::to_string(index) + ")'", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                     "gray", out})) {
        return false;
    }
    std::ifstream in(out, std::ios::binary);
    luma.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    // A missing frame or a size mismatch fails here.
    return luma.size() == static_cast<size_t>(width) * height;
}

// Counts pixels that differ by more than 60 from both vertical neighbours in the same direction,
// the pattern left by woven fields; for example, 200, 100, 190 counts. The first and last rows are
// skipped because they lack both neighbours.
int combedPixels(const std::vector<uint8_t>& luma, int width, int height)
{
    int combed = 0;
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int above = luma[static_cast<size_t>(y - 1) * width + x];
            const int here = luma[static_cast<size_t>(y) * width + x];
            const int below = luma[static_cast<size_t>(y + 1) * width + x];
            if ((here - above > 60 && here - below > 60) || (above - here > 60 && below - here > 60)) {
                ++combed;
            }
        }
    }
    return combed;
}

std::string contentTypeOf(const cClipRecipe& recipe)
{
    if (recipe.container == "mp4") {
        return "video/mp4";
    }
    if (recipe.container == "ts") {
        return "video/mp2t";
    }
    if (recipe.container == "hls") {
        return "application/vnd.apple.mpegurl";
    }
    // Any other container falls back to Matroska.
    return "video/x-matroska";
}

// The media framework as a whole: brought up once, its common plugins
// loaded ahead on a thread of its own, shut down at the end.

#include "playback/MediaFramework.h"

#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::mutex gInitLock;
bool gInitialized = false; // guarded by gInitLock
bool gShutDown = false;    // guarded by gInitLock
// The warm-up thread runs detached, so that a process ending without
// shutdownMedia() does not trip over it; shutdownMedia() waits for its end.
bool gWarmUpStarted = false; // guarded by gInitLock
bool gWarmUpRunning = false; // guarded by gInitLock

// Never destroyed: a warm-up still running while the process ends may
// signal it after static destruction.
std::condition_variable& warmUpEnded()
{
    static auto* ended = new std::condition_variable;
    return *ended;
}

// What an internet channel's graph loads first: the network sources, type
// finding, the demuxers, parsers and decoders of the common stream kinds,
// and the conversions on the way to the sinks. A name not installed here is
// skipped.
constexpr const char* WarmUpPlugins[] = {
    "coreelements", "playback", "typefindfunctions", "app", "soup", "matroska", "isomp4", "hls", "mpegtsdemux",
    "videoparsersbad", "audioparsers", "libav", "videoconvertscale", "videoconvert", "audioconvert",
    "audioresample", "autodetect", "volume", "deinterlace",
};

} // namespace

bool initializeMedia()
{
    std::lock_guard<std::mutex> lock(gInitLock);
    if (gShutDown) {
        return false;
    }
    if (!gInitialized) {
        gInitialized = gst_init_check(nullptr, nullptr, nullptr) == TRUE;
    }
    return gInitialized;
}

void warmUpMedia()
{
    std::lock_guard<std::mutex> lock(gInitLock);
    if (gShutDown || gWarmUpStarted) {
        return;
    }
    gWarmUpStarted = true;
    gWarmUpRunning = true;
    try {
        std::thread([] {
            if (initializeMedia()) {
                for (const char* name : WarmUpPlugins) {
                    if (GstPlugin* plugin = gst_plugin_load_by_name(name)) {
                        gst_object_unref(plugin);
                    }
                }
            }
            std::lock_guard<std::mutex> ended(gInitLock);
            gWarmUpRunning = false;
            warmUpEnded().notify_all();
        }).detach();
    } catch (const std::system_error&) {
        gWarmUpRunning = false; // no thread: the first graph loads what it needs
    }
}

void waitForMediaWarmUp()
{
    std::unique_lock<std::mutex> lock(gInitLock);
    warmUpEnded().wait(lock, [] { return !gWarmUpRunning; });
}

void shutdownMedia()
{
    std::unique_lock<std::mutex> lock(gInitLock);
    warmUpEnded().wait(lock, [] { return !gWarmUpRunning; });
    if (gInitialized && !gShutDown) {
        gst_deinit();
    }
    gShutDown = true;
}

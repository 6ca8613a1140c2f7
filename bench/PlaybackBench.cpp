// Plays one address through the real play-channel procedure, player,
// player scene and toolkit for a while and prints
//  - where the CPU time and the memory went: the CPU by thread and, within
//    the threads, by job (decoding and the network, conversion, the copy
//    into the frame slot, the upload into the texture, the stage's redraw
//    and each layer's part of it, the rest of the main loop), per second of
//    playback and per frame; the memory by kind (heap, textures, frame
//    slots, the media framework's queues, SQLite, the libraries' code) at
//    the end of the run;
//  - then, as its last line, what the frame path did, as key=value pairs
//    (frames decoded, uploaded, replaced before upload, the most waiting at
//    once, peak resident size, drift between the wall clock and the stream
//    clock over the uploads, CPU seconds, time to the first upload, stage
//    paints, paints between frames):
//   playback_bench <address> <seconds> [<stall ms> <stall every ms>]
// The optional stall keeps the main loop busy for <stall ms> every
// <stall every ms>, as a slow scene or a busy machine would.

#include "playback/MediaGraph.h"
#include "playback/PlayerManager.h"
#include "playback/Playback.h"
#include "playback/SampleGrabberCB.h"
#include "scenes/PlayerScene.h"

#include "app/PaintGate.h"
#include "app/Stage.h"
#include "catalogue/PlayerDatabase.h"
#include "kestrel/Tasks.h"
#include "kestrel/Unicode.h"
#include "state/Settings.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct cStall {
    int milliseconds = 0;
};

gboolean stallMainLoop(gpointer data)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<cStall*>(data)->milliseconds));
    return G_SOURCE_CONTINUE;
}

void countPaint(ClutterStage*, gpointer paints)
{
    ++*static_cast<uint64_t*>(paints);
}

gboolean quitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// --- CPU by thread ---------------------------------------------------------------

// Each live thread's CPU seconds so far and its name, by thread id.
struct sThreadTime {
    std::string name;
    double seconds = 0;
};
std::map<long, sThreadTime> threadTimes()
{
    std::map<long, sThreadTime> times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return times;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline(file, line);
        // pid (name) state ... with utime and stime the 14th and 15th fields;
        // the name may hold spaces and parentheses, so it ends at the last ')'.
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) {
                user = std::stoull(field);
            } else if (i == 15) {
                system = std::stoull(field);
            }
        }
        times[std::atol(entry->d_name)] = {line.substr(open + 1, close - open - 1), (user + system) / tick};
    }
    closedir(tasks);
    return times;
}

double threadCpuSeconds()
{
    return kestrel::threadCpuMicroseconds() / 1e6;
}

// --- the stage's redraws and its layers ---------------------------------------------

// The main loop's CPU in the stage's redraws (layout, paint, the swap that
// hands the picture to the display), and the paints with no new frame.
struct sRedraws {
    double started = 0;      // the main thread's CPU time when the running redraw began
    double seconds = 0;      // CPU seconds in redraws
    uint64_t count = 0;
    uint64_t lastUploads = 0; // frames uploaded at the previous redraw
    uint64_t withoutFrame = 0; // redraws after the first frame that showed no new one
    int64_t countFromUs = 0;  // redraws without a frame count from this steady-clock time on (µs)
};

gboolean redrawBegins(gpointer data)
{
    static_cast<sRedraws*>(data)->started = threadCpuSeconds();
    return G_SOURCE_CONTINUE;
}

gboolean redrawEnded(gpointer data)
{
    auto* redraws = static_cast<sRedraws*>(data);
    redraws->seconds += threadCpuSeconds() - redraws->started;
    ++redraws->count;
    const uint64_t uploads = frameStats().uploaded;
    if (redraws->countFromUs > 0 && nowUs() >= redraws->countFromUs && uploads == redraws->lastUploads) {
        ++redraws->withoutFrame;
    }
    redraws->lastUploads = uploads;
    return G_SOURCE_CONTINUE;
}

// One layer of the player scene: its paints, the main thread's CPU in them
// (its children's included), and the stage pixels it covered in the
// redraws' clips (what the OpenGL rasterizer fills for it).
struct sLayer {
    const char* name;
    ClutterActor* actor = nullptr;
    ClutterActor* cover = nullptr; // the video, for the background painted around it
    uint64_t paints = 0;
    double seconds = 0;
    double pixels = 0;
    double started = 0;
    int depth = 0; // paints in progress (a cover clip paints the layer in parts)
};

struct sLayerMeter {
    ClutterEffect parent;
    sLayer* layer;
};
struct sLayerMeterClass {
    ClutterEffectClass parent;
};
GType layerMeterType();

// The pixels of the layer's paint box inside the redraw's clip, less what
// its cover hides.
double layerPixels(const sLayer& layer)
{
    ClutterActorBox box;
    if (!clutter_actor_get_paint_box(layer.actor, &box)) {
        return 0;
    }
    cairo_rectangle_int_t clip;
    clutter_stage_get_redraw_clip_bounds(CLUTTER_STAGE(stageActor()), &clip);
    const auto overlap = [&](float left, float top, float right, float bottom) {
        const double width = std::min<double>(right, clip.x + clip.width) - std::max<double>(left, clip.x);
        const double height = std::min<double>(bottom, clip.y + clip.height) - std::max<double>(top, clip.y);
        return width > 0 && height > 0 ? width * height : 0.0;
    };
    double pixels = overlap(box.x1, box.y1, box.x2, box.y2);
    if (layer.cover != nullptr && clutter_actor_get_opacity(layer.cover) == 255) {
        if (const std::optional<sStagePixels> covered = coveredPixels(layer.cover)) {
            const float left = std::max<float>(box.x1, covered->left), top = std::max<float>(box.y1, covered->top);
            const float right = std::min<float>(box.x2, covered->right);
            const float bottom = std::min<float>(box.y2, covered->bottom);
            if (left < right && top < bottom) {
                pixels -= overlap(left, top, right, bottom);
            }
        }
    }
    return pixels;
}

gboolean layerPrePaint(ClutterEffect* effect)
{
    sLayer& layer = *reinterpret_cast<sLayerMeter*>(effect)->layer;
    if (layer.depth++ == 0) {
        layer.started = threadCpuSeconds();
        ++layer.paints;
        layer.pixels += layerPixels(layer);
    }
    return TRUE;
}

void layerPostPaint(ClutterEffect* effect)
{
    sLayer& layer = *reinterpret_cast<sLayerMeter*>(effect)->layer;
    if (--layer.depth == 0) {
        layer.seconds += threadCpuSeconds() - layer.started;
    }
}

void layerMeterClassInit(gpointer klass, gpointer)
{
    CLUTTER_EFFECT_CLASS(klass)->pre_paint = layerPrePaint;
    CLUTTER_EFFECT_CLASS(klass)->post_paint = layerPostPaint;
}

GType layerMeterType()
{
    static const GType type = g_type_register_static_simple(CLUTTER_TYPE_EFFECT, "LumivexBenchLayerMeter",
                                                            sizeof(sLayerMeterClass), layerMeterClassInit,
                                                            sizeof(sLayerMeter), nullptr, GTypeFlags(0));
    return type;
}

// Finds the actor of that name below `actor`.
ClutterActor* findActor(ClutterActor* actor, const char* name)
{
    if (g_strcmp0(clutter_actor_get_name(actor), name) == 0) {
        return actor;
    }
    for (ClutterActor* child = clutter_actor_get_first_child(actor); child != nullptr;
         child = clutter_actor_get_next_sibling(child)) {
        if (ClutterActor* found = findActor(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The bytes of the toolkit textures below `actor` (skin images, logos,
// the video), and those of the video alone.
void textureBytes(ClutterActor* actor, ClutterActor* video, double& all, double& ofVideo)
{
    if (CLUTTER_IS_TEXTURE(actor)) {
        CoglHandle texture = clutter_texture_get_cogl_texture(CLUTTER_TEXTURE(actor));
        if (texture != COGL_INVALID_HANDLE) {
            const double bytes = 4.0 * cogl_texture_get_width(texture) * cogl_texture_get_height(texture);
            all += bytes;
            if (actor == video) {
                ofVideo += bytes;
            }
        }
    }
    for (ClutterActor* child = clutter_actor_get_first_child(actor); child != nullptr;
         child = clutter_actor_get_next_sibling(child)) {
        textureBytes(child, video, all, ofVideo);
    }
}

// --- memory by kind ------------------------------------------------------------------

// The resident size of the process's mappings, megabytes, by kind: the
// heap and other anonymous memory, shared memory (the picture handed to
// the display), and the code and data of the libraries by what they serve.
std::vector<std::pair<std::string, double>> residentByKind()
{
    const std::pair<const char*, const char*> kinds[] = {
        {"libLLVM", "OpenGL driver code (software rasterizer, its compiler)"},
        {"dri/", "OpenGL driver code (software rasterizer, its compiler)"},
        {"libGL", "OpenGL driver code (software rasterizer, its compiler)"},
        {"libglapi", "OpenGL driver code (software rasterizer, its compiler)"},
        {"libgst", "media framework code (its plugins and the codecs' libraries)"},
        {"gstreamer-1.0/", "media framework code (its plugins and the codecs' libraries)"},
        {"libav", "media framework code (its plugins and the codecs' libraries)"},
        {"libsw", "media framework code (its plugins and the codecs' libraries)"},
        {"libx26", "media framework code (its plugins and the codecs' libraries)"},
        {"libclutter", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libcogl", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libgtk", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libgdk", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libpango", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libcairo", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libharfbuzz", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libfreetype", "toolkit code (scene graph, drawing, text, fonts)"},
        {"libfontconfig", "toolkit code (scene graph, drawing, text, fonts)"},
        {"fontconfig", "toolkit code (scene graph, drawing, text, fonts)"},
        {".ttf", "toolkit code (scene graph, drawing, text, fonts)"},
    };
    std::map<std::string, double> kilobytes;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::string kind;
    while (std::getline(smaps, line)) {
        if (line.empty()) {
            continue;
        }
        // A mapping's first line: address range, permissions, offset,
        // device, inode, path (none for anonymous memory).
        const size_t dash = line.find('-');
        if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
            std::isxdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream fields(line);
            std::string range, permissions, offset, device, inode, path;
            fields >> range >> permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            if (path.empty() || path == "[heap]" || path.rfind("[anon", 0) == 0) {
                kind = "heap and other anonymous memory";
            } else if (path.rfind("/SYSV", 0) == 0 || path.rfind("/dev/shm", 0) == 0 || path.rfind("/memfd", 0) == 0) {
                kind = "shared memory (the picture handed to the display)";
            } else if (path[0] == '[') {
                kind = "stacks and the kernel's pages";
            } else {
                kind = "other libraries and files";
                for (const auto& [part, name] : kinds) {
                    if (path.find(part) != std::string::npos) {
                        kind = name;
                        break;
                    }
                }
            }
        } else if (line.rfind("Rss:", 0) == 0) {
            kilobytes[kind] += std::atof(line.c_str() + 4);
        }
    }
    std::vector<std::pair<std::string, double>> sorted;
    for (const auto& [name, size] : kilobytes) {
        sorted.emplace_back(name, size / 1024.0);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// The largest queue level the graph reported, sampled every second.
gboolean sampleQueues(gpointer most)
{
    sStreamFacts facts;
    if (cVideoPlayer* player = cPlayerManager::instance()->currentPlayer(); player != nullptr && player->streamFacts(facts)) {
        auto* bytes = static_cast<uint64_t*>(most);
        *bytes = std::max(*bytes, facts.queuedBytes);
    }
    return G_SOURCE_CONTINUE;
}

class cEmptyScene : public cScene {
public:
    explicit cEmptyScene(ClutterActor* root) : cScene(root) {}
    void show() override {}
    void hide() override { delete this; }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <address> <seconds> [<stall ms> <stall every ms>]\n", argv[0]);
        return 2;
    }
    // As the player itself runs.
    limitMemoryArenas();
    const std::string address = argv[1];
    const int seconds = std::atoi(argv[2]);
    cStall stall;
    int stallEvery = 0;
    if (argc >= 5) {
        stall.milliseconds = std::atoi(argv[3]);
        stallEvery = std::atoi(argv[4]);
    }

    char folder[] = "/tmp/lumivex-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 2;
    }
    cSettings::instance()->setDataFolder(kestrel::fromUtf8(std::string(folder) + "/"));
    if (!initializeUi() || !initializeMedia()) {
        std::fprintf(stderr, "no display or no media framework\n");
        return 2;
    }
    installPlayback();
    registerSceneFactory(SceneHome, [](ClutterActor* root) { return new cEmptyScene(root); });
    // The scene a user sees while a channel plays: the video, its
    // reflection and the background are all painted every frame.
    setPlayerSceneFactory([](ClutterActor* root) { return new cPlayerScene(root); });

    cPlayerDatabase* database = cPlayerDatabase::instance();
    database->setCurrentCountry(u"Bench");
    database->setCurrentType(u"Bench");
    database->addFavourite(u"Bench", u"", kestrel::fromUtf8(address));
    database->selectFavourite(0);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // As at the player's start: the media framework warms up while the
    // first scene shows, and a channel is chosen a second later at the
    // earliest.
    warmUpMedia();
    g_timeout_add(1000, quitLoop, loop);
    g_main_loop_run(loop);

    // Stage paints, to set beside the frames uploaded: one paint per frame
    // is the least that shows them all.
    uint64_t paints = 0;
    g_signal_connect(stageActor(), "after-paint", G_CALLBACK(countPaint), &paints);
    sRedraws redraws;
    clutter_threads_add_repaint_func_full(CLUTTER_REPAINT_FLAGS_PRE_PAINT, redrawBegins, &redraws, nullptr);
    clutter_threads_add_repaint_func_full(CLUTTER_REPAINT_FLAGS_POST_PAINT, redrawEnded, &redraws, nullptr);
    // The player scene's layers, metered from when the scene has made them.
    sLayer layers[] = {{"player-background"}, {"player-video"}, {"player-reflection"}, {"player-controls"}};
    g_timeout_add(20, [](gpointer data) -> gboolean {
        auto* all = static_cast<sLayer*>(data);
        ClutterActor* video = findActor(stageActor(), "player-video");
        bool missing = false;
        for (size_t i = 0; i < 4; ++i) {
            sLayer& layer = all[i];
            if (layer.actor == nullptr) {
                layer.actor = findActor(stageActor(), layer.name);
                if (layer.actor == nullptr) {
                    missing = true;
                    continue;
                }
                if (i == 0) {
                    layer.cover = video;
                }
                auto* meter = reinterpret_cast<sLayerMeter*>(g_object_new(layerMeterType(), nullptr));
                meter->layer = &layer;
                clutter_actor_add_effect(layer.actor, CLUTTER_EFFECT(meter));
            }
        }
        return missing ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, layers);
    uint64_t mostQueued = 0;
    g_timeout_add(1000, sampleQueues, &mostQueued);
    resetFrameStats();
    const uint64_t conversionBefore = cMediaGraph::conversionCpuMicroseconds();
    const std::map<long, sThreadTime> threadsBefore = threadTimes();
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    const int64_t requested = nowUs();
    requestPlayerScene();
    if (stallEvery > 0) {
        g_timeout_add(static_cast<guint>(stallEvery), stallMainLoop, &stall);
    }
    // Paints without a new frame count once the scene's opening animations
    // are over.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* counted = static_cast<sRedraws*>(data);
            const cFrameStats now = frameStats();
            if (now.firstUploadUs == 0) {
                return G_SOURCE_CONTINUE;
            }
            counted->countFromUs = now.firstUploadUs + 3000000;
            return G_SOURCE_REMOVE;
        },
        &redraws);
    g_timeout_add(static_cast<guint>(seconds * 1000), quitLoop, loop);
    g_main_loop_run(loop);

    const cFrameStats stats = frameStats();
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    const std::map<long, sThreadTime> threadsAfter = threadTimes();
    const double conversion = (cMediaGraph::conversionCpuMicroseconds() - conversionBefore) / 1e6;
    const auto cpu = [](const struct rusage& usage) {
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double wallUploads = (stats.lastUploadUs - stats.firstUploadUs) / 1e6;
    const double streamUploads = stats.lastUploadPts - stats.firstUploadPts;
    // --- the breakdown ---
    const double total = cpu(after) - cpu(before);
    double mainLoop = 0, rasterizer = 0, framework = 0, others = 0;
    for (const auto& [id, thread] : threadsAfter) {
        const auto earlier = threadsBefore.find(id);
        const double spent = thread.seconds - (earlier != threadsBefore.end() ? earlier->second.seconds : 0.0);
        if (id == getpid()) {
            mainLoop += spent;
        } else if (thread.name.rfind("llvmpipe", 0) == 0) {
            rasterizer += spent;
        } else if (thread.name.find(':') != std::string::npos || thread.name.rfind("av", 0) == 0) {
            // The media framework's streaming threads are named after their
            // pads ("queue2-0:src"); the decoders' threads inherit such names.
            framework += spent;
        } else {
            others += spent;
        }
    }
    const double ended = std::max(0.0, total - mainLoop - rasterizer - framework - others);
    const double upload = stats.uploadCpuUs / 1e6;
    const double copy = stats.copyCpuUs / 1e6;
    const double played = std::max(1e-3, (nowUs() - requested) / 1e6);
    const double frames = std::max<double>(1, static_cast<double>(stats.uploaded));
    const auto row = [&](const char* what, double cpuSeconds) {
        std::printf("  %-58s %7.2f s %6.1f %% %8.2f ms/s %7.2f ms/frame\n", what, cpuSeconds,
                    total > 0 ? 100.0 * cpuSeconds / total : 0.0, 1000.0 * cpuSeconds / played,
                    1000.0 * cpuSeconds / frames);
    };
    std::printf("CPU, %.1f s of playback, %llu frames shown\n", played, static_cast<unsigned long long>(stats.uploaded));
    row("all threads", total);
    row("media framework threads", framework);
    row("  network, demuxing, decoding, sound", std::max(0.0, framework - conversion - copy));
    row("  conversion to the texture's layout (and deinterlacing)", conversion);
    row("  copy into the frame slot", copy);
    row("main loop", mainLoop);
    row("  upload into the video texture", upload);
    row("  stage redraws (layout, paint, swap)", redraws.seconds);
    for (const sLayer& layer : layers) {
        char what[96];
        std::snprintf(what, sizeof what, "    %s: %.0f px/redraw", layer.name + 7,
                      layer.paints > 0 ? layer.pixels / static_cast<double>(layer.paints) : 0.0);
        row(what, layer.seconds);
    }
    row("  the rest (timers, events, the player's tasks)", std::max(0.0, mainLoop - upload - redraws.seconds));
    row("OpenGL rasterizer threads (the redraws' pixels)", rasterizer);
    row("other threads", others + ended);
    std::printf("  redraws %llu (%.2f per frame shown), %llu of them after the opening without a new frame\n",
                static_cast<unsigned long long>(redraws.count), redraws.count / frames,
                static_cast<unsigned long long>(redraws.withoutFrame));

    const struct mallinfo2 heap = mallinfo2();
    double textures = 0, videoTexture = 0;
    textureBytes(stageActor(), findActor(stageActor(), "player-video"), textures, videoTexture);
    const sqlite3_int64 sqliteNow = sqlite3_memory_used();
    const sqlite3_int64 sqliteMost = sqlite3_memory_highwater(0);
    constexpr double MB = 1024.0 * 1024.0;
    std::printf("Memory, MB (peak resident %.1f)\n", after.ru_maxrss / 1024.0);
    for (const auto& [kind, size] : residentByKind()) {
        std::printf("  resident: %-62s %7.1f\n", kind.c_str(), size);
    }
    std::printf("  in the heap: %-59s %7.1f\n", "in use", (heap.uordblks + heap.hblkhd) / MB);
    std::printf("  in the heap: %-59s %7.1f\n", "free, kept by the allocator", heap.fordblks / MB);
    std::printf("  of which: %-62s %7.1f\n", "the video's texture storage (held by the OpenGL driver)",
                stats.storageBytes / MB);
    std::printf("  of which: %-62s %7.1f\n", "the other toolkit textures (skin, logos, text excluded)",
                (textures - videoTexture) / MB);
    std::printf("  of which: %-62s %7.1f\n", "the frame slot (the waiting frame, the buffer kept)", stats.slotBytes / MB);
    std::printf("  of which: %-62s %7.1f\n", "the media framework's queues (most seen)", mostQueued / MB);
    std::printf("  of which: %-62s %7.1f (most %.1f)\n", "SQLite's own (the catalogue's and the guide's caches)",
                sqliteNow / MB, sqliteMost / MB);

    std::printf("decoded=%llu uploaded=%llu replaced=%llu max_waiting=%llu peak_rss_mb=%.1f drift_s=%.3f cpu_s=%.2f "
                "first_frame_ms=%.0f paints=%llu idle_paints=%llu\n",
                static_cast<unsigned long long>(stats.delivered), static_cast<unsigned long long>(stats.uploaded),
                static_cast<unsigned long long>(stats.replaced),
                static_cast<unsigned long long>(stats.maxWaiting), after.ru_maxrss / 1024.0,
                wallUploads - streamUploads, total,
                stats.firstUploadUs > 0 ? (stats.firstUploadUs - requested) / 1000.0 : -1.0,
                static_cast<unsigned long long>(paints), static_cast<unsigned long long>(redraws.withoutFrame));
    std::fflush(stdout);

    shutdownPlayback();
    std::string command = std::string("rm -rf ") + folder;
    if (std::system(command.c_str()) != 0) {
        return 1;
    }
    // The process ends here without tearing the toolkit down: frames still
    // queued for the main loop are of no interest any more.
    _exit(0);
}

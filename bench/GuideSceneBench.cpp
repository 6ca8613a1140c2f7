// Opens the programme guide scene on a large catalogue and guide and
// prints how long the scene's own work takes per step, as one line of
// key=value pairs (milliseconds): building the catalogue and the guide
// (once, not the scene's); for comparison the frame every picker scene
// builds and the catalogue's query of every name; the first open (the
// guide file opened and its reach read) and a later one, each with its
// first paint; the slowest handling of a row down, a screen down, the
// next programme, back to now and a wheel step, and the slowest paint
// after them; the raw read of one screen of programmes; and the count of
// the rows without a guide (done on idle time after the open). Figures
// only: nothing passes or fails on time.
//
//   guide_scene_bench [CHANNELS [PROGRAMMES_PER_CHANNEL]]   (10000 106)
//
// Every channel but one in twenty has a guide (so a million programmes by
// default); the guide holds each
// channel's programmes of 30 minutes from two hours ago on.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <clutter/clutter-keysyms.h>
#include <unistd.h>

#include "app/Scene.h"
#include "app/Stage.h"
#include "catalogue/CatalogueBuilder.h"
#include "catalogue/ChannelFolder.h"
#include "catalogue/PlayerDatabase.h"
#include "guide/Guide.h"
#include "guide/GuideText.h"
#include "kestrel/Unicode.h"
#include "scenes/GuideLines.h"
#include "scenes/ChannelsScene.h"
#include "scenes/GuideScene.h"
#include "state/Settings.h"

namespace {

using tClock = std::chrono::steady_clock;

double millisecondsSince(tClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(tClock::now() - start).count();
}

// Runs the main loop until nothing is pending.
void drain()
{
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

// Runs the main loop for a while (relayouts, animations).
void runFor(int milliseconds)
{
    const tClock::time_point until = tClock::now() + std::chrono::milliseconds(milliseconds);
    while (tClock::now() < until) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

// The toolkit dispatches queued events at the start of a frame, lays the
// stage out and paints it in the same frame: the time from an event's
// capture to the start of that paint is the scene's handling and layout,
// the paint itself follows.
bool captured = false;
tClock::time_point capturedAt;
tClock::time_point paintStarted;
double lastPaintMs = 0;

gboolean onCaptured(ClutterActor*, ClutterEvent* event, gpointer)
{
    const ClutterEventType type = clutter_event_type(event);
    if (!captured && (type == CLUTTER_KEY_PRESS || type == CLUTTER_SCROLL)) {
        captured = true;
        capturedAt = tClock::now();
    }
    return CLUTTER_EVENT_PROPAGATE;
}

void onPaint(ClutterActor*, gpointer)
{
    paintStarted = tClock::now();
}

void onAfterPaint(ClutterStage*, gpointer)
{
    lastPaintMs = millisecondsSince(paintStarted);
}

struct sStep {
    double handleMs = 0;
    double paintMs = 0;
};

// The event queued as the windowing system queues it, and the frame that
// shows its result.
sStep timedEvent(ClutterEvent* event)
{
    drain();
    clutter_event_set_stage(event, CLUTTER_STAGE(stageActor()));
    clutter_event_set_time(event, static_cast<guint32>(g_get_monotonic_time() / 1000));
    captured = false;
    lastPaintMs = -1;
    clutter_event_put(event);
    clutter_event_free(event);
    // A paint that began before the event was taken does not count.
    while (!captured || lastPaintMs < 0 || paintStarted < capturedAt) {
        if (captured && lastPaintMs >= 0 && paintStarted < capturedAt) {
            lastPaintMs = -1;
        }
        g_main_context_iteration(nullptr, TRUE);
        if (captured && lastPaintMs < 0) {
            clutter_actor_queue_redraw(stageActor());
        }
    }
    sStep step;
    step.handleMs = std::chrono::duration<double, std::milli>(paintStarted - capturedAt).count();
    step.paintMs = lastPaintMs;
    return step;
}

sStep timedKey(guint keyval)
{
    ClutterEvent* press = clutter_event_new(CLUTTER_KEY_PRESS);
    clutter_event_set_key_symbol(press, keyval);
    const sStep step = timedEvent(press);
    ClutterEvent* release = clutter_event_new(CLUTTER_KEY_RELEASE);
    clutter_event_set_key_symbol(release, keyval);
    clutter_event_set_stage(release, CLUTTER_STAGE(stageActor()));
    clutter_event_put(release);
    clutter_event_free(release);
    drain();
    return step;
}

sStep timedWheel(float x, float y)
{
    ClutterEvent* event = clutter_event_new(CLUTTER_SCROLL);
    clutter_event_set_coords(event, x, y);
    clutter_event_set_scroll_direction(event, CLUTTER_SCROLL_DOWN);
    return timedEvent(event);
}

// Several runs of a step: the middle one (what a user meets) and the
// slowest (the first run pays for glyphs and textures not made yet).
struct sSteps {
    sStep middle, worst;
};

template <typename tStep>
sSteps runsOf(int runs, tStep step)
{
    std::vector<sStep> taken;
    for (int i = 0; i < runs; ++i) {
        taken.push_back(step());
    }
    sSteps steps;
    for (const sStep& one : taken) {
        steps.worst.handleMs = std::max(steps.worst.handleMs, one.handleMs);
        steps.worst.paintMs = std::max(steps.worst.paintMs, one.paintMs);
    }
    const auto middleOf = [&taken](double sStep::*field) {
        std::vector<double> values;
        for (const sStep& one : taken) {
            values.push_back(one.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    steps.middle.handleMs = middleOf(&sStep::handleMs);
    steps.middle.paintMs = middleOf(&sStep::paintMs);
    return steps;
}

std::string channelName(int channel)
{
    char name[32];
    std::snprintf(name, sizeof name, "Channel %05d", channel);
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    const int channels = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int perChannel = argc > 2 ? std::atoi(argv[2]) : 106;
    if (channels < 1 || perChannel < 1) {
        std::fprintf(stderr, "usage: %s [CHANNELS [PROGRAMMES_PER_CHANNEL]]\n", argv[0]);
        return 2;
    }
    char folder[] = "/tmp/lumivex-guide-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 2;
    }
    const std::string data = std::string(folder) + "/";
    cSettings::instance()->setDataFolder(kestrel::fromUtf8(data));
    const std::u16string channelFolder = kestrel::fromUtf8(data + "channels");
    ensureChannelFolder(channelFolder + u"/");

    tClock::time_point start = tClock::now();
    std::vector<cListingEntry> entries;
    entries.reserve(static_cast<size_t>(channels));
    for (int channel = 0; channel < channels; ++channel) {
        cListingEntry entry{"Country " + std::to_string(channel % 40), "Type " + std::to_string(channel % 12),
                            channelName(channel), "",
                            "http://streams.example.net/" + std::to_string(channel) + ".m3u8"};
        entry.guideId = "c" + std::to_string(channel);
        entries.push_back(entry);
    }
    std::string error;
    if (!buildCatalogue(entries, data + "channels/database", {}, error)) {
        std::fprintf(stderr, "the catalogue cannot be built: %s\n", error.c_str());
        return 2;
    }
    const double catalogueMs = millisecondsSince(start);

    start = tClock::now();
    const int64_t now = currentUtc();
    const int64_t first = now - 2 * 3600;
    size_t programmes = 0;
    {
        std::ofstream guide(data + "guide.xml");
        guide << "<tv>\n";
        for (int channel = 0; channel < channels; ++channel) {
            if (channel % 20 == 19) {
                continue; // no guide for this one
            }
            const std::string id = "c" + std::to_string(channel);
            for (int k = 0; k < perChannel; ++k) {
                guide << "<programme channel=\"" << id << "\" start=\"" << formatXmltvTime(first + k * 1800)
                      << "\" stop=\"" << formatXmltvTime(first + (k + 1) * 1800) << "\"><title>Programme " << k
                      << " of channel " << channel << "</title><desc>What programme " << k
                      << " is about.</desc></programme>\n";
                ++programmes;
            }
        }
        guide << "</tv>\n";
    }
    cGuideLimits limits;
    limits.read.maxProgrammes = std::max(limits.read.maxProgrammes, programmes + 1);
    limits.keepAfterSeconds = int64_t(perChannel) * 1800;
    const cGuideRefreshOutcome outcome = refreshGuide({data + "guide.xml"}, channelFolder, limits, now, {});
    if (outcome.result != eGuideRefresh::Installed) {
        std::fprintf(stderr, "the guide cannot be installed: %s\n", outcome.problem.c_str());
        return 2;
    }
    const double guideMs = millisecondsSince(start);

    if (!initializeUi()) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    registerSceneFactory(SceneGuide, [](ClutterActor* root) { return new cGuideScene(root); });
    cPlayerDatabase* database = cPlayerDatabase::instance();
    if (!database->open(channelFolder)) {
        std::fprintf(stderr, "the catalogue cannot be opened\n");
        return 2;
    }
    // The stage keeps the window's first size (800 x 600, eight rows).
    g_signal_connect(stageActor(), "captured-event", G_CALLBACK(onCaptured), nullptr);
    g_signal_connect(stageActor(), "paint", G_CALLBACK(onPaint), nullptr);
    g_signal_connect(stageActor(), "after-paint", G_CALLBACK(onAfterPaint), nullptr);
    runFor(300);

    // What every picker scene pays before its own work: its frame of
    // background, logo, caption and buttons, made and taken down.
    start = tClock::now();
    delete new cPickerFrame(stageActor(), false);
    const double frameMs = millisecondsSince(start);
    // The catalogue's query of every name (cached after its first call).
    start = tClock::now();
    std::vector<std::u16string> names;
    database->names(u"*", u"*", names);
    const double namesMs = millisecondsSince(start);

    // An open: from the request to the scene shown (its construction and
    // show, as the request's idle callback runs them). The first one opens
    // the guide file and reads its reach.
    sGuideOpening opening;
    opening.chosen = kestrel::fromUtf8(channelName(channels / 2));
    const auto open = [&opening] {
        closeCurrentScene();
        runFor(400); // the previous scene's exit fade
        openGuideScene(opening);
        const tClock::time_point asked = tClock::now();
        while (dynamic_cast<cGuideScene*>(currentScene) == nullptr) {
            g_main_context_iteration(nullptr, TRUE);
        }
        return millisecondsSince(asked);
    };
    const double firstOpenMs = open();
    cGuideScene* scene = dynamic_cast<cGuideScene*>(currentScene);
    const tClock::time_point counting = tClock::now();
    while (scene->withoutGuide() < 0) {
        g_main_context_iteration(nullptr, TRUE);
    }
    const double countMs = millisecondsSince(counting);
    const int without = scene->withoutGuide();
    runFor(400); // the entry animation

    const sSteps down = runsOf(20, [] { return timedKey(CLUTTER_KEY_Down); });
    const sSteps page = runsOf(20, [] { return timedKey(CLUTTER_KEY_Page_Down); });
    const sSteps right = runsOf(10, [] { return timedKey(CLUTTER_KEY_Right); });
    const sSteps home = runsOf(5, [] { return timedKey(CLUTTER_KEY_Home); });
    const sGuideGeometry geometry = scene->geometry();
    const sSteps wheel = runsOf(20, [&] { return timedWheel(geometry.gridX + 50.0f, geometry.rowsY + 50.0f); });
    const int firstRow = scene->firstRow();

    // The read alone: one screen of rows over the span shown.
    std::vector<cGridRow> rows;
    for (int row = 0; row < geometry.visibleRows; ++row) {
        rows.push_back({"c" + std::to_string(channels / 3 + row), 0});
    }
    const cGuide* guide = openedGuide();
    double readMs = 0;
    for (int run = 0; run < 20; ++run) {
        const tClock::time_point read = tClock::now();
        const size_t found = guide->programmesBetween(rows, now, now + geometry.spanSeconds).size();
        readMs = std::max(readMs, found > 0 ? millisecondsSince(read) : 1e9);
    }

    // A later open: the guide file is open already.
    const double againMs = open();

    std::printf("channels=%d programmes=%zu rows_shown=%d first_row_after_scrolling=%d catalogue_build_ms=%.0f "
                "guide_build_ms=%.0f picker_frame_ms=%.1f all_names_ms=%.1f first_open_ms=%.1f open_ms=%.1f "
                "screen_read_ms=%.2f count_without_guide_ms=%.0f without_guide=%d\n",
                channels, programmes, geometry.visibleRows, firstRow, catalogueMs, guideMs, frameMs, namesMs,
                firstOpenMs, againMs, readMs, countMs, without);
    // Each step: handling and layout, then the paint; the middle run and
    // the slowest.
    const struct {
        const char* name;
        const sSteps& steps;
    } Steps[] = {{"row_down", down}, {"page_down", page}, {"next_programme", right}, {"home", home},
                 {"wheel", wheel}};
    for (const auto& item : Steps) {
        std::printf("%s_ms=%.1f+%.1f (slowest %.1f+%.1f)\n", item.name, item.steps.middle.handleMs,
                    item.steps.middle.paintMs, item.steps.worst.handleMs, item.steps.worst.paintMs);
    }
    closeCurrentScene();
    drain();
    cPlayerDatabase::destroyInstance();
    std::string remove = "rm -rf '" + std::string(folder) + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}

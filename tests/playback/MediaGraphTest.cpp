// The media layer driven alone, as the player drives it, on clips made at
// test time and served from a loopback HTTP server.

#include "TestHttpServer.h"
#include "TestMedia.h"
#include "playback/AudioTracks.h"
#include "playback/MediaGraph.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs on whichever thread the graph delivers frames from, so each field is written under mLock.
// It keeps the size, stride and a copy of the bottom and top rows of the latest frame only. The
// tests read these fields directly, holding mLock.
class cFrameRecorder : public cMediaGraph::cFrameCallback {
public:
    void sampleCB(double, const cVideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        ++mFrames;
        mWidth = frame.width;
        mHeight = frame.height;
        mWhole = frame.isWhole();
        mStride = frame.stride;
        // rowBytes bounds the copy to the pixels of a row without stride padding; the odd-width
        // test relies on this when it expects exactly 322 * 4 bytes.
        mFirstRow.assign(frame.row(0), frame.row(0) + frame.rowBytes());
        mLastRow.assign(frame.row(frame.height - 1), frame.row(frame.height - 1) + frame.rowBytes());
    }
    // Takes the lock, so the tests can poll it while frames keep arriving.
    int frames()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mFrames;
    }

    std::mutex mLock;
    int mFrames = 0;
    int mWidth = 0;
    int mHeight = 0;
    bool mWhole = false;
    size_t mStride = 0;
    std::vector<uint8_t> mFirstRow; // row(0): the bottom row
    std::vector<uint8_t> mLastRow;  // the top row
};

// Waits for a condition with a deadline; true when it became true.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s)
{
    // Polls every 10 ms and checks once more after the deadline, so a condition that became true
    // during the last sleep still counts.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The clips are made once per suite in a shared temporary folder; each test gets a new server with
// the same routes and a fresh recorder.
class MediaGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(initializeMedia());
        sFolder = new cTempFolder;
        cClipRecipe av;
        ASSERT_TRUE(makeClip(sFolder->path() + "av.mkv", av));
        cClipRecipe videoOnly;
        videoOnly.audio = false;
        videoOnly.seconds = 1;
        ASSERT_TRUE(makeClip(sFolder->path() + "video.mkv", videoOnly));
        cClipRecipe odd;
        odd.width = 322; // rows of 966 bytes: the framework pads them to 968
        odd.height = 240;
        odd.seconds = 1;
        odd.container = "mp4";
        ASSERT_TRUE(makeClip(sFolder->path() + "odd.mp4", odd));
        cClipRecipe interlaced;
        interlaced.interlaced = true;
        interlaced.audio = false;
        ASSERT_TRUE(makeClip(sFolder->path() + "interlaced.mkv", interlaced));
        cClipRecipe twoTracks;
        twoTracks.seconds = 6;
        twoTracks.secondAudioTrack = true;
        twoTracks.audioLanguage = "eng";
        twoTracks.secondAudioLanguage = "ger";
        // The tracks clip carries two audio tracks tagged eng and ger; the track test expects them
        // to be reported as "en" and "de".
        ASSERT_TRUE(makeClip(sFolder->path() + "tracks.mkv", twoTracks));
    }
    static void TearDownTestSuite()
    {
        delete sFolder;
        sFolder = nullptr;
    }

    void SetUp() override
    {
        mServer.addFile("/av.mkv", sFolder->path() + "av.mkv", "video/x-matroska");
        mServer.addFile("/video.mkv", sFolder->path() + "video.mkv", "video/x-matroska");
        mServer.addFile("/odd.mp4", sFolder->path() + "odd.mp4", "video/mp4");
        mServer.addFile("/interlaced.mkv", sFolder->path() + "interlaced.mkv", "video/x-matroska");
        mServer.addFile("/tracks.mkv", sFolder->path() + "tracks.mkv", "video/x-matroska");
        mServer.addStall("/stall.mkv");
        // A 200 reply with a video type and a text body, so the HTTP request succeeds and only the
        // media itself can be rejected.
        mServer.addBody("/text.mkv", "this is not a video", 200, "video/x-matroska");
    }

    // The player's order: grabber, null renderer, source, load.
    bool buildAndLoad(cMediaGraph& graph, const std::string& url)
    {
        // The && chain stops at the first failing step, so lastError then describes that step.
        return graph.isValid() && graph.addSampleGrabber(&mRecorder) && graph.addNullRenderer() &&
               graph.addSource() && graph.load(url);
    }

    static cTempFolder* sFolder;
    cTestHttpServer mServer;
    cFrameRecorder mRecorder;
};

cTempFolder* MediaGraphTest::sFolder = nullptr;

// A row of 32-bit pixels (blue, green, red, alpha), every one of the colour
// and opaque.
bool isColour(const std::vector<uint8_t>& row, int blue, int green, int red)
{
    // A row too short to hold one pixel never counts as the colour, so an empty recorded row fails
    // the check.
    if (row.size() < 4) {
        return false;
    }
    // Each channel may be off by up to 40 to allow for codec drift, but alpha must be exactly 255;
    // for example 230,20,10,255 passes for blue. i + 3 < size skips a trailing partial pixel.
    for (size_t i = 0; i + 3 < row.size(); i += 4) {
        if (std::abs(row[i] - blue) > 40 || std::abs(row[i + 1] - green) > 40 || std::abs(row[i + 2] - red) > 40 ||
            row[i + 3] != 255) {
            return false;
        }
    }
    return true;
}

} // namespace

// First in this program, before any graph has loaded a plugin: the warm-up
// loads the network source, the demuxer and the decoders on its own thread.
TEST(MediaWarmUpTest, LoadsTheCommonPluginsBeforeTheFirstGraph)
{
    // The warm-up runs on its own thread, so the test then polls for up to 20 s until all three
    // plugins report loaded.
    warmUpMedia();
    warmUpMedia(); // a second call starts nothing more
    ASSERT_TRUE(initializeMedia());
    const auto loaded = [](const char* name) {
        // gst_registry_find_plugin returns a reference, which is released before returning.
        GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
        const bool isLoaded = plugin != nullptr && gst_plugin_is_loaded(plugin);
        if (plugin != nullptr) {
            gst_object_unref(plugin);
        }
        return isLoaded;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(loaded("soup") && loaded("matroska") && loaded("libav")) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each plugin is checked on its own after the wait, so a failure names the one that is
    // missing.
    EXPECT_TRUE(loaded("soup"));
    EXPECT_TRUE(loaded("matroska"));
    EXPECT_TRUE(loaded("libav"));
}

TEST_F(MediaGraphTest, PlaysVideoAndAudioWithBottomRowFirstAndCompletes)
{
    cMediaGraph graph;
    ASSERT_TRUE(buildAndLoad(graph, mServer.url("/av.mkv"))) << graph.lastError();
    EXPECT_TRUE(graph.renderVideo());
    EXPECT_TRUE(graph.renderAudio());
    // Each stream can be rendered once.
    EXPECT_FALSE(graph.renderVideo());
    EXPECT_FALSE(graph.renderAudio());
    // An attenuation of -693 is a gain of about 0.45, as the volume test below shows.
    graph.setVolume(-693);
    ASSERT_TRUE(graph.run()) << graph.lastError();
    int width = 0;
    int height = 0;
    ASSERT_TRUE(graph.getFrameSize(width, height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);

    // The completion event comes at the end of the stream; at that point the recorder holds the
    // last frame.
    ASSERT_TRUE(eventually([&] { return graph.pollEvent() == cMediaGraph::EventComplete; }));
    // The completion is taken once.
    EXPECT_EQ(graph.pollEvent(), cMediaGraph::EventNone);
    std::lock_guard<std::mutex> lock(mRecorder.mLock);
    EXPECT_GE(mRecorder.mFrames, 45);
    EXPECT_LE(mRecorder.mFrames, 50);
    EXPECT_EQ(mRecorder.mWidth, 320);
    EXPECT_EQ(mRecorder.mHeight, 240);
    EXPECT_TRUE(mRecorder.mWhole);
    // The stride must be at least 320 * 4 = 1280 bytes and may include padding.
    EXPECT_GE(mRecorder.mStride, 320u * 4);
    // The clip is red above and blue below; counted from the bottom, blue
    // comes first.
    EXPECT_TRUE(isColour(mRecorder.mFirstRow, 255, 0, 0)) << int(mRecorder.mFirstRow[0]);
    EXPECT_TRUE(isColour(mRecorder.mLastRow, 0, 0, 255)) << int(mRecorder.mLastRow[2]);
}

// With a width of 322, the first row must hold exactly 322 * 4 = 1288 bytes and every pixel must
// be blue, so no padding reaches the callback as pixels.
TEST_F(MediaGraphTest, OddWidthsKeepEveryPixelOfTheirRows)
{
    cMediaGraph graph;
    ASSERT_TRUE(buildAndLoad(graph, mServer.url("/odd.mp4"))) << graph.lastError();
    ASSERT_TRUE(graph.renderVideo());
    ASSERT_TRUE(graph.renderAudio());
    ASSERT_TRUE(graph.run()) << graph.lastError();
    // frames() takes and releases the lock each time, so the wait never blocks the callback.
    ASSERT_TRUE(eventually([&] { return mRecorder.frames() > 3; }));
    // The lock is held while the fields are read, so no new frame can change them between the
    // checks.
    std::lock_guard<std::mutex> lock(mRecorder.mLock);
    EXPECT_EQ(mRecorder.mWidth, 322);
    EXPECT_TRUE(mRecorder.mWhole);
    EXPECT_EQ(mRecorder.mFirstRow.size(), 322u * 4);
    EXPECT_TRUE(isColour(mRecorder.mFirstRow, 255, 0, 0));
    EXPECT_TRUE(isColour(mRecorder.mLastRow, 0, 0, 255));
}

TEST_F(MediaGraphTest, VideoOnlyClipHasNoAudioToRender)
{
    cMediaGraph graph;
    ASSERT_TRUE(buildAndLoad(graph, mServer.url("/video.mkv"))) << graph.lastError();
    EXPECT_TRUE(graph.renderVideo());
    EXPECT_FALSE(graph.renderAudio());
}

// renderVideo needs a grabber, a null renderer and a loaded source all together; the graph below
// has all but the null renderer and must still refuse.
TEST_F(MediaGraphTest, AGraphWithoutItsPartsRendersNothing)
{
    cMediaGraph graph;
    ASSERT_TRUE(graph.addSource());
    EXPECT_FALSE(graph.renderVideo()); // no grabber, no null renderer, nothing loaded
    EXPECT_FALSE(graph.renderAudio()); // nothing loaded
    EXPECT_FALSE(graph.addSource()); // one source per graph
    int width = 0;
    int height = 0;
    EXPECT_FALSE(graph.getFrameSize(width, height));
    EXPECT_FALSE(graph.run()); // nothing loaded: no stream ever starts

    // The video chain ends in the grabber and the null renderer: without
    // the latter a loaded picture is not rendered.
    cMediaGraph partial;
    ASSERT_TRUE(partial.addSampleGrabber(&mRecorder) && partial.addSource() && partial.load(mServer.url("/video.mkv")));
    EXPECT_FALSE(partial.renderVideo());
}

TEST_F(MediaGraphTest, LoadFailsForBadAddresses)
{
    // Port 0 makes the system pick a free port; once the socket is closed, a connection to that
    // port is expected to be refused.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const int closed = socket.address().port();
    socket.close();
    // With a 5 s timeout, every case must still fail in under 4 s, so none of them may fail by
    // waiting for the timeout.
    cMediaGraph::setNetworkTimeout(5);
    struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(closed) + "/av.mkv"},
        {"not found", mServer.url("/missing.mkv")},
        {"not a video", mServer.url("/text.mkv")},
        {"not an address", "no address at all"},
        {"missing file", "file:///nonexistent/clip.mkv"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        cMediaGraph graph;
        EXPECT_FALSE(buildAndLoad(graph, c.url)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.name;
    }
    // The timeout is set through a static function, so it is put back to 15 for the tests that
    // follow.
    cMediaGraph::setNetworkTimeout(15);
}

TEST_F(MediaGraphTest, StalledServerTimesOutAndInterruptEndsTheWaitAtOnce)
{
    // Against the stalled route, a 2 s timeout must make the load fail no earlier than 1.5 s and
    // before 6 s.
    cMediaGraph::setNetworkTimeout(2);
    {
        const auto start = std::chrono::steady_clock::now();
        cMediaGraph graph;
        EXPECT_FALSE(buildAndLoad(graph, mServer.url("/stall.mkv")));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1500ms);
        EXPECT_LT(took, 6s);
    }
    cMediaGraph::setNetworkTimeout(15);
    {
        cMediaGraph graph;
        std::atomic<bool> done{false};
        // An interrupt from another thread after 300 ms must end the wait well before the 15 s
        // timeout. Afterwards the graph stays interrupted and run refuses to start.
        std::thread interrupter([&] {
            std::this_thread::sleep_for(300ms);
            graph.interrupt();
            done = true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(buildAndLoad(graph, mServer.url("/stall.mkv")));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        // Joined before isInterrupted is checked, so interrupt() has returned by then.
        interrupter.join();
        EXPECT_TRUE(graph.isInterrupted());
        EXPECT_FALSE(graph.run());
    }
}

// Destroying a running graph must stop all callbacks: the frame count must not change in the 100
// ms after reset. This is repeated over three rounds.
TEST_F(MediaGraphTest, ReleaseWhileRunningStopsTheCallbacks)
{
    for (int round = 0; round < 3; ++round) {
        auto graph = std::make_unique<cMediaGraph>();
        ASSERT_TRUE(buildAndLoad(*graph, mServer.url("/av.mkv")));
        ASSERT_TRUE(graph->renderVideo());
        ASSERT_TRUE(graph->renderAudio());
        ASSERT_TRUE(graph->run());
        ASSERT_TRUE(eventually([&] { return mRecorder.frames() > 2; }));
        graph.reset();
        const int frames = mRecorder.frames();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(mRecorder.frames(), frames);
        mRecorder.mFrames = 0;
    }
}

// The most combed frame the graph handed on, and how many frames it did.
class cCombRecorder : public cMediaGraph::cFrameCallback {
public:
    // Turns each pixel into luma with the integer weights 25, 129 and 66 over 256, plus 16; white
    // (255,255,255) gives 220 * 255 / 256 = 219, plus 16, so 235. It passes the whole frame to
    // combedPixels and keeps the highest count seen.
    void sampleCB(double, const cVideoFrame& frame) override
    {
        std::vector<uint8_t> luma(static_cast<size_t>(frame.width) * frame.height);
        for (int y = 0; y < frame.height; ++y) {
            const uint8_t* row = frame.row(y);
            for (int x = 0; x < frame.width; ++x) {
                // pixel[0] is blue, pixel[1] green and pixel[2] red, the same layout isColour
                // reads.
                const uint8_t* pixel = row + static_cast<size_t>(x) * cVideoFrame::BytesPerPixel;
                luma[static_cast<size_t>(y) * frame.width + x] =
                    static_cast<uint8_t>((25 * pixel[0] + 129 * pixel[1] + 66 * pixel[2]) / 256 + 16);
            }
        }
        // The per-frame work runs outside the lock; only the two counters are updated under it.
        const int combed = combedPixels(luma, frame.width, frame.height);
        std::lock_guard<std::mutex> lock(mLock);
        ++mFrames;
        mMostCombed = std::max(mMostCombed, combed);
    }

    std::mutex mLock;
    int mFrames = 0;     // guarded by mLock
    int mMostCombed = 0; // guarded by mLock
};

TEST_F(MediaGraphTest, AnInterlacedPictureIsDeinterlacedOneFrameAField)
{
    // The clip as decoded: a white box moving over blue, its two fields
    // woven, combed along the box's upright edges.
    std::vector<uint8_t> luma;
    // Decodes frame 10 directly, without the graph, as a baseline: the raw clip must show more
    // than 200 combed pixels, while the graph's output must stay under 20.
    ASSERT_TRUE(decodeLumaFrame(sFolder->path() + "interlaced.mkv", 10, 320, 240, luma));
    EXPECT_GT(combedPixels(luma, 320, 240), 200);

    // Through the graph: a frame for each of its 2 x 25 x 2 fields, none
    // combed. (A progressive clip keeps its own frame count, as the first
    // test of this suite checks.)
    cCombRecorder recorder;
    cMediaGraph graph;
    ASSERT_TRUE(graph.addSampleGrabber(&recorder) && graph.addNullRenderer() && graph.addSource() &&
                graph.load(mServer.url("/interlaced.mkv")))
        << graph.lastError();
    ASSERT_TRUE(graph.renderVideo());
    ASSERT_TRUE(graph.run()) << graph.lastError();
    ASSERT_TRUE(eventually([&] { return graph.pollEvent() == cMediaGraph::EventComplete; }));
    std::lock_guard<std::mutex> lock(recorder.mLock);
    EXPECT_GE(recorder.mFrames, 95);
    EXPECT_LE(recorder.mFrames, 100);
    EXPECT_LT(recorder.mMostCombed, 20);
}

// The tone heard: the rising zero crossings of the sound the chain plays
// over the last half second, as a frequency.
class cToneMeter {
public:
    // Appends the block, then walks from newest to oldest adding up frames; once the total exceeds
    // rate / 2, every block older than the one that crossed is removed. At 48000 Hz with blocks of
    // 1024 frames, 23 blocks make 23552 and 24 make 24576, so 24 blocks remain.
    void add(int crossings, int frames, int rate)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mBlocks.push_back({crossings, frames, rate});
        // Half a second of blocks at most.
        int total = 0;
        for (auto it = mBlocks.rbegin(); it != mBlocks.rend(); ++it) {
            total += it->frames;
            if (total > rate / 2) {
                mBlocks.erase(mBlocks.begin(), std::prev(it.base()));
                break;
            }
        }
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mBlocks.clear();
    }
    // Rising crossings per sample times samples per second gives cycles per second; 220 crossings
    // over 24000 frames at 48000 Hz gives 440. It uses the newest block's rate and returns 0 when
    // no blocks are held.
    double hertz()
    {
        std::lock_guard<std::mutex> lock(mLock);
        int crossings = 0;
        int frames = 0;
        int rate = 0;
        for (const sBlock& block : mBlocks) {
            crossings += block.crossings;
            frames += block.frames;
            rate = block.rate;
        }
        return frames > 0 ? static_cast<double>(crossings) * rate / frames : 0;
    }

private:
    struct sBlock {
        int crossings, frames, rate;
    };
    std::mutex mLock;
    std::vector<sBlock> mBlocks; // guarded by mLock
};

TEST_F(MediaGraphTest, EveryAudioTrackIsListedAndAnotherIsHeardWithoutStoppingThePicture)
{
    cMediaGraph graph;
    cToneMeter tone;
    graph.setAudioObserver([&](int crossings, int frames, int rate) { tone.add(crossings, frames, rate); });
    ASSERT_TRUE(buildAndLoad(graph, mServer.url("/tracks.mkv"))) << graph.lastError();
    ASSERT_TRUE(graph.renderVideo());
    ASSERT_TRUE(graph.renderAudio());
    // One renderAudio call takes both tracks, so no audio stream is left unrendered.
    EXPECT_FALSE(graph.hasStream(cMediaGraph::MediaAudio)) << "both tracks taken";
    ASSERT_TRUE(graph.run()) << graph.lastError();

    // Each track's tags come with its first data.
    std::vector<sAudioTrack> tracks;
    // Tags arrive only with each track's first data, so it polls until both languages are filled
    // in.
    EXPECT_TRUE(eventually([&] {
        tracks = graph.audioTracks();
        return tracks.size() == 2 && !tracks[0].language.empty() && !tracks[1].language.empty();
    }));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].language, "en");
    EXPECT_EQ(tracks[1].language, "de");
    EXPECT_EQ(graph.audioTrack(), 0);
    ASSERT_TRUE(eventually([&] { return std::abs(tone.hertz() - 440) < 20; })) << tone.hertz();

    const int framesBefore = mRecorder.frames();
    ASSERT_TRUE(graph.selectAudioTrack(1));
    EXPECT_EQ(graph.audioTrack(), 1);
    // Cleared so the meter does not mix blocks from the old track, which would give a frequency
    // between 440 and 880.
    tone.clear();
    ASSERT_TRUE(eventually([&] { return std::abs(tone.hertz() - 880) < 40; })) << tone.hertz();
    // The picture went on through the switch, in the same graph.
    EXPECT_TRUE(eventually([&] { return mRecorder.frames() > framesBefore + 5; })) << mRecorder.frames();
    EXPECT_EQ(graph.pollEvent(), cMediaGraph::EventNone);
    // An index past the last track, or a negative one, is refused.
    EXPECT_FALSE(graph.selectAudioTrack(2));
    EXPECT_FALSE(graph.selectAudioTrack(-1));
}

// A stored index is used when it is in range (2 picks 2). Otherwise (-1, or 5 with only 3 tracks)
// the interface language is matched against the codes, and 0 is chosen when nothing matches; an
// empty list gives -1. A name is the named code, then " - " and the description if present; with
// no code it is the description alone.
TEST(AudioTracks, TheFirstTrackHeardAndTheNames)
{
    const std::vector<sAudioTrack> tracks = {{"en", ""}, {"ger", "Audio description"}, {"", "Commentary"}};
    struct {
        int stored;
        const char16_t* language;
        int chosen;
    } choices[] = {
        {-1, u"english", 0}, {-1, u"german", 1}, {-1, u"polish", 0}, {2, u"german", 2}, {5, u"german", 1},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(preferredAudioTrack(tracks, c.stored, c.language), c.chosen);
    }
    EXPECT_EQ(preferredAudioTrack({}, 0, u"english"), -1);
    EXPECT_TRUE(languageCodeMatches(u"german", "DEU"));
    EXPECT_TRUE(languageCodeMatches(u"french", "fre"));
    EXPECT_FALSE(languageCodeMatches(u"german", "dan"));
    const auto named = [](const std::string& code) { return "<" + code + ">"; };
    EXPECT_EQ(audioTrackName(tracks[0], named), "<en>");
    EXPECT_EQ(audioTrackName(tracks[1], named), "<ger> - Audio description");
    EXPECT_EQ(audioTrackName(tracks[2], named), "Commentary");
    EXPECT_EQ(audioTrackName({}, named), "");

    // The interface has a word for its own languages and a few more, found
    // by any form of their codes; the system's tables name the others.
    const std::pair<const char*, const char16_t*> words[] = {
        {"en", u"language_en"}, {"ENG", u"language_en"}, {"ger", u"language_de"}, {"deu", u"language_de"},
        {"uk", u"language_uk"}, {"chi", u"language_zh"}, {"xho", u""},            {"", u""},
    };
    for (const auto& [code, word] : words) {
        SCOPED_TRACE(code);
        // The word is found for two- and three-letter codes alike, in any case; a language without
        // its own word, or an empty code, gives an empty word.
        EXPECT_EQ(languageWordOf(code), word);
    }
    // The system tables match codes in any case; a code they do not know is returned unchanged.
    EXPECT_EQ(systemLanguageName("xho"), "Xhosa");
    EXPECT_EQ(systemLanguageName("HUN"), "Hungarian");
    EXPECT_EQ(systemLanguageName("qqz"), "qqz");
}

// The cases fit gain = 10^(attenuation / 2000), that is, attenuation in hundredths of a decibel:
// -2000 gives 0.1 and -693 gives 0.450. The table expects positive values to give 1, and -10000 or
// less to give 0 within 1e-4.
TEST(MediaGraphVolumeTest, AttenuationBecomesLinearGain)
{
    struct {
        long attenuation;
        double gain;
    } cases[] = {{0, 1.0}, {-693, 0.45030}, {-2000, 0.1}, {-4605, 0.004966}, {-10000, 0.0}, {-12000, 0.0}, {50, 1.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(cMediaGraph::volumeForAttenuation(c.attenuation), c.gain, 1e-4) << c.attenuation;
    }
}

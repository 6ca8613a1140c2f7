// The programme guide scene on the real toolkit, over a real catalogue
// made with the catalogue builder and a real guide installed by the guide
// refresh around the present time. Keys, the wheel and clicks travel the
// toolkit's own event path; the player scene request runs a stand-in
// procedure that records the current channel.

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SceneDriver.h"
#include "app/Effects.h"
#include "app/Scene.h"
#include "app/Stage.h"
#include "catalogue/CatalogueBuilder.h"
#include "catalogue/ChannelFolder.h"
#include "catalogue/PlayerDatabase.h"
#include "guide/Guide.h"
#include "guide/GuideText.h"
#include "kestrel/Unicode.h"
#include "playback/Playback.h"
#include "playback/Zapping.h"
#include "scenes/ChannelsScene.h"
#include "scenes/GuideLines.h"
#include "scenes/GuideScene.h"
#include "scenes/IdleScene.h"
#include "scenes/Scenes.h"
#include "state/Language.h"

#include <clutter/clutter-keysyms.h>

namespace {

class cPlayerStandIn : public cScene {
public:
    explicit cPlayerStandIn(ClutterActor* root) : cScene(root)
    {
        mActor = clutter_actor_new();
        clutter_actor_add_child(mRoot, mActor);
    }
    ~cPlayerStandIn() override { clutter_actor_destroy(mActor); }
    void show() override { clutter_stage_set_title(stage(), "Player"); }
    void hide() override
    {
        effectFade(cEffectTemplate(100, AlphaRampInc), mActor, 0, [this] { delete this; });
    }

private:
    ClutterActor* mActor;
};

std::string address(int channel)
{
    return "http://streams.example.net/channel" + std::to_string(channel) + ".m3u8";
}

// "Channel 01" ... in reading order as the catalogue sorts them.
std::string channelName(int channel)
{
    char name[32];
    std::snprintf(name, sizeof name, "Channel %02d", channel);
    return name;
}

constexpr int Channels = 30;
// The last three have no programmes in the guide.
constexpr int WithoutGuide = 3;
constexpr int64_t ProgrammeSeconds = 45 * 60;
const std::string LongTitle =
    "A title far too long for any box of the grid, going on and on about the evening's programme";

// A key press with Control held, then its release.
void typeControlKey(guint keyval)
{
    for (ClutterEventType type : {CLUTTER_KEY_PRESS, CLUTTER_KEY_RELEASE}) {
        ClutterEvent* event = clutter_event_new(type);
        clutter_event_set_key_symbol(event, keyval);
        clutter_event_set_state(event, CLUTTER_CONTROL_MASK);
        clutter_event_set_stage(event, stage());
        clutter_event_set_time(event, static_cast<guint32>(g_get_monotonic_time() / 1000));
        clutter_event_put(event);
        clutter_event_free(event);
    }
}

class GuideSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ensureUi()) << uiFailure();
        parkPointer();
        installScenes();
        setCurrentPlayerDestroyer({});
        setPlayChannelProcedure([this] {
            cPlayerDatabase* database = cPlayerDatabase::instance();
            mPlayed.push_back(kestrel::toUtf8(database->currentName()));
            // What the real procedure would play in place of the channel's
            // own address, taken as it takes it.
            mPlayedInPlace.push_back(kestrel::toUtf8(addressInPlaceOfChannel()));
            playInPlaceOfChannel(u"");
            closeCurrentScene();
            presentScene(new cPlayerStandIn(stageActor()));
        });
        closeCurrentScene();
        waitForEffectsToEnd();
        cPlayerDatabase::destroyInstance();
        mData = std::make_unique<cUserData>();
        mChannels = mData->widePath() + u"/channels";
        ASSERT_TRUE(ensureChannelFolder(mChannels + u"/"));
        resize(800.0f, 600.0f);
    }

    void TearDown() override
    {
        closeCurrentScene();
        waitForEffectsToEnd();
        setPlayChannelProcedure({});
        clearZapList();
        cPlayerDatabase::destroyInstance();
        mData.reset();
        clearLanguage();
    }

    static void resize(float width, float height)
    {
        clutter_actor_set_size(stageActor(), width, height);
        settle();
    }

    // The catalogue: thirty channels, the odd ones in Chile, the even ones
    // in Norway, found in the guide by their guide id (the first ten) or
    // by their name; and the guide: from each channel's programme on now
    // (begun a little earlier on every row) programmes of 45 minutes for
    // six hours. With `past`, each channel has that many programmes that
    // ended before (P-1, P-2...), and the first `catchUp` channels' list
    // lets their past be played.
    void openCatalogueAndGuide(int past = 0, int catchUp = 0)
    {
        std::vector<cListingEntry> entries;
        for (int channel = 1; channel <= Channels; ++channel) {
            cListingEntry entry{channel % 2 ? "Chile" : "Norway", "News", channelName(channel), "",
                                address(channel)};
            if (channel <= 10) {
                entry.guideId = "ch" + std::to_string(channel) + ".example";
            }
            if (channel <= catchUp) {
                entry.catchUp = {"shift", "", 1};
            }
            entries.push_back(entry);
        }
        std::string error;
        ASSERT_TRUE(buildCatalogue(entries, kestrel::toUtf8(mChannels) + "/database", {}, error)) << error;
        cPlayerDatabase::destroyInstance();
        ASSERT_TRUE(cPlayerDatabase::instance()->open(mChannels));

        mNow = currentUtc();
        std::ofstream guide(mData->path() + "/guide.xml");
        guide << "<tv>";
        for (int channel = 1; channel <= Channels - WithoutGuide; ++channel) {
            const std::string id = channel <= 10 ? "ch" + std::to_string(channel) + ".example" : "g" + std::to_string(channel);
            guide << "<channel id=\"" << id << "\"><display-name>" << channelName(channel) << "</display-name></channel>";
            const int64_t first = mNow - 60 - channel * 60;
            for (int k = -past; k < 8; ++k) {
                const std::string title = channel == 2 && k == 0 ? LongTitle
                                                                  : "C" + std::to_string(channel) + " P" + std::to_string(k);
                guide << "<programme channel=\"" << id << "\" start=\"" << formatXmltvTime(first + k * ProgrammeSeconds)
                      << "\" stop=\"" << formatXmltvTime(first + (k + 1) * ProgrammeSeconds) << "\"><title>" << title
                      << "</title><desc>About " << title << "</desc></programme>";
            }
        }
        guide << "</tv>";
        guide.close();
        ASSERT_EQ(refreshGuide({mData->path() + "/guide.xml"}, mChannels, cGuideLimits(), mNow, [] { return false; })
                      .result,
                  eGuideRefresh::Installed);
    }

    template <typename tScene>
    tScene* waitForScene()
    {
        runMainLoopUntil([] { return dynamic_cast<tScene*>(currentScene) != nullptr; }, 3000);
        waitForEffectsToEnd();
        return dynamic_cast<tScene*>(currentScene);
    }

    // By G, or by a click on the small guide button.
    cGuideScene* openFromHome(bool byButton = false)
    {
        requestHomeScene();
        cIdleScene* home = waitForScene<cIdleScene>();
        if (home == nullptr) {
            return nullptr;
        }
        if (byButton) {
            ClutterActor* button = home->guideButton();
            clickAt(clutter_actor_get_x(button) + IdleSourcesButtonSize / 2.0f,
                    clutter_actor_get_y(button) + IdleSourcesButtonSize / 2.0f);
        } else {
            typeKey(CLUTTER_KEY_g);
        }
        settle();
        return waitForScene<cGuideScene>();
    }

    void key(guint keyval)
    {
        typeKey(keyval);
        settle();
    }

    std::unique_ptr<cUserData> mData;
    std::u16string mChannels;
    std::vector<std::string> mPlayed;
    std::vector<std::string> mPlayedInPlace;
    int64_t mNow = 0;
};

} // namespace

TEST(GuideLayout, TheGridFitsTheStageAndBoxesAreCutToIt)
{
    const sGuideGeometry small = guideGeometry(800.0f, 600.0f);
    EXPECT_EQ(small.visibleRows, 8);
    EXPECT_FLOAT_EQ(small.gridX, GuideSceneMargin + GuideNameWidth);
    EXPECT_FLOAT_EQ(small.gridX + small.gridWidth, 800.0f - GuideSceneMargin);
    EXPECT_LE(small.detailY + GuideDetailHeight, 600.0f - GuideBottomReserve + 6.0f);
    EXPECT_EQ(small.spanSeconds, static_cast<int64_t>(small.gridWidth / GuidePixelsPerMinute * 60.0f));
    const sGuideGeometry large = guideGeometry(1280.0f, 1024.0f);
    EXPECT_GT(large.visibleRows, small.visibleRows);
    EXPECT_GT(large.spanSeconds, small.spanSeconds);
    // A stage too small for a row still has one.
    EXPECT_EQ(guideGeometry(800.0f, 100.0f).visibleRows, 1);

    const int64_t start = 1710072000; // a half hour
    const struct {
        const char* what;
        int64_t from, to;
        bool shows;
        float x, width;
    } Cases[] = {
        {"inside", start + 600, start + 1800, true, small.gridX + 40.0f, 80.0f - GuideRowGap},
        {"begun before the view: cut at its left edge", start - 3600, start + 600, true, small.gridX,
         40.0f - GuideRowGap},
        {"running past the view: cut at its right edge", start + 600, start + 48 * 3600, true, small.gridX + 40.0f,
         small.gridWidth - 40.0f - GuideRowGap},
        {"over before the view", start - 3600, start, false, 0, 0},
        {"after the view", start + small.spanSeconds, start + small.spanSeconds + 600, false, 0, 0},
    };
    for (const auto& item : Cases) {
        float x = 0, width = 0;
        ASSERT_EQ(guideBoxSpan(small, start, item.from, item.to, x, width), item.shows) << item.what;
        if (item.shows) {
            EXPECT_FLOAT_EQ(x, item.x) << item.what;
            EXPECT_FLOAT_EQ(width, item.width) << item.what;
        }
    }
    EXPECT_EQ(halfHourBefore(start + 1799), start);
    EXPECT_EQ(halfHourBefore(start + 1800), start + 1800);
}

// G on the home scene: every channel of the browser's filters (none saved:
// any country and type), the present line, the programmes on now with
// their titles inside their boxes, the count of rows without a guide.
TEST_F(GuideSceneTest, OpensFromHomeWithTheRowsNowAndTitlesShown)
{
    openCatalogueAndGuide();
    cGuideScene* guide = openFromHome();
    ASSERT_NE(guide, nullptr);
    EXPECT_STREQ(clutter_stage_get_title(stage()), "Programme guide");
    ASSERT_EQ(guide->rowCount(), static_cast<size_t>(Channels));
    EXPECT_EQ(kestrel::toUtf8(guide->rowName(0)), channelName(1));
    EXPECT_EQ(guide->firstRow(), 0);
    EXPECT_EQ(guide->chosenRow(), 0);

    // The axis starts at now's half hour; the line stands at now.
    const sGuideGeometry& geometry = guide->geometry();
    EXPECT_EQ(guide->viewStart(), halfHourBefore(mNow));
    ClutterActor* line = guide->nowLine();
    ASSERT_TRUE(CLUTTER_ACTOR_IS_VISIBLE(line));
    EXPECT_NEAR(clutter_actor_get_x(line) + 1.0f, guideTimeX(geometry, guide->viewStart(), currentUtc()), 1.0f);

    // Each visible row's programme on now shows, with its title inside
    // its box; the long one ends in an ellipsis.
    const std::vector<cGuideScene::sShownBox> boxes = guide->shownBoxes();
    for (int row = 0; row < geometry.visibleRows; ++row) {
        const std::string onNow = row == 1 ? LongTitle : "C" + std::to_string(row + 1) + " P0";
        EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                                [&](const auto& box) { return box.row == static_cast<size_t>(row) && box.title == onNow; }))
            << onNow;
    }
    bool sawEllipsis = false;
    for (const cGuideScene::sShownBox& box : boxes) {
        const float boxWidth = clutter_actor_get_width(box.box);
        if (CLUTTER_ACTOR_IS_VISIBLE(box.label)) {
            EXPECT_LE(clutter_actor_get_x(box.label) + clutter_actor_get_width(box.label), boxWidth + 0.5f) << box.title;
        }
        EXPECT_GE(clutter_actor_get_x(box.box), geometry.gridX - 0.5f);
        EXPECT_LE(clutter_actor_get_x(box.box) + boxWidth, geometry.gridX + geometry.gridWidth + 0.5f);
        if (box.title == LongTitle) {
            sawEllipsis = pango_layout_is_ellipsized(clutter_text_get_layout(CLUTTER_TEXT(box.label)));
        }
    }
    EXPECT_TRUE(sawEllipsis);
    // Only what shows has actors: the boxes of one screen, not of the
    // catalogue.
    EXPECT_LE(guide->boxActors(), static_cast<size_t>(geometry.visibleRows * 6));

    // The chosen programme's times (local, as the now/next lines show
    // them) and title under the grid.
    ASSERT_NE(guide->chosenProgramme(), nullptr);
    EXPECT_EQ(guide->chosenProgramme()->title, "C1 P0");
    EXPECT_EQ(std::string(clutter_text_get_text(CLUTTER_TEXT(guide->detailTimes()))),
              channelName(1) + "  \u00b7  " + programmeSpan(*guide->chosenProgramme()));

    // The rows without a guide are counted on the idle time.
    ASSERT_TRUE(runMainLoopUntil([guide] { return guide->withoutGuide() >= 0; }, 3000));
    EXPECT_EQ(guide->withoutGuide(), WithoutGuide);
    ASSERT_TRUE(CLUTTER_ACTOR_IS_VISIBLE(guide->countLine()));
    EXPECT_STREQ(clutter_text_get_text(CLUTTER_TEXT(guide->countLine())), "3 channels without a guide");

    // A screenshot shows the grid's boxes in the skin's colours.
    const sScreenshot shot = windowPixels();
    keepScreenshot(shot, "guide");
    const sRegion grid = regionOf(shot, static_cast<int>(geometry.gridX), static_cast<int>(geometry.rowsY),
                                  static_cast<int>(geometry.gridX + geometry.gridWidth),
                                  static_cast<int>(geometry.rowsBottom));
    EXPECT_GT(grid.vivid, 500);

    // Escape leads back home.
    key(CLUTTER_KEY_Escape);
    EXPECT_NE(waitForScene<cIdleScene>(), nullptr);
}

// Arrows move the choice, Page Down a screen, Home back to now, the wheel
// scrolls; Enter plays only a programme on now, with the guide's rows as
// the zapping list.
TEST_F(GuideSceneTest, KeysMoveTheChoiceAndEnterPlaysWhatIsOnNow)
{
    openCatalogueAndGuide();
    cGuideScene* guide = openFromHome();
    ASSERT_NE(guide, nullptr);
    const int rows = guide->geometry().visibleRows;

    key(CLUTTER_KEY_Down);
    key(CLUTTER_KEY_Down);
    EXPECT_EQ(guide->chosenRow(), 2);
    ASSERT_NE(guide->chosenProgramme(), nullptr);
    EXPECT_EQ(guide->chosenProgramme()->title, "C3 P0");

    // The next programmes, out of the first screen's time: the axis follows.
    for (int step = 1; step <= 4; ++step) {
        key(CLUTTER_KEY_Right);
        ASSERT_NE(guide->chosenProgramme(), nullptr);
        EXPECT_EQ(guide->chosenProgramme()->title, "C3 P" + std::to_string(step));
    }
    EXPECT_GT(guide->viewStart(), halfHourBefore(mNow));
    EXPECT_FALSE(CLUTTER_ACTOR_IS_VISIBLE(guide->nowLine()));
    EXPECT_NE(std::string(clutter_text_get_text(CLUTTER_TEXT(guide->detailTimes()))).find("C3 P4"), std::string::npos);
    // A programme to come does not play.
    key(CLUTTER_KEY_Return);
    EXPECT_TRUE(mPlayed.empty());
    key(CLUTTER_KEY_Left);
    EXPECT_EQ(guide->chosenProgramme()->title, "C3 P3");

    // Home: back to the present time (where the programme on now starts,
    // when that is before now's half hour), the same row.
    key(CLUTTER_KEY_Home);
    ASSERT_NE(guide->chosenProgramme(), nullptr);
    EXPECT_EQ(guide->chosenProgramme()->title, "C3 P0");
    EXPECT_EQ(guide->viewStart(), halfHourBefore(std::min(mNow, guide->chosenProgramme()->start)));
    EXPECT_TRUE(CLUTTER_ACTOR_IS_VISIBLE(guide->nowLine()));

    // A screen of rows down, and the rows shown follow.
    key(CLUTTER_KEY_Page_Down);
    EXPECT_EQ(guide->chosenRow(), 2 + rows);
    EXPECT_EQ(guide->firstRow(), rows);
    // The wheel scrolls the rows, not the choice; up again.
    const float middleX = guide->geometry().gridX + 100.0f;
    const float middleY = guide->geometry().rowsY + 40.0f;
    scrollAt(middleX, middleY, CLUTTER_SCROLL_DOWN);
    settle();
    EXPECT_EQ(guide->firstRow(), rows + 3);
    scrollAt(middleX, middleY, CLUTTER_SCROLL_UP);
    settle();
    EXPECT_EQ(guide->firstRow(), rows);
    // Down past the last row stays on it.
    for (int i = 0; i < Channels; ++i) {
        typeKey(CLUTTER_KEY_Down);
    }
    settle();
    EXPECT_EQ(guide->chosenRow(), Channels - 1);
    EXPECT_EQ(guide->firstRow(), Channels - rows);
    // A row without a guide is empty.
    EXPECT_EQ(guide->chosenProgramme(), nullptr);

    key(CLUTTER_KEY_Page_Up);
    key(CLUTTER_KEY_Page_Up);
    key(CLUTTER_KEY_Page_Up);
    key(CLUTTER_KEY_Page_Up);
    EXPECT_EQ(guide->chosenRow(), 0);
    key(CLUTTER_KEY_Down);
    ASSERT_NE(guide->chosenProgramme(), nullptr);
    key(CLUTTER_KEY_Return);
    ASSERT_EQ(mPlayed, std::vector<std::string>{channelName(2)});
    EXPECT_NE(waitForScene<cPlayerStandIn>(), nullptr);
    // The player steps through the guide's rows from the one played.
    EXPECT_EQ(kestrel::toUtf8(zapBy(1)), channelName(3));
    settle();
}

// The home scene's guide button opens it too. A click on a programme on
// now plays its channel; a drag scrolls instead.
TEST_F(GuideSceneTest, AClickOnAProgrammeOnNowPlaysADragScrolls)
{
    openCatalogueAndGuide();
    cGuideScene* guide = openFromHome(true);
    ASSERT_NE(guide, nullptr);
    const sGuideGeometry geometry = guide->geometry();

    // Drag up by two rows and left by an hour of the axis.
    const float x = geometry.gridX + 300.0f;
    const float y = geometry.rowsY + 3.5f * GuideRowHeight;
    const int64_t start = guide->viewStart();
    ClutterEvent* event = clutter_event_new(CLUTTER_BUTTON_PRESS);
    clutter_event_set_coords(event, x, y);
    clutter_event_set_button(event, 1);
    clutter_event_set_stage(event, stage());
    clutter_event_put(event);
    clutter_event_free(event);
    for (int step = 1; step <= 4; ++step) {
        event = clutter_event_new(CLUTTER_MOTION);
        clutter_event_set_coords(event, x - step * 60.0f, y - step * GuideRowHeight / 2.0f - 1.0f);
        clutter_event_set_state(event, CLUTTER_BUTTON1_MASK);
        clutter_event_set_stage(event, stage());
        clutter_event_put(event);
        clutter_event_free(event);
    }
    event = clutter_event_new(CLUTTER_BUTTON_RELEASE);
    clutter_event_set_coords(event, x - 240.0f, y - 2.0f * GuideRowHeight - 1.0f);
    clutter_event_set_button(event, 1);
    clutter_event_set_stage(event, stage());
    clutter_event_put(event);
    clutter_event_free(event);
    settle();
    EXPECT_EQ(guide->firstRow(), 2);
    EXPECT_EQ(guide->viewStart(), start + 3600);
    EXPECT_TRUE(mPlayed.empty());

    // Back to now, then a click on row 5's programme on now.
    key(CLUTTER_KEY_Home);
    guide->scrollTo(0, guide->viewStart());
    const float nowX = guideTimeX(geometry, guide->viewStart(), currentUtc());
    clickAt(nowX + 2.0f, geometry.rowsY + 4.5f * GuideRowHeight);
    settle();
    ASSERT_EQ(mPlayed, std::vector<std::string>{channelName(5)});
}

// Ctrl+G in the browser: the guide of its filters and its search, the
// browser's choice chosen; Escape leads back to the browser.
TEST_F(GuideSceneTest, TheBrowsersFiltersAndSearchGiveTheRows)
{
    openCatalogueAndGuide();
    requestChannelsScene();
    cChannelsScene* browser = waitForScene<cChannelsScene>();
    ASSERT_NE(browser, nullptr);
    browser->countryList().setActive(1); // Chile: the odd channels
    settle();
    // Typing narrows the rows as the browser's search does.
    key(CLUTTER_KEY_2);
    ASSERT_TRUE(browser->searchLine().isOpen());
    typeControlKey(CLUTTER_KEY_g);
    settle();
    cGuideScene* guide = waitForScene<cGuideScene>();
    ASSERT_NE(guide, nullptr);
    std::vector<std::string> names;
    for (size_t row = 0; row < guide->rowCount(); ++row) {
        names.push_back(kestrel::toUtf8(guide->rowName(row)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Channel 21", "Channel 23", "Channel 25", "Channel 27", "Channel 29"}));
    ASSERT_TRUE(runMainLoopUntil([guide] { return guide->withoutGuide() >= 0; }, 3000));
    EXPECT_EQ(guide->withoutGuide(), 1);
    EXPECT_STREQ(clutter_text_get_text(CLUTTER_TEXT(guide->countLine())), "1 channel without a guide");

    key(CLUTTER_KEY_Escape);
    EXPECT_NE(waitForScene<cChannelsScene>(), nullptr);
}

// A channel whose list lets its past be played: its ended programmes carry
// the mark, the time line reaches back to them, and Enter on one plays its
// address made from the channel's (the shift form here) in place of the
// live one; a channel without catch-up plays nothing from its past, and a
// programme on now plays live.
TEST_F(GuideSceneTest, EnterOnAMarkedPastProgrammePlaysItFromItsStart)
{
    openCatalogueAndGuide(2, 1);
    cGuideScene* guide = openFromHome();
    ASSERT_NE(guide, nullptr);

    // Back along the first row, into the past.
    key(CLUTTER_KEY_Left);
    ASSERT_NE(guide->chosenProgramme(), nullptr);
    EXPECT_EQ(guide->chosenProgramme()->title, "C1 P-1");
    EXPECT_LT(guide->viewStart(), halfHourBefore(mNow));
    const cProgramme past = *guide->chosenProgramme();
    // Marked on the catch-up row only, and only where a programme ended.
    bool markedPast = false;
    for (const cGuideScene::sShownBox& box : guide->shownBoxes()) {
        if (box.title == "C1 P-1") {
            markedPast = box.catchUp;
        }
        if (box.row != 0 || box.title == "C1 P0" || box.title == "C1 P1") {
            EXPECT_FALSE(box.catchUp) << box.title;
        }
    }
    EXPECT_TRUE(markedPast);

    key(CLUTTER_KEY_Return);
    ASSERT_EQ(mPlayed, std::vector<std::string>{channelName(1)});
    EXPECT_EQ(mPlayedInPlace.front(), address(1) + "?utc=" + std::to_string(past.start) + "&lutc=" +
                                          mPlayedInPlace.front().substr(mPlayedInPlace.front().rfind('=') + 1));
    EXPECT_NEAR(std::stoll(mPlayedInPlace.front().substr(mPlayedInPlace.front().rfind('=') + 1)), currentUtc(), 60);
    ASSERT_NE(waitForScene<cPlayerStandIn>(), nullptr);

    // The next channel has no catch-up: its past plays nothing; its
    // programme on now plays live.
    guide = openFromHome();
    ASSERT_NE(guide, nullptr);
    key(CLUTTER_KEY_Down);
    key(CLUTTER_KEY_Left);
    ASSERT_NE(guide->chosenProgramme(), nullptr);
    EXPECT_EQ(guide->chosenProgramme()->title, "C2 P-1");
    key(CLUTTER_KEY_Return);
    EXPECT_EQ(mPlayed.size(), 1u);
    key(CLUTTER_KEY_Right);
    key(CLUTTER_KEY_Return);
    ASSERT_EQ(mPlayed.size(), 2u);
    EXPECT_EQ(mPlayed.back(), channelName(2));
    EXPECT_EQ(mPlayedInPlace.back(), "");
}

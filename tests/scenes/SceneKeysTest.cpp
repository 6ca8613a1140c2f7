// Each scene's keys held to the key table (commandline/KeyTable.h), which
// the help and the README are made from: every key a scene's row names,
// pressed in a freshly shown scene of that kind on the real toolkit, is
// consumed there. A handler connected to the stage after the scene's sees
// only what the scene passes on, so a key the table promises and the
// scene's handlers leave alone reaches it. The catalogue is a small one
// made with the catalogue builder; the play procedure shows the player
// scene without a player, as the real one does while a playlist is
// fetched.

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <clutter/clutter-keysyms.h>

#include "SceneDriver.h"
#include "app/Scene.h"
#include "app/Stage.h"
#include "catalogue/CatalogueBuilder.h"
#include "catalogue/ChannelFolder.h"
#include "catalogue/PlayerDatabase.h"
#include "commandline/KeyTable.h"
#include "kestrel/Unicode.h"
#include "playback/Zapping.h"
#include "scenes/ChannelsScene.h"
#include "scenes/FavoritesScene.h"
#include "scenes/GuideScene.h"
#include "scenes/IdleScene.h"
#include "scenes/PlayerScene.h"
#include "scenes/SourcesScene.h"
#include "scenes/UpdateScenes.h"

namespace {

struct sPress {
    guint keyval;
    ClutterModifierType modifiers;
};

// The key table's names that are not a single letter, with every key each
// one names.
const std::pair<const char*, std::vector<guint>> NamedKeys[] = {
    {"Left/Right", {CLUTTER_KEY_Left, CLUTTER_KEY_Right}},
    {"Up/Down", {CLUTTER_KEY_Up, CLUTTER_KEY_Down}},
    {"arrows", {CLUTTER_KEY_Up, CLUTTER_KEY_Down, CLUTTER_KEY_Left, CLUTTER_KEY_Right}},
    {"Page Up/Page Down", {CLUTTER_KEY_Page_Up, CLUTTER_KEY_Page_Down}},
    {"-/+", {CLUTTER_KEY_minus, CLUTTER_KEY_plus}},
    {"digits", {CLUTTER_KEY_5}},
    {"Enter", {CLUTTER_KEY_Return}},
    {"Escape", {CLUTTER_KEY_Escape}},
    {"Backspace", {CLUTTER_KEY_BackSpace}},
    {"Tab", {CLUTTER_KEY_Tab}},
    {"Delete", {CLUTTER_KEY_Delete}},
    {"Insert", {CLUTTER_KEY_Insert}},
    {"Home", {CLUTTER_KEY_Home}},
    {"F11", {CLUTTER_KEY_F11}},
};

// The presses a name of the key table stands for: "Ctrl+" and "Shift+"
// hold their modifier over the rest, a capital letter is its letter's key.
// Empty for a name the test does not know.
std::vector<sPress> pressesOf(std::string name)
{
    int modifiers = 0;
    for (const auto& [prefix, mask] :
         {std::pair{"Ctrl+", CLUTTER_CONTROL_MASK}, std::pair{"Shift+", CLUTTER_SHIFT_MASK}}) {
        const std::string held = prefix;
        if (name.compare(0, held.size(), held) == 0) {
            modifiers |= mask;
            name.erase(0, held.size());
        }
    }
    std::vector<guint> keys;
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
        // The keysym of a Latin letter is its ASCII code.
        keys = {static_cast<guint>(name[0] - 'A' + 'a')};
    }
    for (const auto& [named, namedKeys] : NamedKeys) {
        if (name == named) {
            keys = namedKeys;
        }
    }
    std::vector<sPress> presses;
    for (guint key : keys) {
        presses.push_back({key, static_cast<ClutterModifierType>(modifiers)});
    }
    return presses;
}

gboolean countKeyPress(ClutterActor*, ClutterEvent* event, gpointer count)
{
    if (clutter_event_type(event) == CLUTTER_KEY_PRESS) {
        ++*static_cast<int*>(count);
    }
    return CLUTTER_EVENT_PROPAGATE;
}

template <typename tScene>
bool isA(const cScene* scene)
{
    return dynamic_cast<const tScene*>(scene) != nullptr;
}

// How the test shows a fresh scene of a row of the key table.
struct sSceneWay {
    const char* scene; // as the key table names it
    std::function<void()> request;
    bool (*is)(const cScene*);
};

const sSceneWay SceneWays[] = {
    {"home", requestHomeScene, isA<cIdleScene>},
    {"your channels", requestSourcesScene, isA<cSourcesScene>},
    {"channels", requestChannelsScene, isA<cChannelsScene>},
    {"favorites", requestFavoritesScene, isA<cFavoritesScene>},
    {"programme guide", [] { openGuideScene(guideOpeningFromBrowserState()); }, isA<cGuideScene>},
    {"playing",
     [] {
         cPlayerDatabase* database = cPlayerDatabase::instance();
         database->setCurrentCountry(u"Chile");
         database->setCurrentType(u"News");
         database->setCurrentName(u"First");
         requestPlayerScene();
     },
     isA<cPlayerScene>},
    {"database updated", requestNewDBScene, isA<cNewDBScene>},
};

class SceneKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(setUpScenes([] {
            closeCurrentScene();
            presentScene(new cPlayerScene(stageActor()));
        })) << uiFailure();
        setSourcesRefreshProcedure([](bool) {});
        cPlayerDatabase::destroyInstance();
        mData = std::make_unique<cUserData>();
        const std::u16string channels = mData->widePath() + u"/channels";
        ASSERT_TRUE(ensureChannelFolder(channels + u"/"));
        std::string error;
        ASSERT_TRUE(buildCatalogue({{"Chile", "News", "First", "", "http://streams.example.net/first.m3u8"},
                                    {"Chile", "News", "Second", "", "http://streams.example.net/second.m3u8"}},
                                   kestrel::toUtf8(channels) + "/database", {}, error))
            << error;
        ASSERT_TRUE(cPlayerDatabase::instance()->open(channels));
    }

    void TearDown() override
    {
        closeCurrentScene();
        waitForEffectsToEnd();
        setPlayChannelProcedure({});
        setSourcesRefreshProcedure({});
        clearZapList();
        cPlayerDatabase::destroyInstance();
        mData.reset();
    }

    // Shows a fresh scene of the kind, presses the key there, and closes
    // whatever scene the key led to. True when the scene consumed the
    // press: it was dispatched on the stage and never reached a handler
    // connected after the scene's.
    static bool consumedByFreshScene(const sSceneWay& way, const sPress& press)
    {
        way.request();
        if (!runMainLoopUntil([&way] { return way.is(currentScene); }, 3000)) {
            ADD_FAILURE() << "the scene did not show";
            return false;
        }
        waitForEffectsToEnd();
        int dispatched = 0;
        int passedOn = 0;
        const gulong capture = g_signal_connect(stageActor(), "captured-event", G_CALLBACK(countKeyPress), &dispatched);
        const gulong after = g_signal_connect(stageActor(), "key-press-event", G_CALLBACK(countKeyPress), &passedOn);
        typeKey(press.keyval, press.modifiers);
        settle();
        g_signal_handler_disconnect(stageActor(), capture);
        g_signal_handler_disconnect(stageActor(), after);
        closeCurrentScene();
        waitForEffectsToEnd();
        // The player's F and F11 leave the stage in full screen.
        if (stageFullScreenRequested()) {
            setStageFullScreen(false);
        }
        clutter_actor_set_size(stageActor(), 800.0f, 600.0f);
        settle();
        EXPECT_EQ(dispatched, 1);
        return dispatched == 1 && passedOn == 0;
    }

    std::unique_ptr<cUserData> mData;
};

} // namespace

TEST_F(SceneKeysTest, EachSceneTakesEveryKeyItsRowOfTheKeyTableNames)
{
    for (const sSceneKeys& row : sceneKeys()) {
        SCOPED_TRACE(row.scene);
        const sSceneWay* way = nullptr;
        for (const sSceneWay& candidate : SceneWays) {
            if (std::string(candidate.scene) == row.scene) {
                way = &candidate;
            }
        }
        if (way == nullptr) {
            ADD_FAILURE() << "the test has no way to show the scene";
            continue;
        }
        // A key that no scene takes reaches the handler after the scene's:
        // the check tells a consumed key from one passed on.
        EXPECT_FALSE(consumedByFreshScene(*way, {CLUTTER_KEY_F12, {}})) << "F12";
        for (const char* name : row.keys) {
            const std::vector<sPress> presses = pressesOf(name);
            if (presses.empty()) {
                ADD_FAILURE() << "the test has no key press for \"" << name << "\"";
            }
            for (const sPress& press : presses) {
                EXPECT_TRUE(consumedByFreshScene(*way, press))
                    << "\"" << name << "\" (keysym 0x" << std::hex << press.keyval << ") is not taken";
            }
        }
    }
}

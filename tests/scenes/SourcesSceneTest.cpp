// The sources scene, "Your channels", on the real toolkit: what its field
// adds, refuses and pastes, the rows and what they say of each source's
// last refresh, removing, the language button, the welcome of a start
// without channels, and the update scene naming the sources that failed.
// The refresh itself is the application's (a road test runs it); here the
// scene's request for it is recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/MainLoop.h"
#include "app/Scene.h"
#include "app/Stage.h"
#include "catalogue/CatalogueBuilder.h"
#include "catalogue/ChannelFolder.h"
#include "catalogue/PlayerDatabase.h"
#include "desktop/Desktop.h"
#include "kestrel/System.h"
#include "kestrel/Unicode.h"
#include "scenes/IdleScene.h"
#include "scenes/Scenes.h"
#include "scenes/SourcesScene.h"
#include "scenes/UpdateScenes.h"
#include "state/Language.h"
#include "state/Settings.h"
#include "tests/app/TestSupport.h"
#include "tests/catalogue/TestSupport.h"
#include "tests/scenes/SceneDriver.h"

namespace {

// ASCII text as the settings file holds it (UTF-16, little-endian).
std::string utf16le(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::string textOf(ClutterActor* label)
{
    return label != nullptr ? clutter_text_get_text(CLUTTER_TEXT(label)) : "(none)";
}

// A key press and release with modifiers held (Ctrl+V, Shift+Insert).
void typeKeyWith(guint keyval, ClutterModifierType modifiers)
{
    for (ClutterEventType type : {CLUTTER_KEY_PRESS, CLUTTER_KEY_RELEASE}) {
        ClutterEvent* event = clutter_event_new(type);
        clutter_event_set_key_symbol(event, keyval);
        clutter_event_set_state(event, modifiers);
        clutter_event_set_stage(event, CLUTTER_STAGE(stage()));
        clutter_event_put(event);
        clutter_event_free(event);
    }
}

class SourcesSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ensureUi()) << uiFailure();
        // The file chooser remembers its folders in the desktop's settings:
        // here in memory, not in the user's.
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        parkPointer();
        installScenes();
        setPlayChannelProcedure({});
        setCurrentPlayerDestroyer({});
        setSourcesRefreshProcedure([this](bool fromSources) { mRefreshes.push_back(fromSources); });
        closeCurrentScene();
        waitForEffectsToEnd();
        mData = std::make_unique<cUserData>();
        mChannels = mData->widePath() + u"/channels";
        ensureChannelFolder(mChannels);
        for (auto kind : {sSourceReport::List, sSourceReport::Guide, sSourceReport::Server}) {
            forgetSourceReports(kind);
        }
        cPlayerDatabase::destroyInstance();
        std::ofstream(mData->path() + "/my list.m3u") << "#EXTM3U\n";
        std::ofstream(mData->path() + "/guide.xml") << "<tv/>\n";
        // The stored server: a port the system gave and nobody listens on
        // any more, never the player's default one.
        mServer = "127.0.0.1:" + std::to_string(closedPort());
        cSettings::instance()->setServer(kestrel::fromUtf8(mServer));
    }

    // A loopback port bound with port 0, then let go.
    static int closedPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return port;
    }

    void TearDown() override
    {
        closeCurrentScene();
        waitForEffectsToEnd();
        setSourcesRefreshProcedure({});
        changeLanguage(u"");
        cPlayerDatabase::destroyInstance();
        mData.reset();
    }

    // A catalogue of one channel, open as after a normal start.
    void openCatalogue()
    {
        std::string error;
        ASSERT_TRUE(buildCatalogue({{"Chile", "News", "First", "the first", "http://a/1"}},
                                   kestrel::toUtf8(mChannels) + "/database", {}, error))
            << error;
        ASSERT_TRUE(cPlayerDatabase::instance()->open(mChannels));
    }

    cSourcesScene* visit()
    {
        requestSourcesScene();
        runMainLoopUntil([] { return dynamic_cast<cSourcesScene*>(currentScene) != nullptr; }, 3000);
        waitForEffectsToEnd();
        return dynamic_cast<cSourcesScene*>(currentScene);
    }

    void enter(cSourcesScene* scene, const std::string& text)
    {
        clutter_text_set_text(CLUTTER_TEXT(scene->field()), text.c_str());
        typeKey(CLUTTER_KEY_Return);
        settle();
    }

    std::string file(const std::string& name) const { return mData->path() + "/" + name; }

    std::unique_ptr<cUserData> mData;
    std::string mServer; // the stored catalogue server, host:port
    std::u16string mChannels;
    std::vector<bool> mRefreshes;
};

} // namespace

TEST(SourcesText, LongAddressesGiveWayInTheMiddle)
{
    struct cCase {
        std::string text;
        size_t most;
        std::string shown;
    };
    const cCase cases[] = {
        {"http://tv.example/list.m3u", 64, "http://tv.example/list.m3u"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcd…ghijk"},
        // Characters, not bytes: a Cyrillic name is cut between letters.
        {"/home/юзер/списки/каналы.m3u", 12, "/home…лы.m3u"},
        {"ab", 2, "ab"},
    };
    for (const cCase& c : cases) {
        EXPECT_EQ(shortenedInMiddle(c.text, c.most), c.shown) << c.text;
    }
}

TEST_F(SourcesSceneTest, TheFieldAddsListsGuidesAndServersAndRefusesWhatCannotBeStored)
{
    openCatalogue();
    cSourcesScene* scene = visit();
    ASSERT_NE(scene, nullptr);
    EXPECT_STREQ(clutter_stage_get_title(stage()), "Your channels");
    EXPECT_FALSE(scene->isWelcome());
    // The field has the keyboard from the start.
    EXPECT_EQ(clutter_stage_get_key_focus(CLUTTER_STAGE(stage())), scene->field());

    cSettings* settings = cSettings::instance();
    struct cCase {
        std::string entry;
        ClutterActor* button; // null: Enter
        std::string note;     // what is said under the field
        bool refreshed;
    };
    const std::string list = file("my list.m3u");
    const cCase cases[] = {
        {"   ", nullptr, "Type an address or a file first.", false},
        {"ftp://files.example/list.m3u", nullptr, "Only files and http:// or https:// addresses can be added.", false},
        {"file://otherhost/list.m3u", nullptr, "Only files on this computer can be added.", false},
        {file("missing.m3u"), nullptr, "There is no such file: " + file("missing.m3u"), false},
        {mData->path(), nullptr, "This is not a file: " + mData->path(), false},
        {"  " + list + "  ", nullptr, "Added: " + list, true},
        {"file://" + list, scene->addListButton(), "This is stored already.", false},
        // An .xml file is a guide when Enter adds it.
        {file("guide.xml"), nullptr, "Added: " + file("guide.xml"), true},
        {"http://tv.example/list.m3u", scene->addListButton(), "Added: http://tv.example/list.m3u", true},
        {"not a host", scene->serverButton(), "Not a server address (host:port, or http:// or https://).", false},
    };
    size_t refreshes = 0;
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.entry);
        clutter_text_set_text(CLUTTER_TEXT(scene->field()), c.entry.c_str());
        if (c.button == nullptr) {
            typeKey(CLUTTER_KEY_Return);
        } else {
            float x = 0.0f, y = 0.0f;
            clutter_actor_get_transformed_position(c.button, &x, &y);
            clickAt(x + 90.0f, y + 28.0f);
        }
        settle();
        EXPECT_EQ(textOf(scene->note()), c.note);
        refreshes += c.refreshed ? 1 : 0;
        EXPECT_EQ(mRefreshes.size(), refreshes);
        // An accepted entry leaves the field empty; a refused one stays to
        // be mended.
        EXPECT_EQ(textOf(scene->field()), c.refreshed ? "" : c.entry);
    }
    EXPECT_EQ(mRefreshes, std::vector<bool>(refreshes, true)); // the scene asked: it comes back after
    EXPECT_EQ(settings->getLists(),
              (std::vector<std::u16string>{kestrel::fromUtf8(list), u"http://tv.example/list.m3u"}));
    EXPECT_EQ(settings->getGuides(), (std::vector<std::u16string>{kestrel::fromUtf8(file("guide.xml"))}));
    // Saved at once, so that a crash loses nothing.
    const std::string saved = testsupport::readBytes(file("settings.xml"));
    EXPECT_NE(saved.find(utf16le("http://tv.example/list.m3u")), std::string::npos);

    // The rows: the two lists, the guide, the server (not used now).
    ASSERT_EQ(scene->rows().size(), 4u);
    EXPECT_EQ(textOf(scene->rowLabel(0)), "Channel list:  " + list);
    EXPECT_EQ(textOf(scene->rowLabel(2)), "Programme guide:  " + file("guide.xml"));
    EXPECT_EQ(textOf(scene->rowLabel(3)), "Catalogue server:  " + mServer);
    EXPECT_EQ(textOf(scene->rowStateLabel(0)), "not read yet");
    EXPECT_EQ(textOf(scene->rowStateLabel(3)), "not used while lists are stored");

    // A server in the field replaces the lists, as --server does.
    clutter_text_set_text(CLUTTER_TEXT(scene->field()), "tv.example:8080");
    float x = 0.0f, y = 0.0f;
    clutter_actor_get_transformed_position(scene->serverButton(), &x, &y);
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    EXPECT_EQ(settings->getServer(), u"tv.example:8080");
    EXPECT_TRUE(settings->getLists().empty());
    EXPECT_EQ(scene->rows().size(), 2u);

    // Escape empties the field first, then leads home.
    clutter_text_set_text(CLUTTER_TEXT(scene->field()), "half typed");
    typeKey(CLUTTER_KEY_Escape);
    settle();
    EXPECT_EQ(textOf(scene->field()), "");
    EXPECT_EQ(currentScene, scene);
    typeKey(CLUTTER_KEY_Escape);
    settle();
    EXPECT_NE(dynamic_cast<cIdleScene*>(currentScene), nullptr);
}

TEST_F(SourcesSceneTest, RowsSayHowEachSourceFaredAndTheirCrossRemovesThem)
{
    openCatalogue();
    cSettings* settings = cSettings::instance();
    const std::string list = file("my list.m3u");
    settings->setLists({kestrel::fromUtf8(list), u"http://tv.example/gone.m3u"});
    settings->setGuides({u"http://tv.example/guide.xml.gz"});
    const auto report = [](sSourceReport::eSource source, const std::string& address, sSourceReport::eState state,
                           uint64_t count, sSourceFailure failure) {
        sSourceReport made;
        made.source = source;
        made.address = address;
        made.state = state;
        made.count = count;
        made.when = std::time(nullptr);
        made.failure = failure;
        recordSourceReport(made);
    };
    report(sSourceReport::List, list, sSourceReport::Read, 12, {});
    report(sSourceReport::List, "http://tv.example/gone.m3u", sSourceReport::KeptOld, 30,
           {sSourceFailure::KindHttpStatus, 404});
    report(sSourceReport::Guide, "http://tv.example/guide.xml.gz", sSourceReport::Failed, 0,
           {sSourceFailure::KindHostUnknown, 0});
    cSourcesScene* scene = visit();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->rows().size(), 4u);
    const std::string states[] = {textOf(scene->rowStateLabel(0)), textOf(scene->rowStateLabel(1)),
                                  textOf(scene->rowStateLabel(2))};
    EXPECT_EQ(states[0].rfind("12 channels, read at ", 0), 0u) << states[0];
    EXPECT_NE(states[1].find(": the server answered with error 404. Its last 30 channels are kept."), std::string::npos)
        << states[1];
    EXPECT_EQ(states[1].rfind("failed at ", 0), 0u) << states[1];
    EXPECT_NE(states[2].find(": the server's name could not be found."), std::string::npos) << states[2];
    // Every row stays within the window.
    for (size_t row = 0; row < scene->rows().size(); ++row) {
        float x = 0.0f, y = 0.0f;
        clutter_actor_get_transformed_position(scene->rowStateLabel(row), &x, &y);
        EXPECT_LE(x + clutter_actor_get_width(scene->rowStateLabel(row)), 800.0f) << row;
    }

    // The cross of the second row removes that list (and asks for a
    // refresh); the server has no cross.
    EXPECT_EQ(clutter_actor_get_opacity(scene->rowRemover(3)), 0);
    float x = 0.0f, y = 0.0f;
    clutter_actor_get_transformed_position(scene->rowRemover(1), &x, &y);
    clickAt(x + 6.0f, y + 10.0f);
    settle();
    EXPECT_EQ(settings->getLists(), (std::vector<std::u16string>{kestrel::fromUtf8(list)}));
    EXPECT_EQ(textOf(scene->note()), "Removed: http://tv.example/gone.m3u");
    EXPECT_EQ(mRefreshes.size(), 1u);

    // Down chooses the first row, Delete (the field being empty) removes it.
    typeKey(CLUTTER_KEY_Down);
    typeKey(CLUTTER_KEY_Delete);
    settle();
    EXPECT_TRUE(settings->getLists().empty());
    EXPECT_EQ(mRefreshes.size(), 2u);
    // The guide goes the same way; the server never does.
    typeKey(CLUTTER_KEY_Delete);
    typeKey(CLUTTER_KEY_Down);
    typeKey(CLUTTER_KEY_Delete);
    settle();
    EXPECT_TRUE(settings->getGuides().empty());
    EXPECT_EQ(scene->rows().size(), 1u);

    // Refresh now asks for a refresh from the scene.
    clutter_actor_get_transformed_position(scene->refreshButton(), &x, &y);
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    EXPECT_EQ(mRefreshes.size(), 4u);

    // A guide that a list names shows once it has been read, without a
    // cross: it goes with its list.
    report(sSourceReport::Guide, "http://tv.example/named.xml", sSourceReport::Read, 420, {});
    ASSERT_TRUE(runMainLoopUntil([scene] { return scene->rows().size() == 2u; }, 3000));
    EXPECT_EQ(textOf(scene->rowLabel(0)), "Guide named by a list:  http://tv.example/named.xml");
    EXPECT_EQ(textOf(scene->rowStateLabel(0)).rfind("420 programmes, read at ", 0), 0u);
    EXPECT_EQ(clutter_actor_get_opacity(scene->rowRemover(0)), 0);
    typeKey(CLUTTER_KEY_Up);
    typeKey(CLUTTER_KEY_Delete);
    settle();
    EXPECT_EQ(scene->rows().size(), 2u);
}

TEST_F(SourcesSceneTest, TheClipboardAndTheSelectionArePastedIntoTheField)
{
    openCatalogue();
    cSourcesScene* scene = visit();
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(desktopAvailable());
    // Another program copied two lines: the first is pasted.
    ASSERT_TRUE(setClipboardText("http://tv.example/pasted.m3u\nsecond line"));
    typeKeyWith(CLUTTER_KEY_v, CLUTTER_CONTROL_MASK);
    ASSERT_TRUE(runMainLoopUntil([&] { return textOf(scene->field()) == "http://tv.example/pasted.m3u"; }, 5000))
        << textOf(scene->field());
    // Shift+Insert pastes again at the cursor.
    ASSERT_TRUE(setClipboardText("#x"));
    typeKeyWith(CLUTTER_KEY_Insert, CLUTTER_SHIFT_MASK);
    ASSERT_TRUE(runMainLoopUntil([&] { return textOf(scene->field()) == "http://tv.example/pasted.m3u#x"; }, 5000))
        << textOf(scene->field());
    // A middle click on the field pastes the primary selection.
    clutter_text_set_text(CLUTTER_TEXT(scene->field()), "");
    ASSERT_TRUE(setClipboardText("http://tv.example/selected.m3u"));
    float x = 0.0f, y = 0.0f;
    clutter_actor_get_transformed_position(scene->field(), &x, &y);
    ClutterEvent* press = clutter_event_new(CLUTTER_BUTTON_PRESS);
    clutter_event_set_coords(press, x + 20.0f, y + 8.0f);
    clutter_event_set_button(press, 2);
    clutter_event_set_stage(press, CLUTTER_STAGE(stage()));
    clutter_event_put(press);
    clutter_event_free(press);
    ASSERT_TRUE(runMainLoopUntil([&] { return textOf(scene->field()) == "http://tv.example/selected.m3u"; }, 5000))
        << textOf(scene->field());
    // Enter adds what was pasted.
    typeKey(CLUTTER_KEY_Return);
    settle();
    EXPECT_EQ(cSettings::instance()->getLists(), (std::vector<std::u16string>{u"http://tv.example/selected.m3u"}));
}

TEST_F(SourcesSceneTest, TheLanguageButtonSpeaksTheNextLanguageAtOnceAndStoresIt)
{
    openCatalogue();
    cSettings::instance()->setString(u"language", u"english");
    const std::vector<std::u16string> languages = availableLanguages(kestrel::cSystem::getApplicationPath());
    ASSERT_GT(languages.size(), 1u);
    cSourcesScene* scene = visit();
    ASSERT_NE(scene, nullptr);
    float x = 0.0f, y = 0.0f;
    clutter_actor_get_transformed_position(scene->languageButton(), &x, &y);
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    const std::u16string next = cSettings::instance()->getLanguage();
    EXPECT_NE(next, u"english");
    EXPECT_NE(std::find(languages.begin(), languages.end(), next), languages.end());
    // The scene speaks it now: its title and rows follow.
    EXPECT_EQ(clutter_stage_get_title(stage()), kestrel::toUtf8(interfaceText(u"sources_title")));
    EXPECT_NE(std::string(clutter_stage_get_title(stage())), "Your channels");
    EXPECT_EQ(textOf(scene->rowLabel(0)), kestrel::toUtf8(interfaceText(u"source_kind_server")) + ":  " + mServer);
    const std::string saved = testsupport::readBytes(file("settings.xml"));
    EXPECT_NE(saved.find(utf16le(kestrel::toUtf8(next))), std::string::npos);
}

TEST_F(SourcesSceneTest, WithoutACatalogueTheSceneWelcomesSaysWhyAndHasNoWayBack)
{
    sSourceReport refused;
    refused.source = sSourceReport::Server;
    refused.address = mServer;
    refused.state = sSourceReport::Failed;
    refused.when = std::time(nullptr);
    refused.failure.kind = sSourceFailure::KindRefused;
    recordSourceReport(refused);
    cSourcesScene* scene = visit();
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->isWelcome());
    EXPECT_EQ(textOf(scene->welcome()),
              "No channels could be loaded: Catalogue server " + mServer +
                  ": the server refused the connection. Add a channel list to start.");
    EXPECT_FALSE(clutter_actor_is_visible(scene->frame().backButton()));
    // Escape and Back lead nowhere: only a source (or closing the window)
    // ends the welcome.
    typeKey(CLUTTER_KEY_Escape);
    clickAt(120, 528);
    settle();
    runMainLoopFor(200);
    EXPECT_EQ(currentScene, scene);
    // The welcome's line and the rows stay within the window.
    EXPECT_LE(clutter_actor_get_width(scene->welcome()), 800.0f - 2 * SourcesMargin);
    keepScreenshot(windowPixels(), "sources-welcome");
}

TEST_F(SourcesSceneTest, TheUpdateSceneNamesTheSourcesThatFailed)
{
    cSettings::instance()->setLists({u"http://tv.example/a.m3u", u"http://tv.example/b.m3u"});
    sSourceReport failed;
    failed.source = sSourceReport::List;
    failed.address = "http://tv.example/b.m3u";
    failed.state = sSourceReport::KeptOld;
    failed.count = 7;
    failed.when = std::time(nullptr);
    failed.failure = {sSourceFailure::KindNoAnswer, 0};
    recordSourceReport(failed);
    sSourceReport read = failed;
    read.address = "http://tv.example/a.m3u";
    read.state = sSourceReport::Read;
    recordSourceReport(read);
    requestUpdateScene();
    runMainLoopUntil([] { return dynamic_cast<cUpdateScene*>(currentScene) != nullptr; }, 3000);
    auto* scene = dynamic_cast<cUpdateScene*>(currentScene);
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(showUpdateProblems());
    const std::string lines = textOf(scene->problems());
    EXPECT_NE(lines.find("http://tv.example/b.m3u: failed at "), std::string::npos) << lines;
    EXPECT_NE(lines.find("the server did not answer in time. Its last 7 channels are kept."), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("a.m3u"), std::string::npos) << lines; // the list that was read says nothing
}

TEST_F(SourcesSceneTest, ChooseFileOpensTheDesktopsChooserAndAddsTheFileChosen)
{
    openCatalogue();
    cSourcesScene* scene = visit();
    ASSERT_NE(scene, nullptr);
    float x = 0.0f, y = 0.0f;
    clutter_actor_get_transformed_position(scene->chooseFileButton(), &x, &y);
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    ASSERT_TRUE(isFileChooserOpen());
    // A second click while it is open opens no other.
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    // Cancelling adds nothing.
    ASSERT_TRUE(desktoptesting::answerFileChooser(""));
    runMainLoopFor(200);
    EXPECT_FALSE(isFileChooserOpen());
    EXPECT_TRUE(cSettings::instance()->getLists().empty());
    // Choosing a list adds it (a guide by its name, .xml).
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    ASSERT_TRUE(isFileChooserOpen());
    ASSERT_TRUE(desktoptesting::answerFileChooser(file("my list.m3u")));
    ASSERT_TRUE(runMainLoopUntil([] { return !cSettings::instance()->getLists().empty(); }, 5000));
    EXPECT_EQ(cSettings::instance()->getLists(), (std::vector<std::u16string>{kestrel::fromUtf8(file("my list.m3u"))}));
    EXPECT_TRUE(runMainLoopUntil([this] { return mRefreshes.size() == 1u; }, 5000));
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    ASSERT_TRUE(desktoptesting::answerFileChooser(file("guide.xml")));
    ASSERT_TRUE(runMainLoopUntil([] { return !cSettings::instance()->getGuides().empty(); }, 5000));
    // Leaving the scene closes a chooser left open.
    clickAt(x + 90.0f, y + 28.0f);
    settle();
    ASSERT_TRUE(isFileChooserOpen());
    closeCurrentScene();
    EXPECT_FALSE(isFileChooserOpen());
}

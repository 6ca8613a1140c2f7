// The stage window on a real X server: size, colour, icon, and the window
// geometry kept in the settings.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/Stage.h"
#include "state/Settings.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <clutter/x11/clutter-x11.h>

namespace {

class StageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ensureUi()) << uiFailure();
        // Resetting the settings on both sides keeps geometry stored by one test out of the next.
        cSettings::instance()->reset();
        clutter_actor_show(stageActor());
        // Lets the loop run so the shown window is mapped before a test reads it.
        runMainLoopFor(50);
    }

    void TearDown() override
    {
        cSettings::instance()->reset();
        // Several tests hide the stage; it is shown again for whatever runs next.
        clutter_actor_show(stageActor());
    }

    // The first window table entry is the stage's window.
    static unsigned long window() { return windowTableEntry(0).window; }

    // Puts the window somewhere known, as the user would by dragging it.
    static void placeWindow(int x, int y)
    {
        Display* display = clutter_x11_get_default_display();
        XMoveWindow(display, window(), x, y);
        // XSync sends the move to the server and waits, so a later read sees the new place.
        XSync(display, False);
    }

    static void placement(int& x, int& y, bool& visible)
    {
        XSync(clutter_x11_get_default_display(), False);
        // An ASSERT in this helper returns only from the helper, not from the calling test.
        ASSERT_TRUE(readWindowPlacement(window(), x, y, visible));
    }
};

TEST_F(StageTest, StageIsABlack800By600WindowNamedMainWithTheIcon)
{
    EXPECT_STREQ(windowTableEntry(0).name, "main");
    ASSERT_NE(window(), 0u);
    EXPECT_EQ(clutter_actor_get_width(stageActor()), 800.0f);
    EXPECT_EQ(clutter_actor_get_height(stageActor()), 600.0f);
    ClutterColor colour = {};
    clutter_stage_get_color(stage(), &colour);
    EXPECT_EQ(colour.red, 0);
    EXPECT_EQ(colour.green, 0);
    EXPECT_EQ(colour.blue, 0);
    EXPECT_EQ(colour.alpha, 255);

    Display* display = clutter_x11_get_default_display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // 1L << 20 is only an upper bound, in 32-bit units, on how much of the property is read.
    ASSERT_EQ(XGetWindowProperty(display, window(), XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 20, False,
                                 XA_CARDINAL, &type, &format, &count, &remaining, &data),
              Success);
    ASSERT_NE(data, nullptr);
    // Xlib returns format-32 property data as an array of long, whatever long's size.
    const long* values = reinterpret_cast<const long*>(data);
    // Two icons, each a width and a height followed by its pixels: 2 + 2304 + 2 + 1024 = 3332
    // values.
    ASSERT_EQ(count, 2u + 48 * 48 + 2u + 32 * 32);
    EXPECT_EQ(values[0], 48);
    EXPECT_EQ(values[1], 48);
    EXPECT_EQ(values[2 + 48 * 48], 32);
    EXPECT_EQ(values[3 + 48 * 48], 32);
    // The middle of the large icon is opaque.
    EXPECT_EQ((static_cast<unsigned long>(values[2 + 24 * 48 + 24]) >> 24) & 0xFF, 0xFFu);
    XFree(data);
}

TEST_F(StageTest, RestoreWithoutStoredPositionLeavesTheWindowInPlace)
{
    struct {
        const char* name;
        bool storeX;
        bool storeY;
    } cases[] = {{"nothing stored", false, false}, {"only x stored", true, false}, {"only y stored", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cSettings::instance()->reset();
        placeWindow(40, 30);
        if (c.storeX) {
            cSettings::instance()->setInteger(u"window_main_pos_x", 300);
        }
        if (c.storeY) {
            cSettings::instance()->setInteger(u"window_main_pos_y", 200);
        }
        restoreWindowGeometry();
        int x = 0;
        int y = 0;
        bool visible = true;
        placement(x, y, visible);
        EXPECT_EQ(x, 40);
        EXPECT_EQ(y, 30);
        // Nothing stored about visibility: the window is hidden.
        EXPECT_FALSE(visible);
        // The restore hid the window; it is shown again before the next case.
        clutter_actor_show(stageActor());
    }
}

TEST_F(StageTest, SaveThenRestoreBringsTheWindowBack)
{
    placeWindow(120, 80);
    saveWindowGeometry();
    cSettings* settings = cSettings::instance();
    // -65535 as the default shows when a key is missing.
    EXPECT_EQ(settings->getInteger(u"window_main_pos_x", -65535), 120);
    EXPECT_EQ(settings->getInteger(u"window_main_pos_y", -65535), 80);
    EXPECT_EQ(settings->getInteger(u"window_main_size_x", -65535), 800);
    EXPECT_EQ(settings->getInteger(u"window_main_size_y", -65535), 600);
    EXPECT_EQ(settings->getString(u"window_main_maxi", u"absent"), u"false");
    EXPECT_EQ(settings->getString(u"window_main_visible", u"absent"), u"true");

    placeWindow(300, 250);
    // Hidden before the restore, so a visible result proves the restore showed the window from the
    // stored "true".
    clutter_actor_hide(stageActor());
    restoreWindowGeometry();
    int x = 0;
    int y = 0;
    bool visible = false;
    placement(x, y, visible);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 80);
    EXPECT_TRUE(visible);
}

// The user resizes the window as a window manager would carry it out; the
// stage follows, no smaller than the minimum the window asks for, and its
// size (and a window manager's maximising) is kept for the next start.
TEST_F(StageTest, TheWindowResizesAndItsSizeIsKeptForTheNextStart)
{
    Display* display = clutter_x11_get_default_display();
    // A resize travels through the X server and back as events, so the stage size is polled for up
    // to three seconds.
    const auto stageSizeBecomes = [](float width, float height) {
        return runMainLoopUntil(
            [&] {
                return clutter_actor_get_width(stageActor()) == width &&
                       clutter_actor_get_height(stageActor()) == height;
            },
            3000);
    };
    EXPECT_TRUE(clutter_stage_get_user_resizable(stage()));
    XSizeHints hints{};
    long supplied = 0;
    XSync(display, False);
    ASSERT_NE(XGetWMNormalHints(display, window(), &hints, &supplied), 0);
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, MinimumStageWidth);
    EXPECT_EQ(hints.min_height, MinimumStageHeight);
    EXPECT_FALSE((hints.flags & PMaxSize) && hints.max_width <= 800) << "a window of one size only";

    // Resizing the X window directly, as a window manager would on a user's drag.
    XResizeWindow(display, window(), 1000, 700);
    XSync(display, False);
    ASSERT_TRUE(stageSizeBecomes(1000, 700));
    rememberWindowSize();
    cSettings* settings = cSettings::instance();
    EXPECT_EQ(settings->getInteger(u"window_main_size_x", -65535), 1000);
    EXPECT_EQ(settings->getInteger(u"window_main_size_y", -65535), 700);
    EXPECT_EQ(settings->getString(u"window_main_maxi", u"absent"), u"false");

    // A window manager's mark of a maximised window is read and kept.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const unsigned long maximised[] = {XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                                       XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    // Setting _NET_WM_STATE ourselves plays the window manager marking the window maximised in
    // both directions.
    XChangeProperty(display, window(), state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(maximised), 2);
    XSync(display, False);
    EXPECT_TRUE(windowMaximised(window()));
    rememberWindowSize();
    EXPECT_EQ(settings->getString(u"window_main_maxi", u"absent"), u"true");
    XDeleteProperty(display, window(), state);
    XSync(display, False);
    EXPECT_FALSE(windowMaximised(window()));

    // The next start: the stored size comes back, a smaller one than the
    // minimum comes back as the minimum, and without one nothing changes.
    struct {
        int storedWidth, storedHeight;
        float width, height;
    } starts[] = {{1000, 700, 1000, 700}, {640, 480, 800, 600}, {-65535, -65535, 800, 600}};
    for (const auto& start : starts) {
        SCOPED_TRACE(::testing::Message() << start.storedWidth << "x" << start.storedHeight);
        // Each start begins from 800 by 600, so the expected size shows what the restore alone
        // did.
        clutter_actor_set_size(stageActor(), 800, 600);
        ASSERT_TRUE(stageSizeBecomes(800, 600));
        settings->reset();
        if (start.storedWidth != -65535) {
            settings->setInteger(u"window_main_size_x", start.storedWidth);
            settings->setInteger(u"window_main_size_y", start.storedHeight);
        }
        restoreWindowSize();
        EXPECT_TRUE(stageSizeBecomes(start.width, start.height));
    }

    // In full screen the windowed size stays as it was stored.
    settings->reset();
    setStageFullScreen(true);
    rememberWindowSize();
    // In full screen, rememberWindowSize stores no size, so after a reset the key stays absent.
    EXPECT_EQ(settings->getString(u"window_main_size_x", u"absent"), u"absent");
    setStageFullScreen(false);
    clutter_actor_set_size(stageActor(), 800, 600);
    EXPECT_TRUE(stageSizeBecomes(800, 600));
}

TEST_F(StageTest, RedrawStageRepaintsSoon)
{
    int paints = 0;
    const gulong handler =
        g_signal_connect_swapped(stage(), "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &paints);
    runMainLoopFor(100);
    // Paints already pending have run and are discarded, so only a paint after redrawStage counts.
    paints = 0;
    redrawStage();
    EXPECT_TRUE(runMainLoopUntil([&] { return paints > 0; }, 1000));
    // The handler holds a pointer to a local, so it is disconnected before the test returns.
    g_signal_handler_disconnect(stage(), handler);
}

} // namespace

/*
 * The update scene shows a background, caption, logo, turning busy icon and a block of problem
 * lines while the sources refresh; the new-database scene shows a bold message and a continue
 * button that, like Enter, requests the home scene. Each scene builds its actors in the
 * constructor, starts them hidden and set back or forward in depth in show(), then fades and moves
 * them into place. layOutForStage places the parts for a given stage size. hide() fades the group
 * out and the scene deletes itself when that fade ends. Only cNewDBScene connects stage handlers
 * (five, in show()), and its destructor disconnects them.
 */
#include "scenes/UpdateScenes.h"

#include <cmath>

#include "app/Keys.h"
#include "app/Stage.h"
#include "app/Words.h"
#include "scenes/IdleScene.h"

namespace {

const ClutterColor White = {255, 255, 255, 255};

// Together with BusyFramesPerSecond: 360 frames at 120 per second is one full turn every 3
// seconds, one degree per frame.
constexpr unsigned BusyFrames = 360;
constexpr unsigned BusyFramesPerSecond = 120;

// Hangs the logo from the top edge, centred: its centre at a third of its
// height.
void placeLogo(ClutterActor* logo, float stageWidth)
{
    // With the anchor at the centre, the position is where the centre goes: a 150-high logo has
    // its centre at y 50, so its top lies at -25, a sixth of it above the edge.
    clutter_actor_set_anchor_point_from_gravity(logo, CLUTTER_GRAVITY_CENTER);
    clutter_actor_set_position(logo, stageWidth / 2.0f, clutter_actor_get_height(logo) / 3.0f);
}

} // namespace

double busyIconAngle(int frame)
{
    // C++'s % keeps the sign of a negative frame, so 360 is added and the result taken again: -1
    // gives 359, 725 gives 5, and every result lies in 0..359.
    return static_cast<double>(((frame % 360) + 360) % 360);
}

// --- cUpdateScene ----------------------------------------------------------

cUpdateScene::cUpdateScene(ClutterActor* root)
    : cScene(root)
    , mBusyTimeline(std::make_unique<cTimeline>(BusyFrames, BusyFramesPerSecond))
    , mSceneTemplate(400, AlphaRampInc)
{
    mSceneGroup = clutter_actor_new();
    mCaption = newWordLabel("Monospace", u"update_caption", &White);
    mBackground = loadSkinTexture("update-bg.png", 800.0f, 600.0f);
    mLogo = loadSkinTexture("logo.png", 400.0f, 150.0f);
    mBusyIcon = loadSkinTexture("busy.png", 96.0f, 96.0f);
    mProblems = clutter_text_new_full("Sans 14px", "", &White);

    // The loop keeps the icon turning for as long as the timeline runs.
    mBusyTimeline->setLoop(true);
    mBusyTimeline->setFrameHandler([this](int frame) {
        // About the anchor point, which show() puts at the icon's centre.
        clutter_actor_set_rotation(mBusyIcon, CLUTTER_Z_AXIS, busyIconAngle(frame), 0.0f, 0.0f, 0.0f);
    });

    // Children are added bottom to top, so the background is drawn under everything else in the
    // group.
    clutter_actor_add_child(mSceneGroup, mBackground);
    clutter_actor_add_child(mSceneGroup, mCaption);
    clutter_actor_add_child(mSceneGroup, mLogo);
    clutter_actor_add_child(mSceneGroup, mBusyIcon);
    clutter_actor_add_child(mSceneGroup, mProblems);
    clutter_actor_add_child(mRoot, mSceneGroup);
    clutter_actor_show_all(mRoot);
}

cUpdateScene::~cUpdateScene()
{
    // The group's effects are stopped before the actors they act on are destroyed.
    stopEffects(mSceneGroup);
    clutter_actor_destroy(mBackground);
    clutter_actor_destroy(mCaption);
    clutter_actor_destroy(mLogo);
    clutter_actor_destroy(mBusyIcon);
    clutter_actor_destroy(mProblems);
    clutter_actor_destroy(mSceneGroup);
    mBusyTimeline.reset();
}

void cUpdateScene::show()
{
    const float sw = clutter_actor_get_width(mRoot);
    const float sh = clutter_actor_get_height(mRoot);
    setTitleWord(u"update_title");

    // The group starts 100 units back and transparent; the two effects at the end of show() bring
    // it to depth 0 and full opacity together.
    clutter_actor_set_z_position(mSceneGroup, -100.0f);
    clutter_actor_set_opacity(mSceneGroup, 0);

    // The anchor is set before layOutForStage, so the icon's centre goes to the stage's centre:
    // 400,300 on an 800 x 600 stage.
    clutter_actor_set_anchor_point_from_gravity(mBusyIcon, CLUTTER_GRAVITY_CENTER);
    layOutForStage(sw, sh);
    followStageSize();

    effectFade(mSceneTemplate, mSceneGroup, 255);
    effectDepth(mSceneTemplate, mSceneGroup, 0.0f);
    mBusyTimeline->start();
}

void cUpdateScene::layOutForStage(float sw, float sh)
{
    float x = 0.0f;
    float y = 0.0f;
    captionPosition(sw, sh, clutter_actor_get_width(mCaption), clutter_actor_get_height(mCaption), x, y);
    clutter_actor_set_position(mCaption, x, y);
    clutter_actor_set_position(mBusyIcon, sw / 2.0f, sh / 2.0f);
    placeLogo(mLogo, sw);
    // The text wraps at the stage width less 60 and is centred, rounded down to a whole pixel: 500
    // wide on 800 gives x 150. Its top is 64 below the middle, clear of the 96-high icon, which
    // ends 48 below it.
    wrapWithin(mProblems, sw - 60.0f);
    clutter_actor_set_position(mProblems, std::floor((sw - clutter_actor_get_width(mProblems)) / 2.0f),
                               sh / 2.0f + 64.0f);
}

void cUpdateScene::showProblems(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        // Joins the lines with newlines and adds none at the end. While the text is still empty no
        // separator is added, so {"", "b"} gives "b", and no lines give an empty text.
        text += (text.empty() ? "" : "\n") + line;
    }
    clutter_text_set_text(CLUTTER_TEXT(mProblems), text.c_str());
    // Placed again because the new text changes the label's width, and with it the centring.
    layOutForStage(clutter_actor_get_width(mRoot), clutter_actor_get_height(mRoot));
}

void cUpdateScene::hide()
{
    beginLeaving();
    // The scene deletes itself when the fade ends, so nothing may use it after hide(); the depth
    // effect runs alongside the fade.
    effectFade(mSceneTemplate, mSceneGroup, 0, [this] { delete this; });
    effectDepth(mSceneTemplate, mSceneGroup, -100.0f);
}

// --- cNewDBScene -----------------------------------------------------------

cNewDBScene::cNewDBScene(ClutterActor* root) : cScene(root), mSceneTemplate(300, AlphaRampInc)
{
    mSceneGroup = clutter_actor_new();
    mMessage = clutter_text_new_full("Verdana 10", "", &White);
    // Markup has to be enabled for the <b> that setMessage() puts around the message.
    clutter_text_set_use_markup(CLUTTER_TEXT(mMessage), TRUE);
    setMessage();
    mBackground = loadSkinTexture("update-bg.png", 800.0f, 600.0f);
    mLogo = loadSkinTexture("logo.png", 400.0f, 150.0f);
    mContinueButton = loadLabelledButton("continue-button.png", u"button_continue");
    // Reactive, so the button can be the source that the stage handlers compare events against.
    clutter_actor_set_reactive(mContinueButton, TRUE);

    clutter_actor_add_child(mSceneGroup, mMessage);
    clutter_actor_add_child(mSceneGroup, mContinueButton);
    // Bottom to top: background, scene group, logo.
    clutter_actor_add_child(mRoot, mBackground);
    clutter_actor_add_child(mRoot, mSceneGroup);
    clutter_actor_add_child(mRoot, mLogo);
    clutter_actor_show_all(mRoot);
}

cNewDBScene::~cNewDBScene()
{
    for (gulong handler : mHandlers) {
        // g_signal_connect returns nonzero ids, so a slot that holds 0 was never connected.
        if (handler != 0) {
            g_signal_handler_disconnect(mRoot, handler);
        }
    }
    stopEffects(mSceneGroup);
    stopEffects(mBackground);
    stopEffects(mContinueButton);
    clutter_actor_destroy(mMessage);
    clutter_actor_destroy(mContinueButton);
    clutter_actor_destroy(mBackground);
    clutter_actor_destroy(mSceneGroup);
    clutter_actor_destroy(mLogo);
}

void cNewDBScene::show()
{
    const float sw = clutter_actor_get_width(mRoot);
    const float sh = clutter_actor_get_height(mRoot);
    setTitleWord(u"newdb_title");

    // The group starts 100 units in front and transparent, and the background at 1.5 times its
    // size; the effects then bring them to depth 0, full opacity and size 1, a zoom out.
    clutter_actor_set_z_position(mSceneGroup, 100.0f);
    clutter_actor_set_opacity(mSceneGroup, 0);
    clutter_actor_set_scale(mBackground, 1.5, 1.5);

    clutter_actor_set_anchor_point_from_gravity(mBackground, CLUTTER_GRAVITY_CENTER);
    // With a centred anchor, positioning at half the background's own size keeps its top-left at
    // the stage corner while it scales about its centre.
    clutter_actor_set_position(mBackground, clutter_actor_get_width(mBackground) / 2.0f,
                               clutter_actor_get_height(mBackground) / 2.0f);
    layOutForStage(sw, sh);
    followStageSize();

    effectFade(mSceneTemplate, mSceneGroup, 255);
    effectDepth(mSceneTemplate, mSceneGroup, 0.0f);
    effectScale(mSceneTemplate, mBackground, 1.0, 1.0);

    mHandlers[0] = g_signal_connect(mRoot, "enter-event", G_CALLBACK(onCrossing), this);
    mHandlers[1] = g_signal_connect(mRoot, "leave-event", G_CALLBACK(onCrossing), this);
    mHandlers[2] = g_signal_connect(mRoot, "button-press-event", G_CALLBACK(onButtonPress), this);
    mHandlers[3] = g_signal_connect(mRoot, "key-release-event", G_CALLBACK(onKeyRelease), this);
    mHandlers[4] = g_signal_connect(mRoot, "key-press-event", G_CALLBACK(onKeyPress), this);
}

void cNewDBScene::setMessage()
{
    clutter_text_set_markup(CLUTTER_TEXT(mMessage), ("<b>" + shownMarkup(u"newdb_message") + "</b>").c_str());
}

void cNewDBScene::wordsChanged()
{
    setMessage();
    cScene::wordsChanged();
}

void cNewDBScene::layOutForStage(float sw, float sh)
{
    clutter_actor_set_position(mMessage, (sw - clutter_actor_get_width(mMessage)) / 2.0f,
                               (sh - clutter_actor_get_height(mMessage)) / 2.0f);
    placeLogo(mLogo, sw);
    // The button's height on the stage is fixed at 500 whatever the stage's height.
    clutter_actor_set_position(mContinueButton, (sw - clutter_actor_get_width(mContinueButton)) / 2.0f, 500.0f);
}

void cNewDBScene::hide()
{
    beginLeaving();
    // Only the group fades; the background and logo stay in place until the destructor destroys
    // them.
    effectFade(mSceneTemplate, mSceneGroup, 0, [this] { delete this; });
}

// The stage's handlers act only on events whose source is the continue
// button:
//
//   event          action            consumed
//   enter / leave  depth 10 / 0      yes
//   button press   home scene        no
//
// and a button press from any source once the scene is leaving: nothing,
// consumed. Keys come from the stage:
//
//   key Enter      home scene, on its first press (not a repeat)   yes
//   key, leaving   nothing (the scene that follows takes it)       no
//   other keys     nothing                                         no
//   key release    nothing                                         no

gboolean cNewDBScene::onCrossing(ClutterActor*, ClutterEvent* event, gpointer data)
{
    auto* self = static_cast<cNewDBScene*>(data);
    if (clutter_event_get_source(event) != self->mContinueButton) {
        return FALSE;
    }
    effectDepth(self->mSceneTemplate, self->mContinueButton, clutter_event_type(event) == CLUTTER_ENTER ? 10.0f : 0.0f);
    return TRUE;
}

gboolean cNewDBScene::onButtonPress(ClutterActor*, ClutterEvent* event, gpointer data)
{
    auto* self = static_cast<cNewDBScene*>(data);
    // The type is checked again, and anything that is not a press passes through unconsumed.
    if (clutter_event_type(event) != CLUTTER_BUTTON_PRESS) {
        return FALSE;
    }
    if (self->isLeaving()) {
        // Once the scene is leaving, presses are consumed so that a second home request cannot
        // follow.
        return TRUE;
    }
    if (clutter_event_get_source(event) == self->mContinueButton) {
        requestHomeScene();
    }
    // Even after a home request the press is not consumed, so it goes on to other handlers.
    return FALSE;
}

gboolean cNewDBScene::onKeyRelease(ClutterActor*, ClutterEvent*, gpointer)
{
    return FALSE; // keys act on their press
}

gboolean cNewDBScene::onKeyPress(ClutterActor*, ClutterEvent* event, gpointer data)
{
    auto* self = static_cast<cNewDBScene*>(data);
    if (self->isLeaving()) {
        return FALSE;
    }
    const sKeyPress key = readKey(event);
    if (key.key != eKey::Enter) {
        return FALSE;
    }
    // A repeated Enter is consumed but requests nothing, so holding the key asks for the home
    // scene only once.
    if (!key.repeated) {
        requestHomeScene();
    }
    return TRUE;
}

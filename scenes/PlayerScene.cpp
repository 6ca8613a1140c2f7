#include "scenes/PlayerScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "app/Keys.h"
#include "app/MainLoop.h"
#include "app/PaintGate.h"
#include "app/Reflection.h"
#include "app/ScreenAwake.h"
#include "app/Stage.h"
#include "app/Words.h"
#include "catalogue/PlayerDatabase.h"
#include "kestrel/Exception.h"
#include "kestrel/Unicode.h"
#include "playback/AudioTracks.h"
#include "playback/CatchUpAddress.h"
#include "playback/Playback.h"
#include "playback/PlayerManager.h"
#include "playback/Zapping.h"
#include "scenes/ChannelMarks.h"
#include "scenes/FailureText.h"
#include "scenes/GuideLines.h"
#include "scenes/GuideScene.h"
#include "scenes/IdleScene.h"
#include "scenes/NumberEntry.h"
#include "state/ChannelMemory.h"
#include "state/Language.h"
#include "state/Settings.h"
#include "widgets/ScalerWidget.h"
#include "widgets/VolumeWidget.h"

namespace {

const ClutterColor White = {255, 255, 255, 255};

constexpr unsigned BusyFrames = 360;
constexpr unsigned BusyFramesPerSecond = 120;
constexpr unsigned ControlsFrames = 10;
constexpr unsigned ControlsFramesPerSecond = 30;
constexpr unsigned ShortMilliseconds = 300;
constexpr unsigned LongMilliseconds = 600;

constexpr int VideoReflectionHeight = -50;
constexpr guint8 VideoReflectionOpacity = 64;
constexpr float InitialVideoSize = 256.0f;
constexpr float ButtonSize = 48.0f;
// The still card of a stream without video: the channel's name, large,
// wrapped within the stage's width less this margin on each side.
const char* const StillCardFont = "Monospace Bold 32";
constexpr int StillCardMargin = 40;
// The logo over the still card: its side, and the gap to the name.
constexpr float StillLogoSize = 96.0f;
constexpr float StillLogoGap = 16.0f;
// The name label keeps clear of the buttons beside it (centred 78 from
// each edge, ButtonSize wide).
constexpr int NameMargin = 78 + static_cast<int>(ButtonSize) / 2 + 8;
// The channel's choice of fit in the settings (state/ChannelMemory.h).
const char16_t* const PictureFitChoice = u"picture";

// The playing channel's address: its playlist's, or without a player the
// catalogue's current one.
std::u16string currentChannelAddress()
{
    if (cVideoPlayer* player = cPlayerManager::instance()->currentPlayer()) {
        return player->getPlayList()->getUrl();
    }
    return cPlayerDatabase::instance()->currentAddress();
}

// The playing channel's name in UTF-8: the name the current player's
// playlist was made with. The catalogue's current channel may have changed
// since the play was asked for (an ASX playlist is fetched meanwhile); it
// is used only without a player. A name that cannot be converted leaves
// the label and the title empty rather than ending the program.
std::string currentChannelName()
{
    try {
        if (cVideoPlayer* player = cPlayerManager::instance()->currentPlayer()) {
            return kestrel::toUtf8(player->getPlayList()->getName());
        }
        return kestrel::toUtf8(cPlayerDatabase::instance()->currentName());
    } catch (const kestrel::cException&) {
        return std::string();
    }
}

} // namespace

// --- cPlayerScene ------------------------------------------------------------

cPlayerScene::cPlayerScene(ClutterActor* root) : cScene(root)
{
    mVideoGroup = clutter_actor_new();
    mControlsGroup = clutter_actor_new();
    mNameLabel = clutter_text_new_full("Monospace", currentChannelName().c_str(), &White);
    mBackground = loadSkinTexture("player-bg.png", 800.0f, 600.0f);
    mBusyIcon = loadSkinTexture("busy.png", 96.0f, 96.0f);
    mBackButton = loadLabelledButton("back-button.png", u"button_back");
    mFullScreenButton = loadSkinTexture("fullscreen.png", ButtonSize, ButtonSize);
    mAddToFavouritesButton = loadSkinTexture("add2fav.png", ButtonSize, ButtonSize);
    // In the controls' style: white, the guide lines' font; codec names
    // come from the stream and are never read as markup.
    mFactsLabel = clutter_text_new_full(cNowNextLines::Font, "", &White);
    clutter_text_set_use_markup(CLUTTER_TEXT(mFactsLabel), FALSE);

    mBusyTimeline = std::make_unique<cTimeline>(BusyFrames, BusyFramesPerSecond);
    mBusyTimeline->setLoop(true);
    mBusyTimeline->setFrameHandler([this](int frame) {
        // One turn every 3 seconds about the icon's centre (its anchor).
        clutter_actor_set_rotation(mBusyIcon, CLUTTER_Z_AXIS, frame, 0.0f, 0.0f, 0.0f);
    });
    mControlsTimeline = std::make_unique<cTimeline>(ControlsFrames, ControlsFramesPerSecond);
    mControlsTimeline->setFrameHandler([this](int frame) { controlsFrame(frame); });
    mControlsTimeline->setCompletedHandler([this] { controlsCompleted(); });
    mShortTemplate = std::make_unique<cEffectTemplate>(ShortMilliseconds, AlphaRampInc);
    mLongTemplate = std::make_unique<cEffectTemplate>(LongMilliseconds, AlphaRampInc);

    mVideoTexture = loadSkinTexture("empty.png", InitialVideoSize, InitialVideoSize);
    clutter_actor_set_position(mVideoTexture, 0.0f, 0.0f);
    clutter_actor_set_size(mVideoTexture, InitialVideoSize, InitialVideoSize);
    // Frames arrive bottom row first and are shown turned about x: the
    // negative height makes the reflection mirror the picture as seen.
    mReflection = lumivex_texture_reflection_new(CLUTTER_TEXTURE(mVideoTexture));
    lumivex_texture_reflection_set_reflection_height(LUMIVEX_TEXTURE_REFLECTION(mReflection), VideoReflectionHeight);
    clutter_actor_set_size(mReflection, InitialVideoSize, InitialVideoSize);
    mSizeChangeHandler = g_signal_connect(mVideoTexture, "size-change", G_CALLBACK(onSizeChange), this);
    mStillCard = clutter_text_new_full(StillCardFont, currentChannelName().c_str(), &White);
    clutter_text_set_line_wrap(CLUTTER_TEXT(mStillCard), TRUE);
    // A name of one long word breaks where its characters do rather than
    // running off the card.
    clutter_text_set_line_wrap_mode(CLUTTER_TEXT(mStillCard), PANGO_WRAP_WORD_CHAR);
    clutter_text_set_line_alignment(CLUTTER_TEXT(mStillCard), PANGO_ALIGN_CENTER);
    // The channel's logo, when its list gives one, stands over its name.
    mStillLogo = newChannelLogoActor(kestrel::fromUtf8(currentChannelName()), StillLogoSize);
    clutter_actor_set_reactive(mBackButton, TRUE);
    clutter_actor_set_reactive(mFullScreenButton, TRUE);
    clutter_actor_set_reactive(mAddToFavouritesButton, TRUE);

    // The background is painted only around an opaque video, and not at all
    // while the video hides all of it: in software OpenGL every pixel
    // painted under the video costs as much as one in view.
    addCoverClip(mBackground, mVideoTexture, [this] { return mShowsFrames; });
    // The frames are opaque: at full opacity the video needs no blending.
    addOpaquePaint(CLUTTER_TEXTURE(mVideoTexture));
    // The layers by name, for whoever measures what each costs to paint.
    clutter_actor_set_name(mBackground, "player-background");
    clutter_actor_set_name(mVideoTexture, "player-video");
    clutter_actor_set_name(mReflection, "player-reflection");
    clutter_actor_set_name(mControlsGroup, "player-controls");

    // Bottom to top: background, video group, busy icon, controls group.
    clutter_actor_add_child(mRoot, mBackground);
    clutter_actor_add_child(mVideoGroup, mVideoTexture);
    clutter_actor_add_child(mVideoGroup, mReflection);
    clutter_actor_add_child(mVideoGroup, mStillCard);
    if (mStillLogo != nullptr) {
        clutter_actor_add_child(mVideoGroup, mStillLogo);
        clutter_actor_hide(mStillLogo);
    }
    clutter_actor_add_child(mRoot, mVideoGroup);
    clutter_actor_add_child(mRoot, mBusyIcon);
    clutter_actor_add_child(mControlsGroup, mBackButton);
    clutter_actor_add_child(mControlsGroup, mFullScreenButton);
    clutter_actor_add_child(mControlsGroup, mAddToFavouritesButton);
    clutter_actor_add_child(mControlsGroup, mNameLabel);
    mNowNext = std::make_unique<cNowNextLines>(
        mControlsGroup,
        [] {
            return cNowNextLines::sChannel{currentChannelAddress(), kestrel::fromUtf8(currentChannelName())};
        },
        [this] { placeUnderName(); });

    const int sw = stageWidth();
    const int sh = stageHeight();
    mVolumeKnob = std::make_unique<cVolumeWidget>(this, mControlsGroup, sw - 126, sh - 130, 96, 96);
    mVolumeKnob->setChangeSlot([this] { volumeChanged(); });
    // The change slot runs on this call: the player takes the stored volume
    // at once.
    mVolumeKnob->setValue(cSettings::instance()->getInteger(u"volume", 100));
    mVolumeKnob->setMuted(cSettings::instance()->getBoolean(u"muted", false));

    mZoomSlider = std::make_unique<cScalerWidget>(this, mControlsGroup, (sw - 256) / 2, sh - 90, 256, 32);
    mZoomSlider->setChangeSlot([this] { zoomChanged(); });

    clutter_actor_add_child(mRoot, mControlsGroup);
    mZapCaption = std::make_unique<cZapCaption>(mRoot);
    clutter_actor_add_child(mRoot, mFactsLabel);
    clutter_actor_hide(mFactsLabel);
    mNumberEntry = std::make_unique<cNumberEntry>(mRoot, [](int number) { return zapToNumber(number); });
    // This scene's own actors only: a scene still fading out on the same
    // stage keeps what it has hidden.
    for (ClutterActor* actor : {mBackground, mVideoGroup, mVideoTexture, mReflection, mBusyIcon, mBackButton,
                                mFullScreenButton, mAddToFavouritesButton, mNameLabel}) {
        clutter_actor_show(actor);
    }
    clutter_actor_set_opacity(mControlsGroup, 255);
    clutter_actor_hide(mControlsGroup);
    clutter_actor_hide(mStillCard);

    // After watching, the home carousel opens on the most recent channel.
    resetRememberedIdleFocus();
    // A scene that follows another in full screen (the next channel) stays
    // there; its way back restores the geometry saved on the way in.
    mFullScreen = stageFullScreenRequested();
    const int32_t fit = readChannelChoice(currentChannelAddress(), PictureFitChoice, 0);
    if (fit >= static_cast<int32_t>(ePictureFit::Fit) && fit <= static_cast<int32_t>(ePictureFit::Original)) {
        mPictureFit = static_cast<ePictureFit>(fit);
    }
}

cPlayerScene::~cPlayerScene()
{
    if (pendingHideTimer() != 0) {
        g_source_remove(mHideTimer);
    }
    if (mFactsTimer != 0) {
        g_source_remove(mFactsTimer);
    }
    g_signal_handler_disconnect(mVideoTexture, mSizeChangeHandler);
    for (gulong handler : mStageHandlers) {
        if (handler != 0) {
            g_signal_handler_disconnect(mRoot, handler);
        }
    }
    if (mAllocationHandler != 0) {
        g_signal_handler_disconnect(mRoot, mAllocationHandler);
    }
    mVolumeKnob.reset();
    mZoomSlider.reset();
    mNumberEntry.reset();

    // Running effects would call back into a scene that is gone; they stop
    // where they stand.
    for (ClutterActor* actor :
         {mVideoTexture, mReflection, mStillCard, mVideoGroup, mBusyIcon, mBackground, mBackButton, mFullScreenButton,
          mAddToFavouritesButton, mNameLabel, mNowNext->nowLabel(), mNowNext->nextLabel(), mControlsGroup,
          mZapCaption->actor(), mFactsLabel}) {
        stopEffects(actor);
    }
    mZapCaption.reset();
    clutter_actor_destroy(mFactsLabel);
    // Removed rather than destroyed: the player's frame callback may still
    // hold the video texture, and lets it go when the player is gone.
    clutter_actor_remove_child(mVideoGroup, mVideoTexture);
    clutter_actor_remove_child(mVideoGroup, mReflection);
    clutter_actor_remove_child(mVideoGroup, mStillCard);
    if (mStillLogo != nullptr) {
        clutter_actor_destroy(mStillLogo);
    }
    clutter_actor_remove_child(mRoot, mVideoGroup);
    clutter_actor_remove_child(mRoot, mBusyIcon);
    clutter_actor_remove_child(mRoot, mBackground);
    clutter_actor_remove_child(mControlsGroup, mBackButton);
    clutter_actor_remove_child(mControlsGroup, mFullScreenButton);
    clutter_actor_remove_child(mControlsGroup, mAddToFavouritesButton);
    clutter_actor_remove_child(mControlsGroup, mNameLabel);
    mNowNext.reset();
    clutter_actor_remove_child(mRoot, mControlsGroup);

    mShortTemplate.reset();
    mLongTemplate.reset();
    mBusyTimeline.reset();
    mControlsTimeline.reset();
}

int cPlayerScene::stageWidth() const
{
    return static_cast<int>(clutter_actor_get_width(mRoot));
}

int cPlayerScene::stageHeight() const
{
    return static_cast<int>(clutter_actor_get_height(mRoot));
}

guint cPlayerScene::pendingHideTimer() const
{
    if (mHideTimer == 0 || g_main_context_find_source_by_id(nullptr, mHideTimer) == nullptr) {
        return 0;
    }
    return mHideTimer;
}

void cPlayerScene::show()
{
    if (cVideoPlayer* player = cPlayerManager::instance()->currentPlayer()) {
        player->setTexture(CLUTTER_TEXTURE(mVideoTexture));
    }
    clutter_actor_set_scale(mBackground, 1.5, 1.5);
    clutter_stage_set_title(stage(), currentChannelName().c_str());

    clutter_actor_hide(mBusyIcon);
    mVolumeKnob->show();
    mZoomSlider->show();
    mNowNext->update();
    layout();

    effectScale(*mShortTemplate, mBackground, 1.0, 1.0);

    mStageHandlers[0] = g_signal_connect(mRoot, "enter-event", G_CALLBACK(onStageEvent<HandlerEnter>), this);
    mStageHandlers[1] = g_signal_connect(mRoot, "leave-event", G_CALLBACK(onStageEvent<HandlerLeave>), this);
    mStageHandlers[2] = g_signal_connect(mRoot, "button-press-event", G_CALLBACK(onStageEvent<HandlerButton>), this);
    mStageHandlers[3] = g_signal_connect(mRoot, "motion-event", G_CALLBACK(onStageEvent<HandlerMotion>), this);
    mStageHandlers[4] = g_signal_connect(mRoot, "key-release-event", G_CALLBACK(onStageEvent<HandlerButton>), this);
    mStageHandlers[5] = g_signal_connect(mRoot, "scroll-event", G_CALLBACK(onStageEvent<HandlerScroll>), this);
    mStageHandlers[6] = g_signal_connect(mRoot, "key-press-event", G_CALLBACK(onStageEvent<HandlerKey>), this);
    // Reached by a zap: the channel's name for a moment.
    if (isZapping()) {
        showZapCaption(currentChannelName(), ZapCaptionMilliseconds);
    }
    // A window manager carries out full screen after the request has
    // returned, by resizing the stage: lay out again for the new size.
    mAllocationHandler = g_signal_connect(mRoot, "allocation-changed", G_CALLBACK(onStageAllocation), this);
}

void cPlayerScene::hide()
{
    beginLeaving();
    // Only here, not when the scene is deleted: the next channel's scene
    // may already show pictures by then.
    keepScreenAwake(false);
    effectFade(*mShortTemplate, mVideoGroup, 0, [this] { delete this; });
}

void cPlayerScene::busyStart()
{
    // A fade still running from an earlier start or end must not finish
    // (and hide the icon) over this one.
    stopEffects(mBusyIcon);
    clutter_actor_set_z_position(mBusyIcon, 100.0f);
    clutter_actor_set_opacity(mBusyIcon, 0);
    clutter_actor_show(mBusyIcon);
    // The icon turns only while it can be seen: a timeline that runs for
    // the scene's whole life keeps the stage redrawing at its own rate,
    // and on a busy machine those redraws starve the frame uploads, which
    // run at a lower priority, so the video would freeze.
    if (!mBusyTimeline->isPlaying()) {
        mBusyTimeline->start();
    }
    effectFade(*mLongTemplate, mBusyIcon, 255);
    effectDepth(*mLongTemplate, mBusyIcon, 1.0f);
}

void cPlayerScene::busyEnd()
{
    stopEffects(mBusyIcon);
    clutter_actor_set_z_position(mBusyIcon, 1.0f);
    clutter_actor_set_opacity(mBusyIcon, 255);
    clutter_actor_show(mBusyIcon);
    effectFade(*mLongTemplate, mBusyIcon, 0, [this] {
        clutter_actor_hide(mBusyIcon);
        mBusyTimeline->stop();
    });
    effectDepth(*mLongTemplate, mBusyIcon, 100.0f);
}

void cPlayerScene::layout()
{
    const int sw = stageWidth();
    const int sh = stageHeight();
    mLaidOutWidth = sw;
    mLaidOutHeight = sh;

    clutter_actor_set_anchor_point(mBackground, sw / 2, sh / 2);
    clutter_actor_set_size(mBackground, sw, sh);
    clutter_actor_set_position(mBackground, sw / 2, sh / 2);

    clutter_actor_set_anchor_point(mBusyIcon, static_cast<int>(clutter_actor_get_width(mBusyIcon)) / 2,
                                   static_cast<int>(clutter_actor_get_height(mBusyIcon)) / 2);
    clutter_actor_set_position(mBusyIcon, sw / 2, sh / 2);

    // The name stands between the add-to-favourites and full-screen
    // buttons; a longer one ends in an ellipsis.
    fitLineWithin(mNameLabel, static_cast<float>(sw - 2 * NameMargin));
    clutter_actor_set_position(mNameLabel, (sw - static_cast<int>(clutter_actor_get_width(mNameLabel))) / 2, 50);
    placeUnderName();
    // Under the add-to-favourites button, clear of the name's line.
    clutter_actor_set_position(mFactsLabel, 20, 100);
    mNumberEntry->layOut(static_cast<float>(sw));
    clutter_actor_set_position(mBackButton, 30, sh - 100);

    clutter_actor_set_anchor_point(mFullScreenButton, ButtonSize / 2, ButtonSize / 2);
    clutter_actor_set_size(mFullScreenButton, ButtonSize, ButtonSize);
    clutter_actor_set_position(mFullScreenButton, sw - 78, 64);
    clutter_actor_set_anchor_point(mAddToFavouritesButton, ButtonSize / 2, ButtonSize / 2);
    clutter_actor_set_size(mAddToFavouritesButton, ButtonSize, ButtonSize);
    clutter_actor_set_position(mAddToFavouritesButton, 78, 64);

    mVolumeKnob->setPosition(sw - 126, sh - 130);
    mZoomSlider->setPosition((sw - 256) / 2, sh - 90);

    const sVideoSize video = playerLayoutVideoSize(sw, sh, mFrameWidth, mFrameHeight, mFullScreen, mPictureFit);
    placeVideo(sw, sh, video.width, video.height);
    placeStillCard(sw, sh);
    if (mFullScreen) {
        effectDepth(*mShortTemplate, mVideoTexture, 0.0f);
        effectDepth(*mShortTemplate, mReflection, 0.0f);
        mZoomSlider->hide();
    } else {
        zoomChanged();
        mZoomSlider->show();
    }
}

void cPlayerScene::placeVideo(int sw, int sh, int width, int height)
{
    clutter_actor_set_anchor_point(mVideoTexture, width / 2, height / 2);
    clutter_actor_set_size(mVideoTexture, width, height);
    clutter_actor_set_position(mVideoTexture, sw / 2, sh / 2);
    int x = 0;
    int y = 0;
    playerReflectionPosition(sw, sh, width, height, x, y);
    clutter_actor_set_size(mReflection, width, height);
    clutter_actor_set_position(mReflection, x, y);
}

void cPlayerScene::placeStillCard(int sw, int sh)
{
    clutter_actor_set_width(mStillCard, static_cast<float>(std::max(sw - 2 * StillCardMargin, 1)));
    const int height = static_cast<int>(clutter_actor_get_height(mStillCard));
    clutter_actor_set_position(mStillCard, StillCardMargin, (sh - height) / 2);
    if (mStillLogo != nullptr) {
        clutter_actor_set_position(mStillLogo, (sw - StillLogoSize) / 2.0f,
                                   (sh - height) / 2.0f - StillLogoSize - StillLogoGap);
    }
}

void cPlayerScene::streamParts(bool video, bool)
{
    mShowsStillCard = !video;
    if (mShowsStillCard) {
        // The empty texture (or the last frame of an earlier entry) would
        // stand where no picture comes.
        clutter_actor_hide(mVideoTexture);
        clutter_actor_hide(mReflection);
        placeStillCard(stageWidth(), stageHeight());
        clutter_actor_show(mStillCard);
        if (mStillLogo != nullptr) {
            clutter_actor_show(mStillLogo);
        }
    } else {
        clutter_actor_hide(mStillCard);
        if (mStillLogo != nullptr) {
            clutter_actor_hide(mStillLogo);
        }
        clutter_actor_show(mVideoTexture);
        clutter_actor_show(mReflection);
    }
}

void cPlayerScene::onSizeChange(ClutterTexture*, gint width, gint height, gpointer self)
{
    runGuarded([&] { static_cast<cPlayerScene*>(self)->sizeChanged(width, height); });
}

void cPlayerScene::sizeChanged(int width, int height)
{
    mFrameWidth = width;
    mFrameHeight = height;
    mShowsFrames = true;
    // Pictures show: the screen stays awake until the scene goes.
    if (!isLeaving()) {
        keepScreenAwake(true);
    }
    const int sw = stageWidth();
    const int sh = stageHeight();
    const sVideoSize video = playerSizeChangeVideoSize(sw, sh, mFrameWidth, mFrameHeight, mFullScreen, mPictureFit);
    placeVideo(sw, sh, video.width, video.height);
    // The frames arrive bottom row first: half a turn about x about the
    // texture's centre (its anchor point) shows them upright.
    clutter_actor_set_rotation(mVideoTexture, CLUTTER_X_AXIS, 180.0, 0.0f, 0.0f, 0.0f);
    clutter_actor_set_opacity(mVideoTexture, 255);
    clutter_actor_set_opacity(mReflection, VideoReflectionOpacity);
}

void cPlayerScene::onStageAllocation(ClutterActor*, ClutterActorBox* box, ClutterAllocationFlags, gpointer self)
{
    auto* scene = static_cast<cPlayerScene*>(self);
    const int width = static_cast<int>(box->x2 - box->x1);
    const int height = static_cast<int>(box->y2 - box->y1);
    if (width != scene->mLaidOutWidth || height != scene->mLaidOutHeight) {
        runGuarded([scene] { scene->layout(); });
    }
}

void cPlayerScene::zoomChanged()
{
    const float depth = static_cast<float>(playerZoomDepth(mZoomSlider->getValue()));
    effectDepth(*mShortTemplate, mVideoTexture, depth);
    effectDepth(*mShortTemplate, mReflection, depth);
}

void cPlayerScene::volumeChanged()
{
    cVideoPlayer* player = cPlayerManager::instance()->currentPlayer();
    if (player == nullptr) {
        return;
    }
    // The player clamps, applies and stores it; stored once more as the
    // player has it.
    player->setVolume(mVolumeKnob->getValue());
    cSettings::instance()->setInteger(u"volume", player->getVolume());
}

// --- the controls ------------------------------------------------------------

void cPlayerScene::showControls(bool show)
{
    // Motion during a fade neither reverses it nor restarts the timeout.
    if (mControlsTimeline->isPlaying()) {
        return;
    }
    if (show && !mControlsVisible) {
        mControlsVisible = true;
        mControlsTimeline->start();
        startHideTimer();
    } else if (show) {
        if (mHideTimer != 0) {
            if (pendingHideTimer() != 0) {
                g_source_remove(mHideTimer);
            }
            startHideTimer();
        }
    } else if (mControlsVisible) {
        mControlsVisible = false;
        mControlsTimeline->start();
    }
}

void cPlayerScene::startHideTimer()
{
    // The toolkit's timeout takes the toolkit lock around the handler, as
    // every main-loop callback that touches actors must.
    mHideTimer = clutter_threads_add_timeout_full(G_PRIORITY_DEFAULT, ControlsTimeoutMilliseconds, onHideTimer, this,
                                                  nullptr);
}

gboolean cPlayerScene::onHideTimer(gpointer self)
{
    runGuarded([self] { static_cast<cPlayerScene*>(self)->showControls(false); });
    return G_SOURCE_REMOVE;
}

void cPlayerScene::controlsFrame(int frame)
{
    // The toolkit's last frame comes at the timeline's end, which counts as
    // the last frame number whatever the rounding of the duration.
    if (clutter_timeline_get_progress(mControlsTimeline->timeline()) >= 1.0) {
        frame = static_cast<int>(mControlsTimeline->frameCount());
    }
    clutter_actor_show(mControlsGroup);
    for (ClutterActor* child : {mBackButton, mFullScreenButton, mAddToFavouritesButton, mNameLabel}) {
        clutter_actor_show(child);
    }
    mVolumeKnob->show();
    mZoomSlider->show();
    if (mFullScreen) {
        mZoomSlider->hide();
    }
    const sControlsOpacity opacity =
        playerControlsOpacity(frame, static_cast<int>(mControlsTimeline->frameCount()), mControlsVisible);
    clutter_actor_set_opacity(mControlsGroup, opacity.controls);
    clutter_actor_set_opacity(mVideoTexture, opacity.video);
    clutter_actor_set_opacity(mReflection, opacity.reflection);
}

void cPlayerScene::controlsCompleted()
{
    if (mControlsVisible) {
        return;
    }
    for (ClutterActor* child : {mBackButton, mFullScreenButton, mAddToFavouritesButton, mNameLabel}) {
        clutter_actor_hide(child);
    }
    mVolumeKnob->hide();
    mZoomSlider->hide();
    clutter_actor_hide(mControlsGroup);
}

// --- the stage handlers ------------------------------------------------------
//
//   handler  event            source                       action                  consumed
//   motion   pointer motion   any                          controls show           yes
//   motion   other            -                            nothing                 no
//   enter    pointer enters   back button                  depth 10                yes
//   enter    pointer enters   full screen / favourites     scale 1.3               yes
//   leave    pointer leaves   back button                  depth 0                 yes
//   leave    pointer leaves   full screen / favourites     scale 1.0               yes
//   enter,   -                none or any other actor      nothing                 no
//   leave
//   button   press            back button                  leave full screen,      yes
//                                                          home scene
//   button   double press     any but the back button      nothing (a double       yes
//            (2nd, 4th...)                                 click on the button
//            after a press                                 toggles once)
//            that toggled
//            through the
//            full-screen
//            button
//   button   press            full-screen button           toggle full screen      no
//   button   press            favourites button            add to favourites       no
//   button   double press     none or any other actor      toggle full screen      no
//            (2nd, 4th...)    (the picture)
//   button   press            none or any other actor      nothing                 no
//   button   press, leaving   any                          nothing                 yes
//   button   key release,     -                            nothing                 no
//            other
//   scroll   any              -                            nothing                 yes
//   key      Escape (first)   -                            leave full screen, or   yes
//                                                          when windowed as the
//                                                          back button
//   key      F, F11 (first)   -                            toggle full screen      yes
//   key      A (first)        -                            next picture fit        yes
//                                                          (fitted, filling,
//                                                          original size), kept
//                                                          for the channel,
//                                                          named for 2 s
//   key      I (first)        -                            stream facts shown      yes
//                                                          (read every second),
//                                                          or hidden
//   key      L (first)        -                            next audio track,       yes
//                                                          kept for the channel,
//                                                          named for 2 s
//   key      M (first)        -                            mute or unmute, the     yes
//                                                          knob dimmed when muted,
//                                                          controls show
//   key      Left, minus      -                            knob one step down,     yes
//                                                          controls show
//   key      Right, plus      -                            knob one step up,       yes
//                                                          controls show
//   key      G (first)        -                            programme guide of the  yes
//                                                          channel's list, the
//                                                          channel chosen; its
//                                                          Back plays it again
//   key      Up, Page Up      -                            previous channel of     yes
//                                                          the list (zapping)
//   key      Down, Page Down  -                            next channel of the     yes
//                                                          list (zapping)
//   key      any, leaving     -                            nothing (the scene      no
//                                                          that follows takes it)
//   key      other            -                            nothing                 no
//
// "first": the key acts on its first press only, not on the repeats of a
// key held down.

template <cPlayerScene::eStageHandler handler>
gboolean cPlayerScene::onStageEvent(ClutterActor*, ClutterEvent* event, gpointer self)
{
    bool consumed = false;
    runGuarded([&] { consumed = static_cast<cPlayerScene*>(self)->handleStageEvent(handler, event); });
    return consumed ? TRUE : FALSE;
}

bool cPlayerScene::handleStageEvent(eStageHandler handler, ClutterEvent* event)
{
    ClutterActor* source = clutter_event_get_source(event);
    const ClutterEventType type = clutter_event_type(event);
    const bool isButton = source != nullptr && (source == mFullScreenButton || source == mAddToFavouritesButton);

    switch (handler) {
    case HandlerMotion:
        if (type != CLUTTER_MOTION) {
            return false;
        }
        showControls(true);
        return true;

    case HandlerEnter:
    case HandlerLeave: {
        const bool enter = handler == HandlerEnter;
        if (source != nullptr && source == mBackButton) {
            effectDepth(*mShortTemplate, mBackButton, enter ? 10.0f : 0.0f);
            return true;
        }
        if (isButton) {
            const double scale = enter ? 1.3 : 1.0;
            effectScale(*mShortTemplate, source, scale, scale);
            return true;
        }
        return false;
    }

    case HandlerButton: {
        if (type != CLUTTER_BUTTON_PRESS) {
            return false;
        }
        if (isLeaving()) {
            return true;
        }
        if (source == nullptr) {
            return false;
        }
        if (source == mBackButton) {
            goBack();
            return true;
        }
        const guint clicks = clutter_event_get_click_count(event);
        // The second press of a double click whose first press toggled
        // through the full-screen button acts on nothing, wherever it
        // lands (the layout may have moved the button away from under
        // the pointer, and the picture there would toggle back).
        const bool secondOnButton = clicks >= 2 && mPressToggledByButton;
        mPressToggledByButton = false;
        if (source == mFullScreenButton) {
            if (!secondOnButton) {
                toggleFullScreen();
                mPressToggledByButton = true;
            }
        } else if (secondOnButton) {
            return true;
        } else if (source == mAddToFavouritesButton) {
            addToFavourites();
        } else if (clicks >= 2 && clicks % 2 == 0) {
            // The second press of a double click on the picture (the
            // knob and the slider take their presses before the stage);
            // the toolkit counts on through quick clicks, so each pair
            // toggles.
            toggleFullScreen();
        }
        return false;
    }

    case HandlerScroll:
        // Swallowed, smooth-scroll twins included: the scene has no use
        // for the wheel, and the widgets have had it before the stage.
        return true;

    case HandlerKey:
        return handleKey(event);
    }
    return false;
}

bool cPlayerScene::handleKey(ClutterEvent* event)
{
    if (isLeaving()) {
        return false;
    }
    const sKeyPress key = readKey(event);
    switch (key.key) {
    case eKey::Escape:
        if (!key.repeated) {
            if (mFullScreen) {
                toggleFullScreen();
            } else {
                goBack();
            }
        }
        return true;
    case eKey::F:
    case eKey::F11:
        if (!key.repeated) {
            toggleFullScreen();
        }
        return true;
    case eKey::M:
        if (!key.repeated) {
            toggleMute();
        }
        return true;
    case eKey::A:
        if (!key.repeated) {
            stepPictureFit();
        }
        return true;
    case eKey::I:
        if (!key.repeated) {
            toggleStreamFacts();
        }
        return true;
    case eKey::L:
        if (!key.repeated) {
            stepAudioTrack();
        }
        return true;
    case eKey::G:
        if (!key.repeated) {
            openGuide();
        }
        return true;
    case eKey::Left:
    case eKey::Minus:
        turnVolume(false);
        return true;
    case eKey::Right:
    case eKey::Plus:
        turnVolume(true);
        return true;
    case eKey::Home:
        if (!key.repeated) {
            playProgrammeFromStart();
        }
        return true;
    case eKey::Digit:
        if (!key.repeated) {
            mNumberEntry->addDigit(key.digit);
        }
        return true;
    case eKey::Enter:
        return !key.repeated && mNumberEntry->takeNow();
    case eKey::Up:
    case eKey::PageUp:
        zap(-1);
        return true;
    case eKey::Down:
    case eKey::PageDown:
        zap(1);
        return true;
    default:
        return false;
    }
}

void cPlayerScene::playProgrammeFromStart()
{
    // The channel's own address and its list's catch-up, not the address of
    // a past programme that may be playing now.
    cPlayerDatabase* database = cPlayerDatabase::instance();
    const std::u16string address = database->currentAddress();
    const int64_t now = currentUtc();
    const sGuideLines lines = guideLinesFor(address, kestrel::fromUtf8(currentChannelName()), now);
    std::optional<std::string> past;
    if (lines.nowStart != 0 && database->mode() != cPlayerDatabase::ModeDirect) {
        past = catchUpAddress(kestrel::toUtf8(address), database->catalogueCatchUp(address), lines.nowStart,
                              lines.nowStop, now);
    }
    if (!past) {
        showZapCaption(shownText(u"player_no_catch_up"), ZapCaptionMilliseconds);
        return;
    }
    // The channel plays again, this once from the programme's start.
    playInPlaceOfChannel(kestrel::fromUtf8(*past));
    postToMainLoop(PrioritySceneSwitch, [] { runPlayChannelProcedure(); });
}

bool cPlayerScene::zapToNumber(int number)
{
    const std::u16string name = cPlayerDatabase::instance()->channelWithNumber(number);
    if (name.empty()) {
        return false;
    }
    zapTo({u"*", u"*", name});
    return true;
}

void cPlayerScene::zap(int step)
{
    // The switch replaces this scene with the next channel's, which shows
    // the name; until it runs, further steps only move on in the list.
    zapBy(step);
}

void cPlayerScene::wordsChanged()
{
    if (isLeaving()) {
        return;
    }
    mNowNext->update();
    if (mFactsTimer != 0) {
        updateStreamFacts();
    }
    if (mShownFailure && zapCaptionShown()) {
        showZapFailure(*mShownFailure);
    }
    layout();
}

void cPlayerScene::showZapFailure(const sChannelFailure& failure)
{
    // Nothing more will come: no busy icon, no pictures to stay awake for.
    busyEnd();
    keepScreenAwake(false);
    sChannelFailure shown = failure;
    if (shown.channel.empty()) {
        try {
            shown.channel = kestrel::fromUtf8(currentChannelName());
        } catch (const kestrel::cException&) {
        }
    }
    showZapCaption(channelFailureText(shown), 0);
    mShownFailure = shown;
}

bool cPlayerScene::zapCaptionShown() const { return mZapCaption->shown(); }

void cPlayerScene::showZapCaption(const std::string& text, unsigned milliseconds)
{
    mShownFailure.reset();
    mZapCaption->show(text, milliseconds);
    placeZapCaption();
}

void cPlayerScene::placeZapCaption()
{
    // Centred, under the name label of the controls and the guide's lines
    // below it; a long name or reason wraps within the stage.
    mZapCaption->place(stageWidth(), std::max(100.0f, mNowNext->bottom() + 8.0f));
}

void cPlayerScene::placeUnderName()
{
    mNowNext->place(stageWidth(), clutter_actor_get_y(mNameLabel) + clutter_actor_get_height(mNameLabel));
    placeZapCaption();
}

void cPlayerScene::goBack()
{
    // The user stops zapping: a failure from here on leads home again.
    stopZapping();
    if (mFullScreen) {
        // Leaves full screen on the way out; the flag stays, the scene is
        // going away.
        setStageFullScreen(false);
        restoreWindowGeometry();
    }
    requestHomeScene();
}

void cPlayerScene::openGuide()
{
    stopZapping();
    if (mFullScreen) {
        setStageFullScreen(false);
        restoreWindowGeometry();
    }
    // The rows of the list the channel was chosen under; a favourite or a
    // stream opened directly shows the browser's.
    cPlayerDatabase* database = cPlayerDatabase::instance();
    sGuideOpening opening = guideOpeningFromBrowserState();
    if (database->mode() == cPlayerDatabase::ModeCatalogue) {
        opening.country = database->currentCountry();
        opening.type = database->currentType();
    }
    opening.chosen = database->currentName();
    opening.backToPlayer = true;
    openGuideScene(opening);
}

void cPlayerScene::toggleMute()
{
    cVideoPlayer* player = cPlayerManager::instance()->currentPlayer();
    if (player == nullptr) {
        return;
    }
    // The player applies and stores it; the knob shows it.
    player->setMuted(!player->isMuted());
    mVolumeKnob->setMuted(player->isMuted());
    showControls(true);
}

void cPlayerScene::stepPictureFit()
{
    mPictureFit = nextPictureFit(mPictureFit);
    writeChannelChoice(currentChannelAddress(), PictureFitChoice, static_cast<int32_t>(mPictureFit));
    layout();
    const char16_t* word = u"picture_fit";
    if (mPictureFit == ePictureFit::Fill) {
        word = u"picture_fill";
    } else if (mPictureFit == ePictureFit::Original) {
        word = u"picture_original";
    }
    showZapCaption(shownText(word), ZapCaptionMilliseconds);
}

void cPlayerScene::stepAudioTrack()
{
    cVideoPlayer* player = cPlayerManager::instance()->currentPlayer();
    const std::vector<sAudioTrack> tracks = player != nullptr ? player->audioTracks() : std::vector<sAudioTrack>();
    if (tracks.empty()) {
        return;
    }
    const int count = static_cast<int>(tracks.size());
    const int next = (std::max(player->audioTrack(), -1) + 1) % count;
    if (!player->selectAudioTrack(next)) {
        return;
    }
    writeChannelChoice(currentChannelAddress(), AudioTrackChoice, next);
    // The language in the interface's words where it has them.
    const auto languageName = [](const std::string& code) {
        const std::u16string word = languageWordOf(code);
        return word.empty() ? systemLanguageName(code) : shownText(word.c_str());
    };
    std::string name = audioTrackName(tracks[static_cast<size_t>(next)], languageName);
    if (name.empty()) {
        name = shownTextFilled(u"audio_track_number", {std::to_string(next + 1), std::to_string(count)});
    }
    showZapCaption(shownTextFilled(u"audio_track", {name}), ZapCaptionMilliseconds);
}

void cPlayerScene::toggleStreamFacts()
{
    if (mFactsTimer != 0) {
        g_source_remove(mFactsTimer);
        mFactsTimer = 0;
        clutter_actor_hide(mFactsLabel);
        return;
    }
    mFactsReadAt = 0;
    mFactsBitRate = -1;
    updateStreamFacts();
    clutter_actor_show(mFactsLabel);
    mFactsTimer = clutter_threads_add_timeout_full(G_PRIORITY_DEFAULT, FactsMilliseconds, onFactsTimer, this, nullptr);
}

gboolean cPlayerScene::onFactsTimer(gpointer self)
{
    runGuarded([self] { static_cast<cPlayerScene*>(self)->updateStreamFacts(); });
    return G_SOURCE_CONTINUE;
}

void cPlayerScene::updateStreamFacts()
{
    sStreamFacts facts;
    uint64_t dropped = 0;
    cVideoPlayer* player = cPlayerManager::instance()->currentPlayer();
    if (player != nullptr && player->streamFacts(facts)) {
        dropped = player->droppedFrames();
        const int64_t now = g_get_monotonic_time();
        if (mFactsReadAt != 0) {
            mFactsBitRate = playerMeasuredBitRate(mFactsBytes, facts.bytesReceived,
                                                  static_cast<double>(now - mFactsReadAt) / 1e6);
        }
        mFactsBytes = facts.bytesReceived;
        mFactsReadAt = now;
    }
    clutter_text_set_text(CLUTTER_TEXT(mFactsLabel), playerStreamFactsText(facts, mFactsBitRate, dropped).c_str());
}

void cPlayerScene::turnVolume(bool up)
{
    // The knob's change slot sets and stores the volume, as the wheel's
    // steps do.
    if (up) {
        mVolumeKnob->increase();
    } else {
        mVolumeKnob->decrease();
    }
    showControls(true);
}

void cPlayerScene::toggleFullScreen()
{
    if (!mFullScreen) {
        saveWindowGeometry();
        setStageFullScreen(true);
        mFullScreen = true;
        layout();
        spin(mFullScreenButton);
    } else {
        setStageFullScreen(false);
        mFullScreen = false;
        layout();
        restoreWindowGeometry();
    }
}

void cPlayerScene::addToFavourites()
{
    if (cVideoPlayer* player = cPlayerManager::instance()->currentPlayer()) {
        const cPlayList* playList = player->getPlayList();
        // Ignored by the database when the address is a favourite already.
        cPlayerDatabase::instance()->addFavourite(playList->getName(), playList->getDescription(), playList->getUrl(),
                                                  headersFromFields(playList->getRequestHeaders()));
    }
    spin(mAddToFavouritesButton);
}

void cPlayerScene::spin(ClutterActor* button)
{
    // A whole turn about y through the button's centre (its anchor point).
    effectRotate(*mShortTemplate, button, CLUTTER_Y_AXIS, 360.0, 0.0f, 0.0f, 0.0f, RotateClockwise);
}

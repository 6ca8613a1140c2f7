/*
 * Typed digits gather in mDigits and show on a label that stays hidden until first used, and one
 * timer serves both the pending take and the end of a "no channel" note. Each digit restarts that
 * timer. When it fires, onTimer takes the number if digits remain, and otherwise hides the note.
 * take clears the digits before calling mTake, so the timer it starts after a failed take later
 * finds them empty and hides the label.
 */
#include "scenes/NumberEntry.h"

#include <cstdlib>

#include "app/MainLoop.h"
#include "app/Words.h"

namespace {

const ClutterColor Shown = {255, 255, 255, 230};
const char* const NumberFont = "Sans Bold 40";
const float Margin = 30.0f;

} // namespace

cNumberEntry::cNumberEntry(ClutterActor* root, std::function<bool(int number)> take)
    : mLabel(clutter_text_new_full(NumberFont, "", &Shown)), mTake(std::move(take))
{
    clutter_text_set_use_markup(CLUTTER_TEXT(mLabel), FALSE);
    clutter_actor_add_child(root, mLabel);
    clutter_actor_hide(mLabel);
}

cNumberEntry::~cNumberEntry()
{
    stopTimer();
    clutter_actor_destroy(mLabel);
}

void cNumberEntry::addDigit(int digit)
{
    if (digit < 0 || digit > 9) {
        return;
    }
    // With MaxDigits 5, a sixth digit clears the five kept and begins a new number rather than
    // being dropped.
    if (mDigits.size() >= MaxDigits) {
        mDigits.clear();
    }
    mDigits += static_cast<char>('0' + digit);
    showText(mDigits);
    // Stopped first so that only one timeout is ever pending and mTimer names it.
    stopTimer();
    mTimer = clutter_threads_add_timeout_full(G_PRIORITY_DEFAULT, TakeMilliseconds, onTimer, this, nullptr);
}

bool cNumberEntry::takeNow()
{
    if (mDigits.empty()) {
        return false;
    }
    stopTimer();
    take();
    return true;
}

void cNumberEntry::layOut(float stageWidth)
{
    mStageWidth = stageWidth;
    // The label's right edge stays Margin from the stage's right, so a longer text grows
    // leftwards. The width is read after the text was set.
    clutter_actor_set_position(mLabel, stageWidth - Margin - clutter_actor_get_width(mLabel), Margin);
}

gboolean cNumberEntry::onTimer(gpointer self)
{
    auto* entry = static_cast<cNumberEntry*>(self);
    entry->mTimer = 0;
    runGuarded([entry] {
        if (entry->mDigits.empty()) {
            clutter_actor_hide(entry->mLabel); // the missing note's time is up
        } else {
            entry->take();
        }
    });
    return G_SOURCE_REMOVE;
}

void cNumberEntry::take()
{
    // atoi turns "007" into 7. All zeros give 0, which skips mTake and goes straight to the note.
    const int number = std::atoi(mDigits.c_str());
    mDigits.clear();
    // The call may end this scene (a zap replaces it): nothing of this
    // object is touched once it has said the channel was found.
    if (number > 0 && mTake(number)) {
        clutter_actor_hide(mLabel);
        return;
    }
    showText(shownTextFilled(u"player_no_channel_number", {std::to_string(number)}));
    mTimer = clutter_threads_add_timeout_full(G_PRIORITY_DEFAULT, MissingMilliseconds, onTimer, this, nullptr);
}

void cNumberEntry::stopTimer()
{
    if (mTimer != 0) {
        g_source_remove(mTimer);
        mTimer = 0;
    }
}

void cNumberEntry::showText(const std::string& text)
{
    clutter_text_set_text(CLUTTER_TEXT(mLabel), text.c_str());
    clutter_actor_show(mLabel);
    // mStageWidth stays 0 until the owner's first layOut, and until then the label is not placed.
    if (mStageWidth > 0) {
        layOut(mStageWidth);
    }
}

/*
 * Keeps one label and at most one pending hide time-out: show() removes any old time-out before it
 * starts a new one, and onTimer zeroes the handle as its source ends, so the destructor removes a
 * handle only while it is still pending.
 */
#include "scenes/ZapCaption.h"

#include "app/Words.h"

namespace {

const ClutterColor White = {255, 255, 255, 255};

} // namespace

cZapCaption::cZapCaption(ClutterActor* parent) : mLabel(clutter_text_new_full("Monospace Bold 20", "", &White))
{
    clutter_text_set_line_alignment(CLUTTER_TEXT(mLabel), PANGO_ALIGN_CENTER);
    clutter_actor_add_child(parent, mLabel);
    clutter_actor_hide(mLabel);
}

cZapCaption::~cZapCaption()
{
    if (mTimer != 0) {
        g_source_remove(mTimer);
    }
    clutter_actor_destroy(mLabel);
}

void cZapCaption::show(const std::string& text, unsigned milliseconds)
{
    if (mTimer != 0) {
        g_source_remove(mTimer);
        mTimer = 0;
    }
    // Markup is turned off on every show, so a name holding '<' or '&' appears as typed.
    clutter_text_set_use_markup(CLUTTER_TEXT(mLabel), FALSE);
    clutter_text_set_text(CLUTTER_TEXT(mLabel), text.c_str());
    clutter_actor_show(mLabel);
    if (milliseconds != 0) {
        mTimer = clutter_threads_add_timeout_full(G_PRIORITY_DEFAULT, milliseconds, onTimer, this, nullptr);
    }
}

bool cZapCaption::shown() const { return clutter_actor_is_visible(mLabel); }

void cZapCaption::place(int stageWidth, float y)
{
    wrapWithin(mLabel, static_cast<float>(stageWidth - 2 * Margin));
    const int width = static_cast<int>(clutter_actor_get_width(mLabel));
    // A stage 1280 wide and a caption 400 wide put its left edge at 440.
    clutter_actor_set_position(mLabel, (stageWidth - width) / 2, y);
}

gboolean cZapCaption::onTimer(gpointer self)
{
    auto* caption = static_cast<cZapCaption*>(self);
    caption->mTimer = 0;
    clutter_actor_hide(caption->mLabel);
    return G_SOURCE_REMOVE;
}

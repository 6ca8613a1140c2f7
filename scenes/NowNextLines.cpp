#include "scenes/NowNextLines.h"

#include <algorithm>
#include <utility>

#include "app/MainLoop.h"
#include "scenes/GuideLines.h"

namespace {

const ClutterColor White = {255, 255, 255, 255};

} // namespace

cNowNextLines::cNowNextLines(ClutterActor* parent, std::function<sChannel()> channel, std::function<void()> changed)
    : mChannel(std::move(channel))
    , mChanged(std::move(changed))
    , mNowLabel(clutter_text_new_full(Font, "", &White))
    , mNextLabel(clutter_text_new_full(Font, "", &White))
{
    for (ClutterActor* label : {mNowLabel, mNextLabel}) {
        // Titles come from outside: shown as they are, never as markup,
        // and cut with an ellipsis rather than running off the stage.
        clutter_text_set_use_markup(CLUTTER_TEXT(label), FALSE);
        clutter_text_set_ellipsize(CLUTTER_TEXT(label), PANGO_ELLIPSIZE_END);
        clutter_actor_add_child(parent, label);
    }
}

cNowNextLines::~cNowNextLines()
{
    if (mTimer != 0) {
        g_source_remove(mTimer);
    }
    clutter_actor_destroy(mNowLabel);
    clutter_actor_destroy(mNextLabel);
}

void cNowNextLines::update()
{
    if (mTimer != 0) {
        g_source_remove(mTimer);
        mTimer = 0;
    }
    const int64_t now = currentUtc();
    const sChannel channel = mChannel();
    const sGuideLines lines = guideLinesFor(channel.address, channel.name, now);
    const std::pair<ClutterActor*, const std::string*> labels[] = {{mNowLabel, &lines.now}, {mNextLabel, &lines.next}};
    for (const auto& [label, text] : labels) {
        clutter_text_set_text(CLUTTER_TEXT(label), text->c_str());
        if (text->empty()) {
            clutter_actor_hide(label);
        } else {
            clutter_actor_show(label);
        }
    }
    mChanged();
    // Without a change in sight the guide is looked at again now and then
    // (a new guide may have come meanwhile).
    int64_t wait = RecheckSeconds;
    if (lines.changesAt > now) {
        wait = std::min(lines.changesAt - now, RecheckSeconds);
    }
    mTimer =
        clutter_threads_add_timeout_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait * 1000), onTimer, this, nullptr);
}

gboolean cNowNextLines::onTimer(gpointer self)
{
    auto* lines = static_cast<cNowNextLines*>(self);
    lines->mTimer = 0;
    runGuarded([lines] { lines->update(); });
    return G_SOURCE_REMOVE;
}

void cNowNextLines::place(int stageWidth, float y)
{
    // Each as wide as its text within the stage less the margins.
    y += GapAbove;
    for (ClutterActor* label : {mNowLabel, mNextLabel}) {
        if (!clutter_actor_is_visible(label)) {
            continue;
        }
        clutter_actor_set_width(label, -1.0f); // its natural width first
        const float width =
            std::min(clutter_actor_get_width(label), static_cast<float>(std::max(stageWidth - 2 * Margin, 40)));
        clutter_actor_set_width(label, width);
        clutter_actor_set_position(label, (static_cast<float>(stageWidth) - width) / 2.0f, y);
        y += clutter_actor_get_height(label) + GapAbove;
    }
}

float cNowNextLines::bottom() const
{
    float bottom = 0.0f;
    for (ClutterActor* label : {mNowLabel, mNextLabel}) {
        if (clutter_actor_is_visible(label)) {
            bottom = std::max(bottom, clutter_actor_get_y(label) + clutter_actor_get_height(label));
        }
    }
    return bottom;
}

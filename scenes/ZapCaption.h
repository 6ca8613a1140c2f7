#pragma once
// The caption over the player's picture: the name of a channel reached by
// zapping, for two seconds, or why a channel does not play, until the next
// caption. Bold white, centred, wrapped within the stage's margins; the
// words (a channel's name, the media framework's reason) are shown as they
// are, never as markup. Main loop only.

#include <string>

#include "app/Toolkit.h"

class cZapCaption {
public:
    // Adds the caption, hidden, to the parent (above what is there).
    explicit cZapCaption(ClutterActor* parent);
    // Ends a pending time-out and destroys the caption.
    ~cZapCaption();
    cZapCaption(const cZapCaption&) = delete;
    cZapCaption& operator=(const cZapCaption&) = delete;

    // Shows the text, for the milliseconds given, or until the next show
    // when 0. Call place() after it, as the text's size has changed.
    void show(const std::string& text, unsigned milliseconds);
    bool shown() const;
    // Centred on a stage of the width, its top at y.
    void place(int stageWidth, float y);
    ClutterActor* actor() const { return mLabel; }

    // Free room on each side of the caption.
    static constexpr int Margin = 20;

private:
    static gboolean onTimer(gpointer self);

    ClutterActor* mLabel; // owned: destroyed with this
    guint mTimer = 0;     // the pending time-out; 0 when none
};

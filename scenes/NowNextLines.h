#pragma once
// The player's two lines of what the programme guide says is on: "Now:
// 20:00–21:00 Title" and "Next: ..." (scenes/GuideLines.h), centred under
// the channel's name, each cut with an ellipsis within the stage's margins;
// a line the guide has nothing for is hidden. The titles come from outside
// and are shown as they are, never as markup. While the channel plays the
// lines follow the programmes: they are read again when the programme now
// ends or the next starts, and at least every RecheckSeconds, so that a
// guide that lands meanwhile shows. Main loop only.

#include <cstdint>
#include <functional>
#include <string>

#include "app/Toolkit.h"

class cNowNextLines {
public:
    // The playing channel, asked at every reading of the guide.
    struct sChannel {
        std::u16string address;
        std::u16string name;
    };

    // Adds the two lines, empty, to the parent (above what is there).
    // `channel` tells which channel to read the guide for; `changed` runs
    // after every reading, the lines' words and sizes new, for the owner to
    // place them and what stands below them.
    cNowNextLines(ClutterActor* parent, std::function<sChannel()> channel, std::function<void()> changed);
    // Ends a pending reading and destroys the lines.
    ~cNowNextLines();
    cNowNextLines(const cNowNextLines&) = delete;
    cNowNextLines& operator=(const cNowNextLines&) = delete;

    // Reads the guide for the channel now (the scene shows, the language
    // has changed) and sets the time of the next reading.
    void update();
    // Centred on a stage of the width, the first shown line `GapAbove`
    // under y, the second as far under the first.
    void place(int stageWidth, float y);
    // The bottom of the lowest line shown; 0 when neither shows.
    float bottom() const;
    ClutterActor* nowLabel() const { return mNowLabel; }
    ClutterActor* nextLabel() const { return mNextLabel; }

    // The lines' font, smaller than the name above them.
    static constexpr const char* Font = "Monospace 11";
    // Free room on each side of a line.
    static constexpr int Margin = 140;
    // Between the name and the first line, and between the lines.
    static constexpr int GapAbove = 2;
    // A wait for the next reading never lasts longer than this (a clock
    // changed meanwhile would leave a far one wrong).
    static constexpr int64_t RecheckSeconds = 600;

private:
    static gboolean onTimer(gpointer self);

    std::function<sChannel()> mChannel;
    std::function<void()> mChanged;
    ClutterActor* mNowLabel;  // owned: destroyed with this
    ClutterActor* mNextLabel; // owned: under the line above
    guint mTimer = 0;         // the next reading; 0 when none
};

#pragma once
// Choosing a channel by its number while one plays, as on a television:
// the digits typed show large at the top right of the picture, and once no
// digit has come for a moment (or at Enter) the number is taken. A number
// no channel has says so in the same place for a moment. The player scene
// owns one and hands it its digit and Enter keys.
//
// Main loop only.

#include <functional>
#include <string>

#include "app/Toolkit.h"

class cNumberEntry {
public:
    // How long after the last digit the number is taken, and how long a
    // number no channel has is named.
    static constexpr unsigned TakeMilliseconds = 1500;
    static constexpr unsigned MissingMilliseconds = 2000;
    // Digits kept: no channel number is longer.
    static constexpr size_t MaxDigits = 5;

    // take(number) is called when a number is taken; it returns false when
    // no channel has it. The label goes on root, which must outlive this.
    cNumberEntry(ClutterActor* root, std::function<bool(int number)> take);
    ~cNumberEntry();
    cNumberEntry(const cNumberEntry&) = delete;
    cNumberEntry& operator=(const cNumberEntry&) = delete;

    // A digit typed: shown, and the wait for the next starts again. A digit
    // beyond MaxDigits starts a new number.
    void addDigit(int digit);
    // Takes the digits typed at once; false when there were none (Enter
    // then means what it means without them).
    bool takeNow();
    // Places the label at the top right of a stage this wide.
    void layOut(float stageWidth);

    // For tests.
    ClutterActor* label() const { return mLabel; }
    const std::string& digits() const { return mDigits; }

private:
    static gboolean onTimer(gpointer self);
    void take();
    void stopTimer();
    void showText(const std::string& text);

    ClutterActor* mLabel; // owned
    std::function<bool(int)> mTake;
    std::string mDigits;  // typed, not yet taken
    guint mTimer = 0;     // the pending take, or the end of the missing note; 0 when none
    float mStageWidth = 0;
};

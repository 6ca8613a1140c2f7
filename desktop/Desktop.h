#pragma once
// What the desktop already does, borrowed rather than drawn: its clipboard
// and selection (what Ctrl+C and a highlight in another program hold) and
// its own file chooser (the desktop portal's when one runs on the session
// bus, the widget toolkit's dialog otherwise). Both come from GTK, which
// keeps its own connection to the display beside the stage's; its answers
// reach the caller through the main loop's one door.
//
// Main loop only. Without a display GTK can use, nothing is pasted and no
// chooser opens (the calls say so); the rest of the program is unaffected.

#include <functional>
#include <string>

// Starts GTK on first use (without touching the process's locale). False
// when it cannot run here.
bool desktopAvailable();

// Reads the text the clipboard (or, for a middle click, the primary
// selection) holds, as UTF-8, and hands it to `done` on the main loop:
// empty when it holds no text. False, and `done` never runs, when the
// desktop is not available.
bool requestClipboardText(bool primarySelection, std::function<void(const std::string& text)> done);

// Puts text on the clipboard (and the primary selection), as another
// program copying it would (used by the tests, and by nothing else).
bool setClipboardText(const std::string& text);

struct sFileChooserWords {
    std::string title;  // the window's title
    std::string accept; // the button that takes the file
    std::string cancel;
};
// Opens the desktop's chooser for one local file; `chosen` runs on the
// main loop with its absolute path, or empty when the user cancelled.
// False when it cannot open (no desktop, or a chooser is already open).
bool chooseFile(const sFileChooserWords& words, std::function<void(const std::string& path)> chosen);
// True while a chooser opened by chooseFile is on screen.
bool isFileChooserOpen();
// Closes an open chooser as a cancel would (the scene that opened it goes).
void closeFileChooser();

namespace desktoptesting {
// Test-only: answers the open chooser as the user would by picking the
// file (accept) or cancelling (empty path). False when none is open.
bool answerFileChooser(const std::string& path);
} // namespace desktoptesting

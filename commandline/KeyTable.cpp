/*
 * Holds the keys each scene offers, in one table, and formats them for the help. sceneKeys builds
 * the table on its first call and returns the same static vector afterwards. keysHelpText walks
 * the table in order and word-wraps each scene's text under its name.
 */
#include "commandline/KeyTable.h"

#include <sstream>

const std::vector<sSceneKeys>& sceneKeys()
{
    // Each row's keys must repeat, word for word, every key its text names. The rows are in the
    // order the help prints them.
    static const std::vector<sSceneKeys> table = {
        {"home", "Home",
         "Left/Right turn the carousel, Enter plays the middle channel, C the channels, V the favourites, S your "
         "channels (lists, guides, server, language), G the programme guide",
         {"Left/Right", "Enter", "C", "V", "S", "G"}},
        {"your channels", "Your channels",
         "Enter adds what the field holds, Ctrl+V or Shift+Insert paste, Up/Down choose a source, Delete removes "
         "it, Escape empties the field or goes back",
         {"Enter", "Ctrl+V", "Shift+Insert", "Up/Down", "Delete", "Escape"}},
        {"channels", "Channels",
         "Up/Down choose in the list that has the keyboard, Tab the next list, Enter plays, Escape or Backspace go "
         "back, Ctrl+G the programme guide; typing searches",
         {"Up/Down", "Tab", "Enter", "Escape", "Backspace", "Ctrl+G"}},
        {"favorites", "Favorites", "Up/Down choose, Enter plays, Escape or Backspace go back; typing searches",
         {"Up/Down", "Enter", "Escape", "Backspace"}},
        {"programme guide", "Programme guide",
         "arrows choose a programme, Page Up/Page Down a screen of channels, Home back to now, Enter plays a "
         "programme on now (or a marked one that ended, from its start), Escape or Backspace go back",
         {"arrows", "Page Up/Page Down", "Home", "Enter", "Escape", "Backspace"}},
        {"playing", "Player",
         "Escape leaves full screen or goes back, F or F11 full screen (or double-click the picture), M mute, "
         "Left/Right or -/+ volume, Up/Down or Page Up/Page Down the previous/next channel of the list it came "
         "from, A the picture fitted, filling or at its own size, I the stream's facts (size, codecs, bit "
         "rate...), L the next audio track, G the programme guide, digits the channel of that number, Home the "
         "programme on now from its start (catch-up)",
         {"Escape", "F", "F11", "M", "Left/Right", "-/+", "Up/Down", "Page Up/Page Down", "A", "I", "L", "G",
          "digits", "Home"}},
        {"database updated", "Updating", "Enter continues", {"Enter"}},
    };
    return table;
}

std::string keysHelpText(size_t width)
{
    constexpr size_t Indent = 21; // where the texts start, under the longest scene name
    std::string out = "Keys:\n";
    for (const sSceneKeys& scene : sceneKeys()) {
        std::string line = "  " + std::string(scene.scene);
        // When the name plus two spaces fits within 21 columns, the name is padded out to column
        // 21; otherwise two spaces follow it. "  programme guide" is 17 long, so 4 spaces bring it
        // to 21.
        line += line.size() + 2 <= Indent ? std::string(Indent - line.size(), ' ') : std::string(2, ' ');
        bool first = true;
        std::istringstream words(scene.text);
        std::string word;
        while (words >> word) {
            // Words are joined by single spaces, and a word that would carry the line past width
            // starts a new line indented 21 columns. A scene's first word never wraps, and a
            // wrapped word longer than the room left still goes on one line, so such a line can
            // exceed width.
            if (!first && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line = std::string(Indent, ' ') + word;
            } else {
                line += (first ? "" : " ") + word;
            }
            first = false;
        }
        out += line + "\n";
    }
    return out;
}

#pragma once
// The keys of each scene as the user is told them, in one table: the
// "Keys:" part of `lumivex --help` is made from it, and a test holds the
// README's key column to it, so the two cannot drift. Each scene's handler
// keeps its own event table beside it (scenes/*.cpp), which names the same
// keys; a scene test presses every key of a row in its scene and expects
// the scene to take it. English only, as the help is.

#include <string>
#include <vector>

struct sSceneKeys {
    const char* scene;     // as the help names it: "home", "playing", ...
    const char* readmeRow; // the first cell of the scene's row in the README's table starts with this
    const char* text;      // what the keys do, one sentence without its full stop
    std::vector<const char*> keys; // every key the text names, as it is written there and in the README
};

// The scenes in the order the help lists them.
const std::vector<sSceneKeys>& sceneKeys();

// The "Keys:" part of the help: each scene's name, then its text wrapped
// to the width with the continuation lines indented under the text.
std::string keysHelpText(size_t width = 79);

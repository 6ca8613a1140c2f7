#pragma once
// How the scenes join the scene switching: their factories replace the
// shell's placeholders for their kinds, and the player scene becomes the
// one the play-channel procedure builds. The application calls it once at
// start-up, before the first scene request. Any thread.

void installScenes();

// Main loop: the sources are refreshed now when the home, browser or
// favourites scene is current (a list handed over by a later start);
// otherwise, as while a channel plays, at the next home scene.
void refreshWhenBrowsing();
// Main loop: true once, when a refresh waits for the home scene (which
// asks for it as it shows).
bool takePendingRefresh();

// Main loop: the update scene, when it is current, says which sources the
// refresh kept at their last good channels or failed, and why.
// True when it has anything to say.
bool showUpdateProblems();

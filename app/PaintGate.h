#pragma once
// Painting less without showing anything different. Every stage paint in
// software OpenGL costs in proportion to the pixels drawn, and an actor
// that lies wholly under an opaque one (the player's background under a
// video larger than the window) costs as much as one in plain view. A
// paint gate skips such an actor's paint while it cannot be seen; it is
// still laid out, picked and animated as before. A cover clip goes further
// for an actor partly under an opaque one (the background around a video
// smaller than the window): it paints only the stage pixels the cover
// leaves in view.
//
// Main loop only.

#include "app/Toolkit.h"

#include <functional>
#include <optional>
#include <vector>

// Skips `actor`'s paint whenever `hidden` returns true; asked on every
// paint of the actor. The gate goes with the actor.
void addPaintGate(ClutterActor* actor, std::function<bool()> hidden);

// True when `cover` hides every pixel of its stage: it is mapped, painted
// at full opacity (its paint opacity, which takes in its ancestors', is
// 255) and its allocation, as it lands on the stage after every transform,
// is an upright rectangle (turned by whole half turns at most) that holds
// the whole stage. Whether every pixel of its content is opaque is the
// caller's to know.
bool coversStage(ClutterActor* cover);

// A rectangle of whole stage pixels: x from left to right - 1, y from top
// to bottom - 1.
struct sStagePixels {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const sStagePixels& other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
};

// The stage pixels `cover` hides wholly, by the rule of coversStage (mapped,
// full paint opacity, an upright rectangle after every transform) but for
// any part of the stage: the pixels its allocation holds entirely, within
// the stage. None when it is not such a rectangle or hides no whole pixel.
std::optional<sStagePixels> coveredPixels(ClutterActor* cover);

// The parts of a stage of the size given that `covered` leaves in view: the
// band above it and the band below it as wide as the stage, then the parts
// left and right of it between those bands; empty parts are left out.
std::vector<sStagePixels> uncoveredParts(int stageWidth, int stageHeight, const sStagePixels& covered);

// Paints `actor` only where `cover` does not hide the stage, whenever
// `coverShows` returns true (whether every pixel of the cover's content is
// opaque is the caller's to know); otherwise it is painted as usual, as is
// an actor that is itself not an upright rectangle on the stage. Each part
// in view is painted through a clip rectangle of its own. Asked on every
// paint; the clip goes with the actor.
void addCoverClip(ClutterActor* actor, ClutterActor* cover, std::function<bool()> coverShows);

// Paints `texture`, whose every pixel the caller knows to be opaque (the
// video's frames), without blending while it is painted at full opacity:
// blending reads back every pixel under it, which software OpenGL pays for
// in full. Below full opacity it blends as usual. The effect goes with the
// texture.
void addOpaquePaint(ClutterTexture* texture);

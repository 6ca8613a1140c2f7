/*
 * Pure functions for the player's geometry and texts. The two video-size functions share
 * sharedVideoSize for every case but fitted full screen, where each has its own rule. The facts
 * text is built line by line through factsLine, and the controls' opacities are computed from the
 * fade's frame alone.
 */
#include "scenes/PlayerLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "app/Words.h"
#include "state/Language.h"

ePictureFit nextPictureFit(ePictureFit fit)
{
    // Cycles Fit, Fill, Original, then Fit again. The return after the switch covers Original and
    // any value outside the enum.
    switch (fit) {
    case ePictureFit::Fit:
        return ePictureFit::Fill;
    case ePictureFit::Fill:
        return ePictureFit::Original;
    case ePictureFit::Original:
        break;
    }
    return ePictureFit::Fit;
}

namespace {

// The frame scaled by the smaller (within) or the larger (cover) of the
// stage's ratios to it, rounded to whole pixels.
sVideoSize scaledToStage(int stageWidth, int stageHeight, int frameWidth, int frameHeight, bool cover)
{
    const double across = static_cast<double>(stageWidth) / frameWidth;
    const double down = static_cast<double>(stageHeight) / frameHeight;
    // Example: stage 800x600, frame 1920x1080. Across is about 0.417 and down about 0.556, so
    // within gives 800x450 and cover gives 1067x600.
    const double scale = cover ? std::max(across, down) : std::min(across, down);
    return {static_cast<int>(std::lround(frameWidth * scale)), static_cast<int>(std::lround(frameHeight * scale))};
}

// Fill and original, and the windowed fit, which the layout and a size
// change share; nullopt for the fitted full screen, where they differ.
std::optional<sVideoSize> sharedVideoSize(int stageWidth, int stageHeight, int frameWidth, int frameHeight,
                                          bool fullScreen, ePictureFit fit)
{
    // A frame size not known yet (zero or negative) also keeps the divisions in scaledToStage from
    // running. Full screen then takes the stage, and a window the values as given.
    if (frameWidth <= 0 || frameHeight <= 0) {
        return fullScreen ? sVideoSize{stageWidth, stageHeight} : sVideoSize{frameWidth, frameHeight};
    }
    switch (fit) {
    case ePictureFit::Original:
        return sVideoSize{frameWidth, frameHeight};
    case ePictureFit::Fill:
        return scaledToStage(stageWidth, stageHeight, frameWidth, frameHeight, true);
    case ePictureFit::Fit:
        break;
    }
    if (fullScreen) {
        // Fit in full screen is the only case returning nullopt.
        return std::nullopt;
    }
    // A picture that fits stays at its own size: scaling a small stream up
    // in a window only blurs it.
    if (frameWidth <= stageWidth && frameHeight <= stageHeight) {
        return sVideoSize{frameWidth, frameHeight};
    }
    return scaledToStage(stageWidth, stageHeight, frameWidth, frameHeight, false);
}

} // namespace

sVideoSize playerLayoutVideoSize(int stageWidth, int stageHeight, int frameWidth, int frameHeight, bool fullScreen,
                                 ePictureFit fit)
{
    if (const auto shared = sharedVideoSize(stageWidth, stageHeight, frameWidth, frameHeight, fullScreen, fit)) {
        return *shared;
    }
    // Example: stage 1920x1200, frame 1280x720. The ratio 0.5625 gives 1920x1080, with the height
    // truncated toward zero.
    if (frameWidth > frameHeight) {
        const float ratio = static_cast<float>(frameHeight) / static_cast<float>(frameWidth);
        return {stageWidth, static_cast<int>(static_cast<float>(stageWidth) * ratio)};
    }
    const float ratio = static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
    return {static_cast<int>(static_cast<float>(stageHeight) * ratio), stageHeight};
}

sVideoSize playerSizeChangeVideoSize(int stageWidth, int stageHeight, int frameWidth, int frameHeight,
                                     bool fullScreen, ePictureFit fit)
{
    if (const auto shared = sharedVideoSize(stageWidth, stageHeight, frameWidth, frameHeight, fullScreen, fit)) {
        return *shared;
    }
    // Chosen by the stage's shape, not the frame's. On a 1920x1200 stage a 1280x720 frame becomes
    // 2133x1200, wider than the stage, where the layout gave 1920x1080.
    if (stageHeight < stageWidth) {
        const float ratio = static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
        return {static_cast<int>(ratio * static_cast<float>(stageHeight)), stageHeight};
    }
    const float ratio = static_cast<float>(frameHeight) / static_cast<float>(frameWidth);
    return {stageWidth, static_cast<int>(static_cast<float>(stageWidth) * ratio)};
}

void playerReflectionPosition(int stageWidth, int stageHeight, int width, int height, int& x, int& y)
{
    x = (stageWidth - width) / 2;
    // Example: stage 800x600, video 400x300. Then x is 200 and y is 150 + 300 + 5 = 455, integer
    // division truncating.
    y = (stageHeight - height) / 2 + height + 5;
}

namespace {

// "%1"-free line of the facts: the name in the interface's language, then
// the value.
std::string factsLine(const char16_t* name, const std::string& value)
{
    return shownText(name) + ": " + value + "\n";
}

// A figure with up to two decimals, trailing zeros dropped ("25",
// "29.97", "2.5").
std::string shortNumber(double value)
{
    char text[32];
    // "%.2f" always writes a decimal point, so the stripping below stops there and never eats
    // integer zeros. Thus "25.00" becomes "25", "100.00" becomes "100" and "2.50" becomes "2.5".
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string shown = text;
    while (!shown.empty() && shown.back() == '0') {
        shown.pop_back();
    }
    if (!shown.empty() && shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

} // namespace

std::string playerStreamFactsText(const sStreamFacts& facts, double bitsPerSecond, uint64_t droppedFrames)
{
    const std::string none = shownText(u"facts_none");
    const std::string unknown = "\u2013"; // a figure not known (yet)
    std::string picture = none;
    // The picture line says "none" unless both sides are positive. The frame rate is added only
    // when positive.
    if (facts.width > 0 && facts.height > 0) {
        picture = std::to_string(facts.width) + "\u00d7" + std::to_string(facts.height);
        if (facts.framesPerSecond > 0) {
            picture += ", " + shortNumber(facts.framesPerSecond) + " fps";
        }
    }
    std::string text = factsLine(u"facts_picture", picture);
    text += factsLine(u"facts_video", facts.videoCodec.empty() ? none : facts.videoCodec);
    text += factsLine(u"facts_audio", facts.audioCodec.empty() ? none : facts.audioCodec);
    text += factsLine(u"facts_bitrate",
                      bitsPerSecond < 0 ? unknown : std::to_string(std::lround(bitsPerSecond / 1000.0)) + " kbit/s");
    std::string stream = facts.kind.empty() ? unknown : facts.kind;
    // The variant index is used only when it lies inside the list, and it is shown counted from 1:
    // index 0 of 3 reads "1" of "3".
    if (facts.variant >= 0 && static_cast<size_t>(facts.variant) < facts.variants.size()) {
        const sHlsVariant& variant = facts.variants[static_cast<size_t>(facts.variant)];
        stream += " (" + shownTextFilled(u"facts_variant", {std::to_string(facts.variant + 1),
                                                            std::to_string(facts.variants.size())});
        if (variant.width > 0 && variant.height > 0) {
            stream += ", " + std::to_string(variant.width) + "\u00d7" + std::to_string(variant.height);
        }
        if (variant.bandwidth > 0) {
            stream += ", " + std::to_string(std::lround(variant.bandwidth / 1000.0)) + " kbit/s";
        }
        stream += ")";
    }
    text += factsLine(u"facts_stream", stream);
    text += factsLine(u"facts_buffered", facts.bufferedSeconds < 0 ? unknown : shortNumber(facts.bufferedSeconds) + " s");
    // The last line has no trailing newline, unlike those made by factsLine.
    text += shownText(u"facts_dropped") + ": " + std::to_string(droppedFrames);
    return text;
}

double playerMeasuredBitRate(uint64_t bytesBefore, uint64_t bytesNow, double seconds)
{
    // Gives -1 when no time has passed or the byte count went backwards. Example: 125,000 bytes
    // over 1 s is 1,000,000 bits/s.
    if (seconds <= 0 || bytesNow < bytesBefore) {
        return -1;
    }
    return static_cast<double>(bytesNow - bytesBefore) * 8.0 / seconds;
}

int playerZoomDepth(float value)
{
    // Truncates: 2.5 gives 250, and 0.999 gives 99.
    return static_cast<int>(static_cast<double>(value) * 100.0);
}

sControlsOpacity playerControlsOpacity(int frame, int frames, bool visible)
{
    // At least one frame keeps the division below from dividing by zero.
    frames = std::max(frames, 1);
    frame = std::clamp(frame, 0, frames);
    // Example with 10 frames: frame 5 gives c 127, video 192 and reflection 49, and frame 10 gives
    // 255, 128 and 33. Fading out inverts c, so frame 0 then has the controls at full opacity.
    auto c = static_cast<guint8>(frame * 255 / frames);
    if (!visible) {
        c = static_cast<guint8>(255 - c);
    }
    sControlsOpacity opacity;
    opacity.controls = c;
    opacity.video = static_cast<guint8>(255 - c / 2);
    opacity.reflection = static_cast<guint8>(64 - c / 8);
    return opacity;
}

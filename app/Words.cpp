/*
 * Turns interface text names into UTF-8 for labels, the stage title and skin buttons, and
 * re-applies them after a language change. Every label set here carries the name of its text as
 * object data (tagWord), so relayWords can walk the actor tree and show each one in the new
 * language. A button's word is a text actor found by its actor name and placed by
 * layOutButtonWord, which shrinks the font in half-pixel steps until the word fits. The title's
 * name and its shown text are kept in two globals so that relayWords can tell whether the title is
 * still one set here.
 */
#include "app/Words.h"

#include <algorithm>

#include "app/Scene.h"
#include "app/Stage.h"
#include "kestrel/Unicode.h"
#include "state/Language.h"

namespace {

const ClutterColor White = {255, 255, 255, 255};

// The face the button images drew their words in, then what stands in for
// it where it is not installed.
const char* const ButtonWordFamilies = "DejaVu Sans,Verdana,Sans";
constexpr double LetterSpacingPixels = 0.5;
constexpr double ShrinkStepPixels = 0.5;
constexpr double SmallestPixels = 1.0;
// The middle of the capitals lies this share of the font size above the
// baseline; a smaller word keeps that middle where the full-size word has
// it.
constexpr double CapitalMiddle = 0.3645;

// Marks the label among the button's children.
const char* const WordLabelName = "button-word";

// The interface text a label shows, kept on the label for relayWords.
const char* const WordKey = "lumivex-word";

void tagWord(ClutterActor* label, const char16_t* name)
{
    // The label owns the string: setting the key again frees the earlier copy through the destroy
    // function, and finalising the label frees the last one.
    g_object_set_data_full(G_OBJECT(label), WordKey, new std::u16string(name),
                           [](gpointer text) { delete static_cast<std::u16string*>(text); });
}

const std::u16string* wordOf(ClutterActor* label)
{
    // Null for an actor never tagged, which relayWords skips.
    return static_cast<const std::u16string*>(g_object_get_data(G_OBJECT(label), WordKey));
}

// The stage title set by setTitleWord: its text's name and the text.
std::u16string titleWord;  // main loop only
std::string titleText;     // main loop only

void setWordSize(ClutterText* label, double pixelSize)
{
    PangoFontDescription* font = pango_font_description_from_string(ButtonWordFamilies);
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    // An absolute size is in Pango units, so 16 px becomes 16 * PANGO_SCALE.
    pango_font_description_set_absolute_size(font, pixelSize * PANGO_SCALE);
    clutter_text_set_font_description(label, font);
    pango_font_description_free(font);
}

float naturalWidth(ClutterActor* actor)
{
    float minimum = 0.0f;
    float natural = 0.0f;
    // A for-height of -1 measures the single-line width with no height limit; the minimum width is
    // not used.
    clutter_actor_get_preferred_width(actor, -1.0f, &minimum, &natural);
    return natural;
}

} // namespace

std::string shownText(const char16_t* name)
{
    return kestrel::toUtf8(interfaceText(name));
}

std::string shownTextFilled(const char16_t* name, const std::vector<std::string>& values)
{
    std::string text = shownText(name);
    // Each "%N" mark is found once: "Found %1 channels" with {"12"} gives "Found 12 channels", and
    // a second value with no "%2" in the text is appended as " value".
    for (size_t index = 0; index < values.size(); ++index) {
        const std::string mark = "%" + std::to_string(index + 1);
        const size_t at = text.find(mark);
        if (at == std::string::npos) {
            text += " " + values[index];
        } else {
            text.replace(at, mark.size(), values[index]);
        }
    }
    return text;
}

std::string shownMarkup(const char16_t* name)
{
    const std::string text = shownText(name);
    // The length is passed so the whole UTF-8 string is escaped.
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

sButtonWordLayout layOutButtonWord(const std::function<float(double pixelSize)>& widthAt)
{
    const float room = ButtonWordRight - ButtonWordLeft;
    sButtonWordLayout layout;
    layout.pixelSize = ButtonWordPixels;
    layout.width = widthAt(layout.pixelSize);
    // The room is 166 - 52 = 114 px; a word 130 px wide at 16 px is remeasured at 15.5, then 15
    // and so on, stopping once it fits or before the size would drop below 1 px.
    while (layout.width > room && layout.pixelSize - ShrinkStepPixels >= SmallestPixels) {
        layout.pixelSize -= ShrinkStepPixels;
        layout.width = widthAt(layout.pixelSize);
    }
    // Centred on x 102 unless that puts its left edge before 52: a 60 px word starts at 72, a 110
    // px word at 52 rather than 47.
    layout.x = std::max(ButtonWordLeft, ButtonWordCentreX - layout.width / 2.0f);
    layout.x = std::min(layout.x, std::max(ButtonWordLeft, ButtonWordRight - layout.width));
    // At 14 px the baseline moves from 35 up to 35 - 0.3645 * 2 ≈ 34.27, so the capitals keep
    // their middle height.
    layout.baselineY = static_cast<float>(ButtonWordBaseline - CapitalMiddle * (ButtonWordPixels - layout.pixelSize));
    return layout;
}

namespace {

// The button word's text and its place on the button, by the rule above.
void setButtonWord(ClutterActor* label, const std::u16string& textName)
{
    ClutterText* text = CLUTTER_TEXT(label);
    clutter_text_set_text(text, shownText(textName.c_str()).c_str());
    // Each trial size is set on the label itself and measured there, so the letter spacing and the
    // font fallback are counted.
    const sButtonWordLayout layout = layOutButtonWord([label, text](double pixelSize) {
        setWordSize(text, pixelSize);
        return naturalWidth(label);
    });
    setWordSize(text, layout.pixelSize);
    // Pango gives the baseline's distance from the layout's top in Pango units; subtracting it in
    // pixels puts the baseline on baselineY.
    const float baseline = static_cast<float>(pango_layout_get_baseline(clutter_text_get_layout(text))) / PANGO_SCALE;
    clutter_actor_set_position(label, layout.x, layout.baselineY - baseline);
}

} // namespace

ClutterActor* loadLabelledButton(const char* fileName, const char16_t* textName)
{
    // A bare container; the image is added first, so the label is drawn over it.
    ClutterActor* button = clutter_actor_new();
    ClutterActor* image = loadSkinTexture(fileName, ButtonImageWidth, ButtonImageHeight);
    ClutterActor* label = clutter_text_new();
    // The name is how relayWords and buttonWordLabel tell the word from the image.
    clutter_actor_set_name(label, WordLabelName);
    tagWord(label, textName);
    ClutterText* text = CLUTTER_TEXT(label);
    clutter_text_set_color(text, &White);
    clutter_text_set_single_line_mode(text, TRUE);
    PangoAttrList* spacing = pango_attr_list_new();
    // 0.5 px of spacing is 0.5 * PANGO_SCALE Pango units.
    pango_attr_list_insert(spacing, pango_attr_letter_spacing_new(static_cast<int>(LetterSpacingPixels * PANGO_SCALE)));
    clutter_text_set_attributes(text, spacing);
    pango_attr_list_unref(spacing);
    // Laid out only after the spacing is set, so that the measured widths include it.
    setButtonWord(label, textName);

    clutter_actor_add_child(button, image);
    clutter_actor_add_child(button, label);
    return button;
}

ClutterActor* newWordLabel(const char* font, const char16_t* name, const ClutterColor* colour)
{
    ClutterActor* label = clutter_text_new_full(font, "", colour);
    setWordLabel(label, name);
    return label;
}

void setWordLabel(ClutterActor* label, const char16_t* name)
{
    tagWord(label, name);
    clutter_text_set_text(CLUTTER_TEXT(label), shownText(name).c_str());
}

void setTitleWord(const char16_t* name)
{
    titleWord = name;
    titleText = shownText(name);
    clutter_stage_set_title(stage(), titleText.c_str());
}

void relayWords(ClutterActor* root)
{
    for (ClutterActor* child = clutter_actor_get_first_child(root); child != nullptr;
         child = clutter_actor_get_next_sibling(child)) {
        // Only tagged text actors are reset; the rest are only searched for children.
        if (const std::u16string* word = wordOf(child); word != nullptr && CLUTTER_IS_TEXT(child)) {
            const char* name = clutter_actor_get_name(child);
            if (name != nullptr && std::string(name) == WordLabelName) {
                setButtonWord(child, *word);
            } else {
                clutter_text_set_text(CLUTTER_TEXT(child), shownText(word->c_str()).c_str());
            }
        }
        // Every child is descended into, so labels inside buttons and nested groups are reached
        // too.
        relayWords(child);
    }
    // A title another scene has set since (a channel's name) is not a word.
    const char* title = clutter_stage_get_title(stage());
    // Another scene's title differs from titleText, so it is left alone.
    if (!titleWord.empty() && title != nullptr && titleText == title) {
        setTitleWord(titleWord.c_str());
    }
}

ClutterActor* buttonWordLabel(ClutterActor* button)
{
    for (ClutterActor* child = clutter_actor_get_first_child(button); child != nullptr;
         child = clutter_actor_get_next_sibling(child)) {
        const char* name = clutter_actor_get_name(child);
        if (name != nullptr && std::string(name) == WordLabelName) {
            return child;
        }
    }
    return nullptr;
}

void fitLineWithin(ClutterActor* label, float maxWidth)
{
    ClutterText* text = CLUTTER_TEXT(label);
    clutter_text_set_line_wrap(text, FALSE);
    clutter_text_set_ellipsize(text, PANGO_ELLIPSIZE_END);
    // Resetting to the natural width first stops an earlier clamp from limiting what naturalWidth
    // measures.
    clutter_actor_set_width(label, -1.0f); // its natural width first
    // A maxWidth of zero or less becomes 1 px.
    clutter_actor_set_width(label, std::min(naturalWidth(label), std::max(maxWidth, 1.0f)));
}

void wrapWithin(ClutterActor* label, float maxWidth)
{
    ClutterText* text = CLUTTER_TEXT(label);
    clutter_text_set_ellipsize(text, PANGO_ELLIPSIZE_NONE);
    clutter_text_set_line_wrap(text, TRUE);
    clutter_text_set_line_wrap_mode(text, PANGO_WRAP_WORD_CHAR);
    clutter_actor_set_width(label, -1.0f);
    const float room = std::max(maxWidth, 1.0f);
    // A text that fits on one line keeps its natural width unwrapped.
    if (naturalWidth(label) <= room) {
        return;
    }
    // Wrapped at the room's width, then as narrow as its longest line, so
    // that a centred label stays centred.
    clutter_actor_set_width(label, room);
    PangoRectangle logical = {};
    // The logical extents of the wrapped layout give the width of its widest line.
    pango_layout_get_pixel_extents(clutter_text_get_layout(text), nullptr, &logical);
    clutter_actor_set_width(label, std::min(room, static_cast<float>(logical.width)));
}

/*
 * Maps ISO 639 codes onto the interface's languages through one table, then picks and names a
 * stream's audio tracks. languageOfCode finds a code's row in any of its forms.
 * languageCodeMatches, preferredAudioTrack and languageWordOf all build on that lookup.
 * systemLanguageName turns instead to the framework's tag library, and audioTrackName joins
 * whichever name it is given with the track's title.
 */
#include "playback/AudioTracks.h"

#include <algorithm>
#include <cctype>

#include <gst/tag/tag.h>

namespace {

// Rows with a null file never match an interface language in languageCodeMatches, but
// languageWordOf still gives them a word.
struct sLanguage {
    const char16_t* file; // the interface language file's name, or null
    const char* twoLetters;
    const char* terminology;   // ISO 639-2/T
    const char* bibliographic; // ISO 639-2/B, when it differs
};

// The interface's languages first, then others channels often carry; each
// has the word "language_" and its two letters in every language file.
const sLanguage Languages[] = {
    {u"english", "en", "eng", nullptr},    {u"german", "de", "deu", "ger"},    {u"french", "fr", "fra", "fre"},
    {u"dutch", "nl", "nld", "dut"},        {u"italian", "it", "ita", nullptr}, {u"polish", "pl", "pol", nullptr},
    {u"portuguese", "pt", "por", nullptr}, {u"russian", "ru", "rus", nullptr}, {u"spanish", "es", "spa", nullptr},
    {u"turkish", "tr", "tur", nullptr},    {u"ukrainian", "uk", "ukr", nullptr}, {nullptr, "ar", "ara", nullptr},
    {nullptr, "zh", "zho", "chi"},         {nullptr, "ja", "jpn", nullptr},    {nullptr, "el", "ell", "gre"},
    {nullptr, "sv", "swe", nullptr},
};

// Each char goes through unsigned char before std::tolower, because passing a negative char value
// to tolower is undefined.
std::string lowered(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The first row with any form equal to the lower-cased code wins, so "GER", "deu" and "de" all
// give the german row. An empty code matches no row, since every twoLetters and terminology is
// non-empty and a null bibliographic is skipped.
const sLanguage* languageOfCode(const std::string& code)
{
    const std::string lower = lowered(code);
    for (const sLanguage& language : Languages) {
        if (lower == language.twoLetters || lower == language.terminology ||
            (language.bibliographic != nullptr && lower == language.bibliographic)) {
            return &language;
        }
    }
    return nullptr;
}

} // namespace

bool languageCodeMatches(const std::u16string& interfaceLanguage, const std::string& code)
{
    const sLanguage* language = languageOfCode(code);
    return language != nullptr && language->file != nullptr && interfaceLanguage == language->file;
}

int preferredAudioTrack(const std::vector<sAudioTrack>& tracks, int stored, const std::u16string& interfaceLanguage)
{
    if (tracks.empty()) {
        return -1;
    }
    // A stored index out of range (3 with two tracks, or -1) falls through to the language search.
    if (stored >= 0 && stored < static_cast<int>(tracks.size())) {
        return stored;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (languageCodeMatches(interfaceLanguage, tracks[i].language)) {
            return static_cast<int>(i);
        }
    }
    // No track is in the interface's language: the first is heard.
    return 0;
}

std::u16string languageWordOf(const std::string& code)
{
    const sLanguage* language = languageOfCode(code);
    if (language == nullptr) {
        return {};
    }
    const std::string letters = language->twoLetters;
    // Widening each byte to char16_t keeps the text, since the table's two-letter codes are ASCII.
    return u"language_" + std::u16string(letters.begin(), letters.end());
}

std::string systemLanguageName(const std::string& code)
{
    const gchar* name = gst_tag_get_language_name(lowered(code).c_str());
    // An unknown or empty name gives back the code as it was passed, in its own case, not the
    // lowered form looked up.
    return name != nullptr && *name != '\0' ? name : code;
}

std::string audioTrackName(const sAudioTrack& track, const std::function<std::string(const std::string&)>& languageName)
{
    std::string name;
    if (!track.language.empty()) {
        name = languageName(track.language);
    }
    // A title equal to the language name is not repeated: language "German" with title "German"
    // gives "German". A title alone gets no separator.
    if (!track.title.empty() && track.title != name) {
        name += (name.empty() ? "" : " - ") + track.title;
    }
    return name;
}

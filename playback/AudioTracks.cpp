#include "playback/AudioTracks.h"

#include <algorithm>
#include <cctype>

namespace {

struct sLanguage {
    const char16_t* file; // the interface language file's name, or null
    const char* twoLetters;
    const char* terminology; // ISO 639-2/T
    const char* bibliographic; // ISO 639-2/B, when it differs
    const char* name;
};

// The interface's languages first, then others channels often carry.
const sLanguage Languages[] = {
    {u"english", "en", "eng", nullptr, "English"},   {u"german", "de", "deu", "ger", "German"},
    {u"french", "fr", "fra", "fre", "French"},       {u"dutch", "nl", "nld", "dut", "Dutch"},
    {u"italian", "it", "ita", nullptr, "Italian"},   {u"polish", "pl", "pol", nullptr, "Polish"},
    {u"portuguese", "pt", "por", nullptr, "Portuguese"}, {u"russian", "ru", "rus", nullptr, "Russian"},
    {u"spanish", "es", "spa", nullptr, "Spanish"},   {u"turkish", "tr", "tur", nullptr, "Turkish"},
    {u"ukrainian", "uk", "ukr", nullptr, "Ukrainian"}, {nullptr, "ar", "ara", nullptr, "Arabic"},
    {nullptr, "zh", "zho", "chi", "Chinese"},        {nullptr, "ja", "jpn", nullptr, "Japanese"},
    {nullptr, "el", "ell", "gre", "Greek"},          {nullptr, "sv", "swe", nullptr, "Swedish"},
};

std::string lowered(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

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
    if (stored >= 0 && stored < static_cast<int>(tracks.size())) {
        return stored;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (languageCodeMatches(interfaceLanguage, tracks[i].language)) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

std::string audioTrackName(const sAudioTrack& track)
{
    std::string name;
    if (!track.language.empty()) {
        const sLanguage* language = languageOfCode(track.language);
        name = language != nullptr ? language->name : track.language;
    }
    if (!track.title.empty() && track.title != name) {
        name += (name.empty() ? "" : " - ") + track.title;
    }
    return name;
}

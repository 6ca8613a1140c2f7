#pragma once
// The choice among a stream's audio tracks and the words that name one:
// plain functions over what the media graph tells (playback/MediaGraph.h).

#include <functional>
#include <string>
#include <vector>

#include "playback/MediaGraph.h"

// The channel's choice of track in the settings (state/ChannelMemory.h):
// the player reads it at every open, the player scene writes it.
constexpr const char16_t* AudioTrackChoice = u"audio";

// Whether an ISO 639 code (two letters, or three in either of its forms,
// any case) is the language of an interface language file's name
// ("german" and "de", "deu" or "ger").
bool languageCodeMatches(const std::u16string& interfaceLanguage, const std::string& code);

// The track to hear first: the stored choice when it names a track, else
// the first in the interface's language, else the first; -1 without
// tracks.
int preferredAudioTrack(const std::vector<sAudioTrack>& tracks, int stored, const std::u16string& interfaceLanguage);

// The interface word that names an ISO 639 code's language
// ("language_de" for "de", "deu" or "ger"; state/Language.h gives its text
// in the interface's language); empty for a language without a word.
std::u16string languageWordOf(const std::string& code);

// A language without a word of the interface, as the framework's tag
// library names it from the system's ISO 639 tables (in the desktop's
// language where they are translated, else English: "xho" is "Xhosa"); the
// code itself when no table knows it.
std::string systemLanguageName(const std::string& code);

// A track as the viewer reads it: its language as `languageName` names the
// code (the scene passes the interface's words) and the title, joined with
// " - " ("German - Audio description"); empty when the stream names
// neither.
std::string audioTrackName(const sAudioTrack& track, const std::function<std::string(const std::string&)>& languageName);

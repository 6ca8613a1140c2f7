#pragma once
// The choice among a stream's audio tracks and the words that name one:
// plain functions over what the media graph tells (playback/MediaGraph.h).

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

// A track as the viewer reads it: the language's English name (or its code
// when the table does not know it) and the title, joined with " - "
// ("German - Audio description"); empty when the stream names neither.
std::string audioTrackName(const sAudioTrack& track);

#pragma once
// What a channel list says about a channel beyond its country, type, name
// and address, read from the attributes of its #EXTINF line: its number on
// the list (tvg-chno), its logo's address (tvg-logo) and how its past
// programmes can be played (catalogue/CatchUp.h). Each value is outside
// data: anything malformed is no value, and the channel is still imported.
// Pure; any thread.

#include <string>

#include "catalogue/CatchUp.h"

// Channel numbers taken: 1 to this; anything else is no number.
constexpr int MaxChannelNumber = 99999;
// The longest logo address taken.
constexpr size_t MaxLogoAddressBytes = 2048;

// A tvg-chno: a whole number from 1 to MaxChannelNumber, blanks around it
// allowed; 0 for anything else ("", "12a", "-3", "1.5").
int channelNumber(const std::string& text);

// A tvg-logo: an http or https address without blanks or control
// characters, at most MaxLogoAddressBytes; empty for anything else (a local
// file, a data: address, a relative path).
std::string logoAddress(const std::string& text);

// The raw catch-up attributes of one entry (or of the "#EXTM3U" line).
struct cCatchUpAttributes {
    std::string mode;     // catchup or catchup-type
    std::string source;   // catchup-source
    std::string days;     // catchup-days
    std::string timeshift; // timeshift (days)

    bool empty() const { return mode.empty() && source.empty() && days.empty() && timeshift.empty(); }
};

// The catch-up a channel has: its own attributes where it gives any, else
// the list's (the "#EXTM3U" line's). The mode lower case; a template
// without a mode is "default"; no mode and no template is no catch-up. A
// mode that is not a short word of letters, a template with control
// characters or longer than MaxCatchUpSourceBytes, are no catch-up. Days
// from catchup-days, else timeshift, capped at MaxCatchUpDays.
cCatchUp catchUpOf(const cCatchUpAttributes& own, const cCatchUpAttributes& list);

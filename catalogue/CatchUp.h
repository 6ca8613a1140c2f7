#pragma once
// What a channel list says about playing a channel's past programmes
// (catch-up): the attributes "catchup" (or "catchup-type"), "catchup-source",
// "catchup-days" and "timeshift" (days), on a channel's #EXTINF line or, for
// every channel without its own, on the "#EXTM3U" line. The importer keeps
// them in the catalogue's `channel_catchup` table, keyed like the other side
// tables by the channel's address; cPlayerDatabase::catalogueCatchUp reads
// them back. How a past programme's address is made from them is the
// player's business, not the catalogue's.

#include <string>

struct cCatchUp {
    std::string mode;   // lower case: "default", "append", "shift", "flussonic", "xc", ...; empty: none
    std::string source; // the address template ("catchup-source"), empty when the mode needs none
    int days = 0;       // how far back programmes can be played; 0: not said

    bool empty() const { return mode.empty(); }
    bool operator==(const cCatchUp& other) const
    {
        return mode == other.mode && source == other.source && days == other.days;
    }
};

// The longest template kept; a longer one is left out (the channel is still
// imported), and the most days taken.
constexpr size_t MaxCatchUpSourceBytes = 4096;
constexpr int MaxCatchUpDays = 31;

#pragma once
// A channel's spare addresses: entries of one list with one name under one
// country and type are one channel, whose addresses are all kept, in list
// order, and tried in turn when one does not play. The address that played
// last is tried first the next time; which one that was is kept here, per
// channel, in the channel folder ("preferred.txt"), so that it holds across
// starts and across catalogue updates that keep the channel's first
// address.
//
// The file is UTF-8 text, one channel a line: the channel's first address,
// a tab, the address that played. It is replaced in one step whenever a
// choice changes; lines that are not of that form are ignored, and a file
// beyond MaxFileBytes is read as none.
//
// Main loop only (through cPlayerDatabase).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class cPreferredAddresses {
public:
    static constexpr size_t MaxChannels = 1000;
    static constexpr size_t MaxFileBytes = 1 << 20;

    // Forgets what was loaded and reads folder + "/preferred.txt" (missing
    // or unreadable: no choices).
    void load(const std::u16string& folder);
    void clear();

    // The addresses in the order they are tried: the one that played last
    // for the channel whose first address is addresses.front() first, the
    // others in their order. Distinct addresses are expected.
    std::vector<std::u16string> ordered(std::vector<std::u16string> addresses) const;

    // Notes that `played` played for the channel whose first address is
    // `first`, and saves the file when that changed the choices (a channel
    // that plays its first address again needs no line). False when the
    // file could not be written; the choice is kept for this run anyway.
    bool remember(const std::u16string& first, const std::u16string& played);

    size_t size() const { return mChoices.size(); }

private:
    bool save() const;

    std::u16string mFolder;
    // (first address, address that played), oldest first; the oldest go
    // when there are more than MaxChannels.
    std::vector<std::pair<std::string, std::string>> mChoices;
};

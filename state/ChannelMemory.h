#pragma once
// What the player remembers for each channel (how its picture is laid into
// the window, which of its audio tracks plays), kept in the settings store
// under one key per channel and choice: "channel_" + sixteen hexadecimal
// digits of a 64-bit FNV-1a digest of the channel's address (its UTF-16
// code units, low byte first) + "_" + the choice's name. A digest rather
// than the address keeps the keys plain names whatever the address holds;
// two addresses of one digest would share their choices, which costs no
// more than a picture laid out another way.
//
// Any thread, as the settings store is.

#include <cstdint>
#include <string>

// The settings key of a channel's choice.
std::u16string channelMemoryKey(const std::u16string& address, const std::u16string& choice);
// The stored choice, or defaultValue when none is stored (or the address is
// empty).
int32_t readChannelChoice(const std::u16string& address, const std::u16string& choice, int32_t defaultValue);
// Stores the choice; an empty address stores nothing.
void writeChannelChoice(const std::u16string& address, const std::u16string& choice, int32_t value);

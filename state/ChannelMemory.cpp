/*
 * Turns a channel's address and a choice's name into a settings key and reads or writes an integer
 * under it, leaving the store untouched for an empty address.
 */
#include "state/ChannelMemory.h"

#include "state/Settings.h"

std::u16string channelMemoryKey(const std::u16string& address, const std::u16string& choice)
{
    uint64_t digest = 14695981039346656037ull;
    for (const char16_t unit : address) {
        // Each UTF-16 unit feeds two bytes, low first: u'A' gives 0x41, then 0x00.
        for (const unsigned byte : {static_cast<unsigned>(unit) & 0xFFu, static_cast<unsigned>(unit) >> 8}) {
            digest ^= byte;
            digest *= 1099511628211ull;
        }
    }
    static const char16_t Hex[] = u"0123456789abcdef";
    std::u16string key = u"channel_";
    // Sixteen shifts, from 60 down to 0, emit the digest's nibbles most significant first, so
    // every key has the same length.
    for (int shift = 60; shift >= 0; shift -= 4) {
        key += Hex[(digest >> shift) & 0xFu];
    }
    return key + u"_" + choice;
}

int32_t readChannelChoice(const std::u16string& address, const std::u16string& choice, int32_t defaultValue)
{
    if (address.empty()) {
        return defaultValue;
    }
    return cSettings::instance()->getInteger(channelMemoryKey(address, choice), defaultValue);
}

void writeChannelChoice(const std::u16string& address, const std::u16string& choice, int32_t value)
{
    if (address.empty()) {
        return;
    }
    cSettings::instance()->setInteger(channelMemoryKey(address, choice), value);
}

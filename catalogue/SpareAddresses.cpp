/*
 * Keeps, per channel, the address that last played as (first address, played address) pairs,
 * mirrored in preferred.txt. load parses the file and sets the folder that save writes into, so it
 * must run before remember can persist anything. ordered moves a remembered address to the front
 * of a channel's list. remember updates the pairs and rewrites the whole file through save. The
 * pairs run oldest first, and remembering a channel again moves its pair to the end.
 */
#include "catalogue/SpareAddresses.h"

#include <algorithm>

#include "kestrel/Exception.h"
#include "kestrel/File.h"
#include "kestrel/Log.h"
#include "kestrel/Unicode.h"

namespace {

// An address as a field of the file: printable ASCII, as every address the
// catalogue holds; anything else is not kept.
bool isStorable(const std::string& address)
{
    // Rejects empty text and any byte at or below space (tab and newline included) or from 0x7F
    // up, so a field can never break the tab-and-line format.
    return !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
}

std::string narrow(const std::u16string& address)
{
    try {
        return kestrel::toUtf8(address);
    } catch (const kestrel::cException&) {
        // An address that cannot be converted becomes empty, which isStorable then rejects.
        return std::string();
    }
}

} // namespace

void cPreferredAddresses::clear()
{
    mFolder.clear();
    mChoices.clear();
}

void cPreferredAddresses::load(const std::u16string& folder)
{
    clear();
    mFolder = folder;
    kestrel::cFile file;
    uint64_t size = 0;
    // A missing or unsizable file leaves no choices, but the folder is already set, so a later
    // remember can still create the file.
    if (!file.open(folder + u"/preferred.txt", kestrel::ModeRead) || !file.getSize(size)) {
        return;
    }
    if (size > MaxFileBytes) {
        kestrel::logWarning("catalogue", "preferred.txt is larger than " + std::to_string(MaxFileBytes) +
                                             " bytes; the channels' last played addresses are not read");
        return;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    // A short read leaves no choices.
    if (file.read(bytes.data(), size) != size) {
        return;
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string line = bytes.substr(start, end - start);
        // Moves past the newline; a last line without a newline ends at the file's size.
        start = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        std::string first = line.substr(0, tab);
        // Everything after the first tab is the played address, so a second tab lands in it and
        // fails isStorable.
        std::string played = line.substr(tab + 1);
        // A pair whose played address is the first address is skipped, since playing the first
        // address needs no line.
        if (!isStorable(first) || !isStorable(played) || first == played) {
            continue;
        }
        auto known = std::find_if(mChoices.begin(), mChoices.end(),
                                  [&first](const auto& choice) { return choice.first == first; });
        if (known != mChoices.end()) {
            // A later line for the same channel replaces the earlier one and moves to the end, so
            // the last line wins.
            mChoices.erase(known);
        }
        mChoices.emplace_back(std::move(first), std::move(played));
    }
    if (mChoices.size() > MaxChannels) {
        // Keeps the newest MaxChannels pairs: with 1005 pairs, the first 5 are dropped.
        mChoices.erase(mChoices.begin(), mChoices.end() - MaxChannels);
    }
}

std::vector<std::u16string> cPreferredAddresses::ordered(std::vector<std::u16string> addresses) const
{
    if (addresses.size() < 2) {
        return addresses;
    }
    const std::string first = narrow(addresses.front());
    auto choice = std::find_if(mChoices.begin(), mChoices.end(),
                               [&first](const auto& known) { return known.first == first; });
    if (choice == mChoices.end()) {
        return addresses;
    }
    const std::u16string played = kestrel::fromUtf8(choice->second);
    auto position = std::find(addresses.begin(), addresses.end(), played);
    // A choice that the channel no longer has (the list changed) is ignored.
    if (position != addresses.end()) {
        // Moves the played address to the front and keeps the others in their order: [A, B, C]
        // with C played gives [C, A, B].
        std::rotate(addresses.begin(), position, position + 1);
    }
    return addresses;
}

bool cPreferredAddresses::remember(const std::u16string& first, const std::u16string& played)
{
    const std::string firstText = narrow(first);
    const std::string playedText = narrow(played);
    if (!isStorable(firstText) || !isStorable(playedText)) {
        // An address that cannot be stored is not an error; it is simply not kept, and the result
        // is true.
        return true;
    }
    auto known = std::find_if(mChoices.begin(), mChoices.end(),
                              [&firstText](const auto& choice) { return choice.first == firstText; });
    // A new channel that played its first address needs no line and no write.
    if (known == mChoices.end() && firstText == playedText) {
        return true;
    }
    if (known != mChoices.end()) {
        if (known->second == playedText) {
            return true;
        }
        // The old pair goes; if the first address played this time, no new pair is added and the
        // rewritten file drops the channel.
        mChoices.erase(known);
    }
    if (firstText != playedText) {
        mChoices.emplace_back(firstText, playedText);
        if (mChoices.size() > MaxChannels) {
            // Only one pair is appended per call, so at most one is over the limit; the oldest is
            // dropped.
            mChoices.erase(mChoices.begin());
        }
    }
    return save();
}

bool cPreferredAddresses::save() const
{
    if (mFolder.empty()) {
        return false;
    }
    std::string text;
    for (const auto& [first, played] : mChoices) {
        text += first + '\t' + played + '\n';
    }
    const bool saved = kestrel::writeFileReplacing(mFolder + u"/preferred.txt", [&text](kestrel::cFile& file) {
        file.writeExact(text.data(), text.size());
    });
    if (!saved) {
        kestrel::logWarning("catalogue", "cannot write preferred.txt in " + narrow(mFolder) +
                                             "; the channel's last played address is kept for this run only");
    }
    return saved;
}

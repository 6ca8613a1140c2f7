/*
 * Finds earlier rows by a 64-bit digest of their fields, comparing fields in full only where
 * digests match, so colliding rows are still told apart. Two multimaps from digest to row index
 * read the caller's rows. One is keyed on all four fields for isNew. The other is keyed on
 * country, type and case-folded name for spelling. remember is called after a row is appended,
 * with its index.
 */
#include "catalogue/DistinctRows.h"

#include <functional>

#include <glib.h>

uint64_t cDistinctRows::digest(std::string_view country, std::string_view type, std::string_view name,
                               std::string_view address)
{
    uint64_t value = 0;
    for (std::string_view field : {country, type, name, address}) {
        // Each field's hash mixed in turn, so that the same text moved from
        // one field to the next digests differently.
        value = (value ^ std::hash<std::string_view>()(field)) * 0x100000001B3ULL + field.size();
    }
    return value;
}

bool cDistinctRows::isNew(std::string_view country, std::string_view type, std::string_view name,
                          std::string_view address) const
{
    const auto [first, last] = mByDigest.equal_range(digest(country, type, name, address));
    for (auto item = first; item != last; ++item) {
        const cListingEntry& row = mRows[item->second];
        if (row.country == country && row.type == type && row.name == name && row.address == address) {
            return false;
        }
    }
    return true;
}

std::string caseFolded(std::string_view name)
{
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return std::string(name);
    }
    // GLib allocates the folded copy, which is copied and then freed with g_free; "CNN" becomes
    // "cnn".
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string result = folded ? folded : std::string(name);
    g_free(folded);
    return result;
}

std::string_view cDistinctRows::spelling(std::string_view country, std::string_view type, std::string_view name) const
{
    const std::string folded = caseFolded(name);
    // The address is left empty, matching the key remember stores for any address of the channel.
    const auto [first, last] = mBySpelling.equal_range(digest(country, type, folded, {}));
    for (auto item = first; item != last; ++item) {
        const cListingEntry& row = mRows[item->second];
        // The exact comparison avoids a fold when spellings already agree. The returned view
        // points into the caller's rows.
        if (row.country == country && row.type == type && (row.name == name || caseFolded(row.name) == folded)) {
            return row.name;
        }
    }
    return name;
}

void cDistinctRows::remember(size_t index)
{
    const cListingEntry& row = mRows[index];
    mByDigest.emplace(digest(row.country, row.type, row.name, row.address), index);
    const uint64_t channel = digest(row.country, row.type, caseFolded(row.name), {});
    // Only the channel's first row is kept: it holds the spelling.
    const auto [first, last] = mBySpelling.equal_range(channel);
    for (auto item = first; item != last; ++item) {
        const cListingEntry& known = mRows[item->second];
        // Only the first row with this exact country, type and name is indexed, so later rows of
        // that channel add nothing.
        if (known.country == row.country && known.type == row.type && known.name == row.name) {
            return;
        }
    }
    mBySpelling.emplace(channel, index);
}

size_t rowTextBytes(const cListingEntry& row)
{
    // Only text fields count; the shift and channel number are not text.
    return row.country.size() + row.type.size() + row.name.size() + row.description.size() + row.address.size() +
           row.headers.userAgent.size() + row.headers.referrer.size() + row.headers.origin.size() +
           row.guideId.size() + row.logo.size() + row.catchUp.source.size();
}

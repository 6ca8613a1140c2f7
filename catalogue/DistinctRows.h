#pragma once
// Which rows of a gathering list were met before, by country, type, name
// and address, without a second copy of their text: a row is known by a
// digest of those fields, and compared in full only where digests meet.
// The index refers to the rows it is given, which must outlive it; rows
// are only ever appended to them.
//
// It also knows how a channel was first spelled: entries whose names are
// equal without regard to case under one country and type are one channel
// (one row of the browser, its addresses kept as spares), so a later
// "cnn" of the country and type of an earlier "CNN" takes that spelling.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/CatalogueBuilder.h"

class cDistinctRows {
public:
    explicit cDistinctRows(const std::vector<cListingEntry>& rows) : mRows(rows) {}

    // True when no remembered row has these fields.
    bool isNew(std::string_view country, std::string_view type, std::string_view name,
               std::string_view address) const;
    // The name as the first remembered row of this country and type whose
    // name is equal to it without regard to case spells it; the name
    // itself when no row has it. Names are UTF-8.
    std::string_view spelling(std::string_view country, std::string_view type, std::string_view name) const;
    // Remembers the row at this index of the rows.
    void remember(size_t index);

private:
    static uint64_t digest(std::string_view country, std::string_view type, std::string_view name,
                           std::string_view address);

    const std::vector<cListingEntry>& mRows;
    std::unordered_multimap<uint64_t, size_t> mByDigest;
    // The first row of each channel, by a digest of its country, type and
    // name without case.
    std::unordered_multimap<uint64_t, size_t> mBySpelling;
};

// The name without regard to case (Unicode case folding), for comparing
// channel names; text that is not UTF-8 stays as it is.
std::string caseFolded(std::string_view name);

// The bytes of text a row holds (its fields, headers and guide id), which
// is what an import's budget counts.
size_t rowTextBytes(const cListingEntry& row);

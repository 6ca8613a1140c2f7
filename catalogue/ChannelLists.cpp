/*
 * Reads each list source as text, names where its last good copy is kept, merges the imported
 * lists into one set of rows and digests them. readListSource either downloads a web address
 * through fetchAddress or reads a local file with readPlaylist, then gunzips bytes that look
 * gzipped. Each failure is given an sSourceFailure kind. mergeLists relies on cDistinctRows to
 * drop repeats and give each channel its first spelling. rowsDigest turns the merged rows into the
 * SHA-1 hex that decides whether they are installed again.
 */
#include "catalogue/ChannelLists.h"
#include "catalogue/DistinctRows.h"

#include <filesystem>
#include <unordered_set>

#include <Poco/SHA1Engine.h>

#include "fetch/Fetch.h"
#include "catalogue/M3uImport.h"
#include "catalogue/PlayerDatabase.h"

namespace {

// FNV-1a, 64 bits: a short, stable file name for a source.
uint64_t fnv1a(const std::string& text)
{
    // Each byte is xored in, then multiplied by the prime. The same source always gives the same
    // name, so its copy is found again at the next start.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex64(uint64_t value)
{
    static const char Digits[] = "0123456789abcdef";
    // Sixteen digits, most significant first, padded with zeros: 0x1F gives "000000000000001f".
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i) {
        text[static_cast<size_t>(i)] = Digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

} // namespace

bool isListAddress(const std::string& source)
{
    return isWebAddress(source);
}

bool readListSource(const std::string& source, const cUpdateLimits& limits, const std::function<bool()>& stop,
                    std::string& text, std::string& error, sSourceFailure* failure)
{
    sSourceFailure ignored;
    // A caller that passes no failure still gets every assignment below, into a local that is
    // discarded.
    sSourceFailure& why = failure != nullptr ? *failure : ignored;
    why = sSourceFailure();
    text.clear();
    std::string raw;
    if (isListAddress(source)) {
        const cFetchLimits fetchLimits = webSourceLimits(limits.networkTimeoutMs, limits.listDeadlineMs,
                                                         limits.maxListBytes, limits.maxRedirects);
        try {
            fetchAddress(source, fetchLimits,
                         [&raw](const char* data, size_t size) { raw.append(data, size); }, stop);
        } catch (const cFetchFailure& fetchFailure) {
            error = fetchFailure.what();
            why = sourceFailureOfFetch(fetchFailure);
            return false;
        }
    } else if (source.find("://") != std::string::npos) {
        error = source + " is neither a file nor an http or https address";
        return false;
    } else if (!readPlaylist(source, raw, error)) {
        std::error_code ignoredError;
        // The kind is told from readPlaylist's outcome: the path is missing, its error says
        // "larger than", or anything else.
        if (!std::filesystem::exists(source, ignoredError)) {
            why.kind = sSourceFailure::KindNoSuchFile;
        } else if (error.find("larger than") != std::string::npos) {
            why.kind = sSourceFailure::KindTooLarge;
        } else {
            why.kind = sSourceFailure::KindUnreadable;
        }
        return false;
    }
    if (looksGzipped(raw)) {
        std::string problem;
        if (!gunzip(raw, limits.maxListBytes, text, problem)) {
            error = source + ": " + problem;
            // Too large when the output reached the cap or the problem says "more than"; any other
            // decompression failure is unreadable.
            why.kind = text.size() >= limits.maxListBytes || problem.find("more than") != std::string::npos
                           ? sSourceFailure::KindTooLarge
                           : sSourceFailure::KindUnreadable;
            return false;
        }
    } else {
        text.swap(raw);
    }
    return true;
}

std::u16string listCopyPath(const std::u16string& channelFolder, const std::string& source)
{
    // The name is ASCII, so widening each byte to a char16_t keeps it exact: "<folder>/lists/"
    // plus sixteen hex digits and ".m3u".
    const std::string name = hex64(fnv1a(source)) + ".m3u";
    return channelFolder + u"/lists/" + std::u16string(name.begin(), name.end());
}

std::vector<cListingEntry> mergeLists(std::vector<std::vector<cListingEntry>>&& lists)
{
    std::vector<cListingEntry> rows;
    // seen keeps a reference to rows, which rows must outlive.
    cDistinctRows seen(rows);
    for (std::vector<cListingEntry>& list : lists) {
        for (cListingEntry& row : list) {
            // A channel of two lists is one channel whatever the case
            // each spells it in.
            row.name = std::string(seen.spelling(row.country, row.type, row.name));
            // The spelling is settled before the repeat test, so a later "cnn" with an earlier
            // "CNN"'s address is dropped. The view spelling returns can point into rows, so it is
            // copied before push_back can reallocate.
            if (seen.isNew(row.country, row.type, row.name, row.address)) {
                rows.push_back(std::move(row));
                // The index is taken only once the row is in rows, because remember reads the row
                // from there.
                seen.remember(rows.size() - 1);
            }
        }
        // Each list's rows go as soon as they are merged.
        std::vector<cListingEntry>().swap(list);
    }
    return rows;
}

std::string rowsDigest(const std::vector<cListingEntry>& rows)
{
    Poco::SHA1Engine engine;
    for (const cListingEntry& row : rows) {
        // A NUL after each field keeps ("ab","c") from digesting like ("a","bc").
        for (const std::string* field : {&row.country, &row.type, &row.name, &row.description, &row.address}) {
            engine.update(*field);
            engine.update('\0');
        }
        // Rows without headers digest as they always did; a change of
        // headers alone installs the catalogue again.
        if (!row.headers.empty()) {
            for (const std::string* field : {&row.headers.userAgent, &row.headers.referrer, &row.headers.origin}) {
                engine.update('\t');
                engine.update(*field);
            }
        }
        // Likewise the guide id: a different character marks it, so that
        // it never digests like a header.
        if (!row.guideId.empty()) {
            engine.update('\v');
            engine.update(row.guideId);
        }
        // The shift goes in as decimal text: -90 minutes adds "\f-90".
        if (row.guideShiftMinutes != 0) {
            engine.update('\f');
            engine.update(std::to_string(row.guideShiftMinutes));
        }
        // Logo, channel number and catch-up are not part of the digest.
        engine.update('\n');
    }
    return Poco::DigestEngine::digestToHex(engine.digest());
}

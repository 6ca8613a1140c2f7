/*
 * Reads an HLS master playlist line by line, taking BANDWIDTH and RESOLUTION from the attribute
 * list of each stream-info tag. chosenHlsVariant maps the bandwidth the reader reports at a switch
 * back to an index in that list. Parsing works on string_views into the caller's text, and only
 * numbers are kept.
 */
#include "playback/HlsVariants.h"

#include <charconv>

namespace {

// Carriage returns are trimmed only at the end, so CRLF lines compare equal to LF lines.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole decimal number, or false.
template <typename tNumber>
bool readNumber(std::string_view text, tNumber& number)
{
    // The whole text must be digits of a positive value: "12abc", "0" and "-5" fail. On such a
    // failure from_chars may already have written a value, so callers reset the field themselves.
    const char* end = text.data() + text.size();
    const auto [at, failure] = std::from_chars(text.data(), end, number);
    return failure == std::errc() && at == end && number > 0;
}

// The value of an attribute of a tag's list (NAME=value, commas between,
// quoted values may hold commas); empty when absent.
std::string_view attribute(std::string_view list, std::string_view name)
{
    // For `BANDWIDTH=800000,CODECS="a,b",RESOLUTION=640x360`, CODECS's quoted value spans its
    // comma, and the search resumes at the comma after the closing quote. An unclosed quote runs
    // to the end. Keys compare case-sensitively after trimming.
    size_t at = 0;
    while (at < list.size()) {
        const size_t equals = list.find('=', at);
        if (equals == std::string_view::npos) {
            return {};
        }
        const std::string_view key = trimmed(list.substr(at, equals - at));
        size_t valueStart = equals + 1;
        size_t valueEnd = 0;
        size_t next = 0;
        if (valueStart < list.size() && list[valueStart] == '"') {
            ++valueStart;
            valueEnd = list.find('"', valueStart);
            if (valueEnd == std::string_view::npos) {
                valueEnd = list.size();
            }
            next = list.find(',', valueEnd);
        } else {
            valueEnd = list.find(',', valueStart);
            if (valueEnd == std::string_view::npos) {
                valueEnd = list.size();
            }
            next = valueEnd;
        }
        if (key == name) {
            return trimmed(list.substr(valueStart, valueEnd - valueStart));
        }
        if (next == std::string_view::npos) {
            return {};
        }
        at = next + 1;
    }
    return {};
}

} // namespace

std::vector<sHlsVariant> hlsVariants(std::string_view playlist)
{
    constexpr std::string_view Tag = "#EXT-X-STREAM-INF:";
    std::vector<sHlsVariant> variants;
    size_t at = 0;
    // Lines past the MaxHlsVariants-th tag are not read.
    while (at < playlist.size() && variants.size() < MaxHlsVariants) {
        size_t end = playlist.find('\n', at);
        if (end == std::string_view::npos) {
            end = playlist.size();
        }
        const std::string_view line = trimmed(playlist.substr(at, end - at));
        at = end + 1;
        // "#EXT-X-I-FRAME-STREAM-INF:" differs from the tag early on, so I-frame variants are
        // skipped here.
        if (line.substr(0, Tag.size()) != Tag) {
            continue;
        }
        const std::string_view list = line.substr(Tag.size());
        sHlsVariant variant;
        if (!readNumber(attribute(list, "BANDWIDTH"), variant.bandwidth)) {
            variant.bandwidth = 0;
        }
        const std::string_view resolution = attribute(list, "RESOLUTION");
        // Both "1280x720" and "1280X720" are read. Both sides are reset together, because a good
        // width may already be written when the height fails.
        const size_t cross = resolution.find_first_of("xX");
        if (cross == std::string_view::npos || !readNumber(resolution.substr(0, cross), variant.width) ||
            !readNumber(resolution.substr(cross + 1), variant.height)) {
            variant.width = 0;
            variant.height = 0;
        }
        // Every tag adds an entry, even with neither attribute, so indexes follow the playlist's
        // order.
        variants.push_back(variant);
    }
    return variants;
}

int chosenHlsVariant(const std::vector<sHlsVariant>& variants, int64_t switchedBandwidth)
{
    if (variants.empty()) {
        return -1;
    }
    // With duplicate bandwidths the first listed wins. An unmatched or non-positive bandwidth
    // falls back to the first variant.
    if (switchedBandwidth > 0) {
        for (size_t i = 0; i < variants.size(); ++i) {
            if (variants[i].bandwidth == switchedBandwidth) {
                return static_cast<int>(i);
            }
        }
    }
    return 0;
}

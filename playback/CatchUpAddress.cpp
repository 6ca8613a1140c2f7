/*
 * Builds the address of a past programme from a channel's live address and its catch-up settings.
 * canCatchUp is the gate that catchUpAddress checks first. catchUpAddress then dispatches by mode
 * to a template filler, a query append or one of two path rewriters (flussonic, xtreamCodes).
 * Calendar fields come from gmtime_r, so they are UTC whatever the process's time zone. No state
 * is kept between calls.
 */
#include "playback/CatchUpAddress.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace {

// Seconds in a day, used to turn the list's days into a window of seconds.
constexpr int64_t Day = 24 * 3600;

// Zero-padded to two digits: 7 gives "07", 23 gives "23".
std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The reentrant gmtime_r writes into parts rather than into a shared buffer, so concurrent calls
// do not overwrite each other.
struct tm utcParts(int64_t utc)
{
    const time_t when = static_cast<time_t>(utc);
    struct tm parts {};
    gmtime_r(&when, &parts);
    return parts;
}

// Every placeholder of a template replaced, left to right; the longer
// names first where one begins another ({utcend} before {utc}).
std::string fillTemplate(const std::string& text, int64_t start, int64_t stop, int64_t now)
{
    const struct tm parts = utcParts(start);
    // Worked values for start 1000, stop 4600 and now 5000: {duration} becomes 3600, {offset} and
    // ${offset} become 4000, {lutc} becomes 5000.
    const std::vector<std::pair<std::string, std::string>> Values = {
        {"${start}", std::to_string(start)},
        {"${end}", std::to_string(stop)},
        {"${timestamp}", std::to_string(now)},
        {"${offset}", std::to_string(now - start)},
        {"{utcend}", std::to_string(stop)},
        {"{utc}", std::to_string(start)},
        {"{start}", std::to_string(start)},
        {"{end}", std::to_string(stop)},
        {"{duration}", std::to_string(stop - start)},
        {"{offset}", std::to_string(now - start)},
        {"{lutc}", std::to_string(now)},
        {"{Y}", std::to_string(parts.tm_year + 1900)},
        {"{m}", twoDigits(parts.tm_mon + 1)},
        {"{d}", twoDigits(parts.tm_mday)},
        {"{H}", twoDigits(parts.tm_hour)},
        {"{M}", twoDigits(parts.tm_min)},
        {"{S}", twoDigits(parts.tm_sec)},
    };
    std::string filled;
    size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        // Only '{' or '$' can begin a name. Any other character, and an unknown "{x}", is copied
        // one character at a time. A filled value is never rescanned, because at moves past the
        // name.
        if (text[at] == '{' || text[at] == '$') {
            for (const auto& [name, value] : Values) {
                if (text.compare(at, name.size(), name) == 0) {
                    filled += value;
                    at += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            filled += text[at++];
        }
    }
    return filled;
}

// The address split at its query (the '?' and what follows).
std::pair<std::string, std::string> splitQuery(const std::string& address)
{
    const size_t query = address.find('?');
    return query == std::string::npos ? std::make_pair(address, std::string())
                                      : std::make_pair(address.substr(0, query), address.substr(query));
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::optional<std::string> flussonic(const std::string& address, int64_t start, int64_t stop)
{
    const auto [path, query] = splitQuery(address);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.find("://") == std::string::npos || slash < path.find("://") + 3) {
        return std::nullopt;
    }
    const std::string folder = path.substr(0, slash + 1);
    const std::string file = path.substr(slash + 1);
    if (file == "mpegts") {
        return folder + "timeshift_abs-" + std::to_string(start) + ".ts" + query;
    }
    // The size check refuses a file named only ".m3u8". With index.m3u8, start 1000 and stop 4600,
    // the result is "index-1000-3600.m3u8".
    if (endsWith(file, ".m3u8") && file.size() > 5) {
        const std::string name = file.substr(0, file.size() - 5);
        return folder + name + "-" + std::to_string(start) + "-" + std::to_string(stop - start) + ".m3u8" + query;
    }
    return std::nullopt;
}

std::optional<std::string> xtreamCodes(const std::string& address, int64_t start, int64_t stop)
{
    const auto [path, query] = splitQuery(address);
    const size_t scheme = path.find("://");
    if (scheme == std::string::npos) {
        return std::nullopt;
    }
    const size_t hostEnd = path.find('/', scheme + 3);
    if (hostEnd == std::string::npos) {
        return std::nullopt;
    }
    // user/pass/ID.ext after the host, with or without "live/" before.
    std::vector<std::string> parts;
    // Splitting starts after the host and keeps empty parts: "u//7" or a trailing '/' yields an
    // empty part, which is refused below, because at may reach path.size().
    size_t at = hostEnd + 1;
    while (at <= path.size()) {
        const size_t next = path.find('/', at);
        parts.push_back(path.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    // "live/u/p/7.ts" loses "live", leaving user, pass and ID.
    if (parts.size() == 4 && parts[0] == "live") {
        parts.erase(parts.begin());
    }
    if (parts.size() != 3) {
        return std::nullopt;
    }
    for (const std::string& part : parts) {
        if (part.empty()) {
            return std::nullopt;
        }
    }
    std::string stream = parts[2];
    // An ID without a dot gets ".ts": "7" becomes "7.ts".
    if (stream.find('.') == std::string::npos) {
        stream += ".ts";
    }
    const struct tm when = utcParts(start);
    const std::string time = std::to_string(when.tm_year + 1900) + "-" + twoDigits(when.tm_mon + 1) + "-" +
                             twoDigits(when.tm_mday) + ":" + twoDigits(when.tm_hour) + "-" + twoDigits(when.tm_min);
    // Rounded up to whole minutes: 3600 seconds gives 60, 3601 gives 61.
    const int64_t minutes = (stop - start + 59) / 60;
    return path.substr(0, hostEnd) + "/timeshift/" + parts[0] + "/" + parts[1] + "/" + std::to_string(minutes) + "/" +
           time + "/" + stream + query;
}

} // namespace

bool canCatchUp(const cCatchUp& catchUp, int64_t startUtc, int64_t stopUtc, int64_t nowUtc)
{
    // The programme needs a length (stop after start) and must have begun before now.
    if (catchUp.empty() || stopUtc <= startUtc || startUtc >= nowUtc) {
        return false;
    }
    // Lists that name no days still let the recent past be played; the
    // guide keeps no more than that anyway.
    return catchUp.days <= 0 || startUtc >= nowUtc - int64_t(catchUp.days) * Day;
}

std::optional<std::string> catchUpAddress(const std::string& channelAddress, const cCatchUp& catchUp,
                                          int64_t startUtc, int64_t stopUtc, int64_t nowUtc)
{
    // An empty channel address is refused in every mode, "default" included, though that mode
    // never uses it.
    if (!canCatchUp(catchUp, startUtc, stopUtc, nowUtc) || channelAddress.empty()) {
        return std::nullopt;
    }
    const std::string& mode = catchUp.mode;
    if (mode == "default") {
        if (catchUp.source.empty()) {
            return std::nullopt;
        }
        return fillTemplate(catchUp.source, startUtc, stopUtc, nowUtc);
    }
    if (mode == "append") {
        if (catchUp.source.empty()) {
            return std::nullopt;
        }
        return channelAddress + fillTemplate(catchUp.source, startUtc, stopUtc, nowUtc);
    }
    if (mode == "shift") {
        return channelAddress + (channelAddress.find('?') == std::string::npos ? "?" : "&") + "utc=" +
               std::to_string(startUtc) + "&lutc=" + std::to_string(nowUtc);
    }
    if (mode == "flussonic" || mode == "fs") {
        return flussonic(channelAddress, startUtc, stopUtc);
    }
    if (mode == "xc") {
        return xtreamCodes(channelAddress, startUtc, stopUtc);
    }
    return std::nullopt;
}

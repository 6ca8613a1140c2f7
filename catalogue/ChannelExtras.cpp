/*
 * Turns a channel list's raw attribute text into the values the catalogue keeps: a channel number,
 * a logo address and catch-up settings. Each function trims spaces and tabs, checks the value, and
 * returns 0 or an empty value for anything it refuses rather than an error, so the channel is
 * still imported. catchUpOf takes either the channel's own catch-up attributes or the list-wide
 * ones as a whole set.
 */
#include "catalogue/ChannelExtras.h"

namespace {

std::string trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    // begin was found, so find_last_not_of finds a character too; " 12\t" gives begin 1, last 2
    // and "12".
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool hasControl(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string lowered(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A whole number of days, 1 or more, capped; 0 for anything else.
int daysOf(const std::string& text)
{
    const std::string value = trimmed(text);
    // At most six digits keeps the sum inside int (999999) before it is capped to MaxCatchUpDays.
    if (value.empty() || value.size() > 6) {
        return 0;
    }
    int days = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return 0;
        }
        days = days * 10 + (c - '0');
    }
    return days > MaxCatchUpDays ? MaxCatchUpDays : days;
}

} // namespace

int channelNumber(const std::string& text)
{
    const std::string value = trimmed(text);
    // Five digits at most (99999) cannot overflow; "0" or anything past MaxChannelNumber gives 0,
    // which means no number.
    if (value.empty() || value.size() > 5) {
        return 0;
    }
    int number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= MaxChannelNumber ? number : 0;
}

std::string logoAddress(const std::string& text)
{
    const std::string value = trimmed(text);
    const std::string scheme = lowered(value.substr(0, 8));
    const bool web = scheme.compare(0, 7, "http://") == 0 || scheme.compare(0, 8, "https://") == 0;
    if (!web || value.size() > MaxLogoAddressBytes || hasControl(value) || value.find(' ') != std::string::npos) {
        return std::string();
    }
    // Past the scheme there must be a host.
    const size_t host = value.find("://") + 3;
    if (host >= value.size() || value[host] == '/') {
        return std::string();
    }
    return value;
}

cCatchUp catchUpOf(const cCatchUpAttributes& own, const cCatchUpAttributes& list)
{
    // Fields are not mixed: when the channel has its own attributes, none of the list's are used,
    // not even the source.
    const cCatchUpAttributes& given = own.empty() ? list : own;
    cCatchUp catchUp;
    std::string mode = lowered(trimmed(given.mode));
    const std::string source = trimmed(given.source);
    // A template without a mode counts as mode "default".
    if (mode.empty() && !source.empty()) {
        mode = "default";
    }
    if (mode.empty() || mode.size() > 16 || source.size() > MaxCatchUpSourceBytes || hasControl(source)) {
        return catchUp;
    }
    for (const char c : mode) {
        if ((c < 'a' || c > 'z') && c != '-' && c != '_') {
            return catchUp;
        }
    }
    catchUp.mode = mode;
    catchUp.source = source;
    catchUp.days = daysOf(given.days);
    // timeshift is used only when catchup-days gives 0; days "0" with timeshift "3" gives 3.
    if (catchUp.days == 0) {
        catchUp.days = daysOf(given.timeshift);
    }
    return catchUp;
}

// The catalogue's side tables, each keyed by a channel's address (its
// headersKey): `channel_headers` (the request headers a list gives a
// channel), `channel_guide` (its guide id, the list's tvg-id) and
// `channel_guide_shift` (the list's tvg-shift). A catalogue without a table
// reads as no value for every channel.

#include <cstdlib>

#include <sqlite3.h>

#include "catalogue/AddressCodec.h"
#include "catalogue/ChannelExtras.h"
#include "catalogue/PlayerDatabase.h"
#include "catalogue/RequestHeaders.h"
#include "kestrel/Tasks.h"
#include "kestrel/Unicode.h"

std::vector<std::string> cPlayerDatabase::addressRow(const char* statementText, const std::u16string& address,
                                                     int columns)
{
    std::vector<std::string> row;
    // A closed catalogue or an empty address gives no row without touching SQLite.
    if (mConnection == nullptr || address.empty()) {
        return row;
    }
    // A catalogue without the table (every catalogue of a server, and any
    // built from lists without such values) fails to prepare: no row.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(mConnection, statementText, -1, &statement, nullptr) != SQLITE_OK) {
        // A failed prepare leaves the statement null, which sqlite3_finalize accepts.
        sqlite3_finalize(statement);
        return row;
    }
    const std::u16string key = headersKey(address);
    // The key lives until after sqlite3_finalize below, so SQLite may use it without a copy
    // (SQLITE_STATIC).
    sqlite3_bind_text16(statement, 1, key.c_str(), -1, SQLITE_STATIC);
    int result = sqlite3_step(statement);
    // Up to 1000 more steps while the file is busy: the first 10 only yield (0 ms), the rest wait
    // 1 ms each, so about a second at most before the lookup reads as no row.
    for (int retry = 0; result == SQLITE_BUSY && retry < 1000; ++retry) {
        kestrel::sleepMilliseconds(retry < 10 ? 0 : 1);
        result = sqlite3_step(statement);
    }
    if (result == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            // A NULL column becomes an empty string, so a found row always has exactly `columns`
            // entries.
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(statement);
    return row;
}

cRequestHeaders cPlayerDatabase::catalogueHeaders(const std::u16string& address)
{
    cRequestHeaders headers;
    const std::vector<std::string> row =
        addressRow("select user_agent, referrer, origin from channel_headers where url = ?1;", address, 3);
    // Only a full three-column row fills the headers; a field that fails the check stays empty
    // while the other fields are still used.
    if (row.size() == 3) {
        std::string* fields[] = {&headers.userAgent, &headers.referrer, &headers.origin};
        for (size_t column = 0; column < 3; ++column) {
            // A catalogue is outside data: a value that could break a
            // request line is never sent.
            if (isSendableHeaderValue(row[column])) {
                *fields[column] = row[column];
            }
        }
    }
    return headers;
}

std::string cPlayerDatabase::catalogueGuideId(const std::u16string& address)
{
    const std::vector<std::string> row = addressRow("select guide_id from channel_guide where url = ?1;", address, 1);
    return row.empty() ? std::string() : row.front();
}

int cPlayerDatabase::catalogueGuideShiftMinutes(const std::u16string& address)
{
    const std::vector<std::string> row =
        addressRow("select minutes from channel_guide_shift where url = ?1;", address, 1);
    if (row.empty()) {
        return 0;
    }
    // Outside data: anything but a small whole number is no shift.
    char* end = nullptr;
    // The end check rejects trailing text: "90" gives 90, "90m" stops at 'm' and gives 0, and
    // "2000" is beyond MaxGuideShiftMinutes (1440) and gives 0.
    const long minutes = std::strtol(row.front().c_str(), &end, 10);
    return end != nullptr && *end == '\0' && minutes >= -MaxGuideShiftMinutes && minutes <= MaxGuideShiftMinutes
               ? static_cast<int>(minutes)
               : 0;
}

cCatchUp cPlayerDatabase::catalogueCatchUp(const std::u16string& address)
{
    cCatchUp catchUp;
    const std::vector<std::string> row =
        addressRow("select mode, source, days from channel_catchup where url = ?1;", address, 3);
    if (row.size() != 3) {
        return catchUp;
    }
    // Outside data: read back through the importer's own rules.
    cCatchUpAttributes attributes;
    attributes.mode = row[0];
    attributes.source = row[1];
    attributes.days = row[2];
    // The stored strings go through the same catchUpOf as imported attributes, with an empty
    // attribute set as its second argument.
    return catchUpOf(attributes, cCatchUpAttributes());
}

bool cPlayerDatabase::hasChannelNumbers()
{
    // channel_number is read once per open. A row whose number parses to 0 is skipped; for a name
    // listed twice the first row wins, and mNumbered gets an entry only when the name was new,
    // keeping the first name per number.
    if (!mNumbersRead && mConnection != nullptr) {
        mNumbersRead = true;
        for (const std::vector<std::u16string>& row :
             allRows("select name, number from channel_number;", {}, 2)) {
            // The global channelNumber parser, not this member.
            const int number = ::channelNumber(kestrel::toUtf8(row[1]));
            if (number != 0 && mNumbers.emplace(row[0], number).second) {
                mNumbered.emplace(number, row[0]);
            }
        }
    }
    return !mNumbers.empty();
}

int cPlayerDatabase::channelNumber(const std::u16string& name)
{
    // Every lookup goes through hasChannelNumbers, so the first one triggers the one-time read.
    if (!hasChannelNumbers()) {
        return 0;
    }
    const auto found = mNumbers.find(name);
    return found == mNumbers.end() ? 0 : found->second;
}

std::u16string cPlayerDatabase::channelWithNumber(int number)
{
    if (!hasChannelNumbers()) {
        return std::u16string();
    }
    const auto found = mNumbered.find(number);
    return found == mNumbered.end() ? std::u16string() : found->second;
}

std::string cPlayerDatabase::channelLogo(const std::u16string& name)
{
    if (mConnection == nullptr || name.empty()) {
        return std::string();
    }
    // The first matching row's logo, passed through logoAddress; an empty result means the channel
    // has no logo.
    return logoAddress(kestrel::toUtf8(firstValue("select logo from channel_logo where name = ?1;", {&name})));
}

std::vector<std::string> cPlayerDatabase::allChannelLogos()
{
    std::vector<std::string> logos;
    // "distinct" removes repeated stored values; values that logoAddress turns into an empty
    // string are dropped below.
    for (const std::vector<std::u16string>& row : allRows("select distinct logo from channel_logo;", {}, 1)) {
        const std::string logo = logoAddress(kestrel::toUtf8(row[0]));
        if (!logo.empty()) {
            logos.push_back(logo);
        }
    }
    return logos;
}

cRequestHeaders cPlayerDatabase::currentHeaders()
{
    if (mMode == ModeFavourite) {
        // A favourite without a valid index or without a headers entry gets no headers.
        return favouriteChosen() && static_cast<size_t>(mFavouriteIndex) < mFavouriteHeaders.size()
                   ? mFavouriteHeaders[static_cast<size_t>(mFavouriteIndex)]
                   : cRequestHeaders();
    }
    if (mMode == ModeDirect) {
        return cRequestHeaders(); // a stream opened directly names none
    }
    // Catalogue mode: the headers stored for the current decoded address.
    return catalogueHeaders(currentAddress());
}

cRequestHeaders cPlayerDatabase::headersFor(const std::u16string& address)
{
    // Only the favourite's own address carries its headers; its other addresses, taken from the
    // catalogue channel, fall through to catalogueHeaders below.
    if (mMode == ModeFavourite && favouriteChosen() &&
        decodeAddress(mFavouriteAddresses[static_cast<size_t>(mFavouriteIndex)]) == address) {
        return currentHeaders();
    }
    if (mMode == ModeDirect) {
        return cRequestHeaders();
    }
    return catalogueHeaders(address);
}

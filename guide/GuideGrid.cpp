// The programme grid's reads of the guide file: a window of programmes
// across many channels at once, and how far the guide reaches.
//
// The rows go to SQLite as one JSON array of [channel, shift] pairs, which
// json_each walks in order; for each pair the programmes come from the
// index on (channel, stop), from the first that ends after the window's
// start. The join is written as a cross join so that the planner keeps
// the rows outside and the index inside whatever its statistics say.

#include "guide/Guide.h"

#include <cstdio>

#include <sqlite3.h>

#include "kestrel/Log.h"
#include "store/Statement.h"

namespace {

const char* const Log = "guide";

const char* const BetweenSql =
    "select r.key, p.start, p.stop, p.title, p.subtitle, p.description, p.category, "
    "json_extract(r.value, '$[1]') "
    "from json_each(?1) as r cross join programmes as p "
    "where p.channel = json_extract(r.value, '$[0]') "
    "and p.stop > ?2 - json_extract(r.value, '$[1]') "
    "and p.start < ?3 - json_extract(r.value, '$[1]') "
    "order by r.key, p.stop;";

// A JSON string of the text: the guide's ids are UTF-8 from the XML
// reader; quotes, backslashes and control characters are escaped.
void appendJsonString(std::string& json, const std::string& text)
{
    json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    json += '"';
}

} // namespace

std::vector<cGridProgramme> cGuide::programmesBetween(const std::vector<cGridRow>& rows, int64_t fromUtc,
                                                      int64_t toUtc) const
{
    std::vector<cGridProgramme> programmes;
    if (rows.empty() || toUtc <= fromUtc) {
        return programmes;
    }
    if (mBetween == nullptr &&
        sqlite3_prepare_v3(mConnection, BetweenSql, -1, SQLITE_PREPARE_PERSISTENT, &mBetween, nullptr) != SQLITE_OK) {
        kestrel::logWarning(Log, std::string("the guide's grid cannot be read: ") + sqlite3_errmsg(mConnection));
        sqlite3_finalize(mBetween);
        mBetween = nullptr;
        return programmes;
    }
    // Rows without a channel keep their place in the array (and so their
    // index) but match no programme.
    std::string json = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        json += i == 0 ? "[" : ",[";
        appendJsonString(json, rows[i].channel);
        json += ',';
        json += std::to_string(rows[i].shiftSeconds);
        json += ']';
    }
    json += ']';
    sqlite3_bind_text(mBetween, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(mBetween, 2, fromUtc);
    sqlite3_bind_int64(mBetween, 3, toUtc);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(mBetween)) == SQLITE_ROW) {
        const int64_t row = sqlite3_column_int64(mBetween, 0);
        if (row < 0 || static_cast<size_t>(row) >= rows.size() || rows[static_cast<size_t>(row)].channel.empty()) {
            continue;
        }
        const int64_t shift = sqlite3_column_int64(mBetween, 7);
        cGridProgramme item;
        item.row = static_cast<size_t>(row);
        item.programme.start = sqlite3_column_int64(mBetween, 1) + shift;
        item.programme.stop = sqlite3_column_int64(mBetween, 2) + shift;
        item.programme.title = columnText(mBetween, 3);
        item.programme.subTitle = columnText(mBetween, 4);
        item.programme.description = columnText(mBetween, 5);
        item.programme.category = columnText(mBetween, 6);
        programmes.push_back(std::move(item));
    }
    if (code != SQLITE_DONE) {
        // A guide that fails half-way (a damaged file, the statement's time
        // limit) shows what was read; the grid stays usable.
        kestrel::logWarning(Log, std::string("the guide's grid was read in part: ") + sqlite3_errmsg(mConnection));
    }
    sqlite3_reset(mBetween);
    sqlite3_clear_bindings(mBetween);
    return programmes;
}

int64_t cGuide::reach() const
{
    if (mReach >= 0) {
        return mReach;
    }
    mReach = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(mConnection, "select max(stop) from programmes;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        mReach = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return mReach;
}

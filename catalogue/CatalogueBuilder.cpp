/*
 * Turns a tab-separated channel listing into an SQLite catalogue file, and prints such a file back
 * as listing lines. parseListing validates every line into cListingEntry values, all or nothing.
 * buildCatalogue writes those entries to a ".part" file: a `channels` table with encoded
 * addresses, side tables only for values some entry has, and optional indexes. It then checks,
 * flushes and renames that file over the output. listCatalogue checks a file before opening it,
 * then prints its rows in insertion order with decoded addresses and escaped fields.
 */
#include "catalogue/CatalogueBuilder.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <istream>
#include <ostream>

#include <sqlite3.h>
#include <unistd.h>

#include "catalogue/AddressCodec.h"
#include "catalogue/CatalogueCheck.h"
#include "kestrel/Exception.h"
#include "kestrel/Log.h"
#include "kestrel/Unicode.h"
#include "store/SqliteConnection.h"
#include "store/Statement.h"

namespace {

// One input line longer than this is refused rather than stored: no field
// of a real channel comes near it.
constexpr size_t MaxLineBytes = 64 * 1024;

// The statements of the browser (country, type, name filters and groups)
// each find a matching index here. Rows with equal keys stay in table order
// inside an index, so "the first row" of a lookup is the same with the
// indexes as without them.
const char* const IndexStatements[] = {
    "create index channels_country_type_name on channels (country, type, name);",
    "create index channels_type_name on channels (type, name);",
    "create index channels_country_name on channels (country, name);",
    "create index channels_name on channels (name);",
};

// Splits on every tab and keeps empty fields, so "a\t\tb" gives {"a", "", "b"}, a trailing tab
// adds a final empty field, and a line without tabs gives one field.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Only the exception from fromUtf8 matters here; the converted text is dropped. A NUL byte is
// valid UTF-8 but is refused all the same.
bool isValidUtf8(const std::string& text)
{
    try {
        kestrel::fromUtf8(text);
        return text.find('\0') == std::string::npos;
    } catch (const kestrel::cUnicodeConversionException&) {
        return false;
    }
}

// Runs the statement text through sqlite3_exec and, on failure, overwrites `error` with the
// statement followed by SQLite's message, or "failed" when SQLite gave none.
bool execute(sqlite3* connection, const char* statement, std::string& error)
{
    char* message = nullptr;
    if (sqlite3_exec(connection, statement, nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string(statement) + ": " + (message ? message : "failed");
        sqlite3_free(message);
        return false;
    }
    return true;
}

// A field as one printable piece of a line: valid UTF-8, tabs and line
// breaks as blanks, other control characters escaped, so that a catalogue
// from elsewhere cannot break the listing's lines or drive the terminal.
std::string oneLine(const std::string& text) { return kestrel::printableText(text, true); }

// What a side table is keyed by: a channel's address (headersKey() of it,
// in a column "url") or its name (in a column "name").
enum class eTableKey { Address, Name };

// A table of values kept once per key beside `channels` (the first
// entry's), made only when some entry has such values: a catalogue of
// channels without any is the same file as it always was. values(entry)
// gives the columns after the key, or nothing for an entry without them.
bool writeSideTable(sqlite3* connection, const std::vector<cListingEntry>& entries, const std::string& table,
                    eTableKey keyedBy, const std::vector<std::string>& columns,
                    const std::function<std::vector<std::string>(const cListingEntry&)>& values, std::string& error)
{
    // No table or index is created when every entry yields an empty row. values() is called again
    // for each entry in the insert loop below.
    const bool any = std::any_of(entries.begin(), entries.end(),
                                 [&values](const cListingEntry& entry) { return !values(entry).empty(); });
    if (!any) {
        return true;
    }
    const std::string keyColumn = keyedBy == eTableKey::Address ? "url" : "name";
    std::string create = "create table " + table + " (" + keyColumn + " text";
    std::string insertText = "insert into " + table + " (" + keyColumn;
    std::string parameters = "?1";
    // Builds the key column plus the given columns, with the key as ?1. For {"user_agent",
    // "referrer", "origin"} the parameters become "?1, ?2, ?3, ?4".
    for (size_t i = 0; i < columns.size(); ++i) {
        create += ", " + columns[i] + " text";
        insertText += ", " + columns[i];
        parameters += ", ?" + std::to_string(i + 2);
    }
    // The index is named after the table and key column, e.g. "channel_logo_name".
    const std::string index = "create index " + table + "_" + keyColumn + " on " + table + " (" + keyColumn + ");";
    if (!execute(connection, (create + ");").c_str(), error) || !execute(connection, index.c_str(), error)) {
        return false;
    }
    cStatement insert;
    if (sqlite3_prepare_v2(connection, (insertText + ") values (" + parameters + ");").c_str(), -1, &insert.handle,
                           nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(connection);
        return false;
    }
    // Only the first entry with a given key gets a row. Later entries with the same key are
    // skipped even when their values differ.
    std::set<std::string> written;
    for (const cListingEntry& entry : entries) {
        std::vector<std::string> row = values(entry);
        if (row.empty()) {
            continue;
        }
        // An address key is headersKey of the address, converted through UTF-16 and back. Two
        // addresses with the same headersKey share one row.
        const std::string key = keyedBy == eTableKey::Address
                                    ? kestrel::toUtf8(headersKey(kestrel::fromUtf8(entry.address)))
                                    : entry.name;
        if (!written.insert(key).second) {
            continue;
        }
        // Putting the key first lines the row up with parameters ?1..?n.
        row.insert(row.begin(), key);
        for (size_t i = 0; i < row.size(); ++i) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since `row` is destroyed at the end of
            // each iteration.
            sqlite3_bind_text(insert.handle, static_cast<int>(i + 1), row[i].data(), static_cast<int>(row[i].size()),
                              SQLITE_TRANSIENT);
        }
        if (sqlite3_step(insert.handle) != SQLITE_DONE) {
            error = sqlite3_errmsg(connection);
            return false;
        }
        // Reset lets the one prepared insert run again for the next entry. Every parameter is
        // bound anew each time because all rows have the same width.
        sqlite3_reset(insert.handle);
    }
    return true;
}

// The side tables of the channels: request headers, guide ids and shifts,
// catch-up (by address), numbers and logos (by name).
bool writeChannelTables(sqlite3* connection, const std::vector<cListingEntry>& entries, std::string& error)
{
    using tRow = std::vector<std::string>;
    // The && chain stops at the first table that fails, leaving that table's message in `error`.
    const auto byAddress = eTableKey::Address;
    return writeSideTable(connection, entries, "channel_headers", byAddress, {"user_agent", "referrer", "origin"},
                          [](const cListingEntry& entry) {
                              // Empty headers count as none, so no row is written for them.
                              return entry.headers.empty() ? tRow()
                                                           : tRow{entry.headers.userAgent, entry.headers.referrer,
                                                                  entry.headers.origin};
                          },
                          error) &&
           writeSideTable(connection, entries, "channel_guide", byAddress, {"guide_id"},
                          [](const cListingEntry& entry) {
                              return entry.guideId.empty() ? tRow() : tRow{entry.guideId};
                          },
                          error) &&
           writeSideTable(connection, entries, "channel_guide_shift", byAddress, {"minutes"},
                          [](const cListingEntry& entry) {
                              // A shift of zero is indistinguishable from no shift and writes
                              // nothing.
                              return entry.guideShiftMinutes == 0 ? tRow()
                                                                  : tRow{std::to_string(entry.guideShiftMinutes)};
                          },
                          error) &&
           writeSideTable(connection, entries, "channel_catchup", byAddress, {"mode", "source", "days"},
                          [](const cListingEntry& entry) {
                              // days is stored as decimal text, like every value in these tables.
                              return entry.catchUp.empty() ? tRow()
                                                           : tRow{entry.catchUp.mode, entry.catchUp.source,
                                                                  std::to_string(entry.catchUp.days)};
                          },
                          error) &&
           writeSideTable(connection, entries, "channel_number", eTableKey::Name, {"number"},
                          [](const cListingEntry& entry) {
                              // Number 0 means no number, so channel number 0 cannot be stored.
                              return entry.number == 0 ? tRow() : tRow{std::to_string(entry.number)};
                          },
                          error) &&
           writeSideTable(connection, entries, "channel_logo", eTableKey::Name, {"logo"},
                          [](const cListingEntry& entry) { return entry.logo.empty() ? tRow() : tRow{entry.logo}; },
                          error);
}

} // namespace

bool parseListing(std::istream& listing, std::vector<cListingEntry>& entries, std::string& error)
{
    std::vector<cListingEntry> parsed;
    std::string line;
    // Numbering counts every line, blanks and comments included, so the positions in error
    // messages match the file.
    for (size_t number = 1; std::getline(listing, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        // The limit is checked before the '\r' is stripped, so a CRLF line counts its carriage
        // return.
        if (line.size() > MaxLineBytes) {
            error = where + "longer than " + std::to_string(MaxLineBytes) + " bytes";
            return false;
        }
        // Stripping a trailing '\r' lets CRLF listings parse like LF ones.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Only '#' as the very first byte marks a comment.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (!isValidUtf8(line)) {
            error = where + "not valid UTF-8 text";
            return false;
        }
        const std::vector<std::string> fields = splitTabs(line);
        // Exactly five fields: a stray tab inside the description yields six and refuses the line.
        if (fields.size() != 5) {
            error = where + "expected 5 tab-separated fields (country, type, name, description, address), found " +
                    std::to_string(fields.size());
            return false;
        }
        // Field order is country, type, name, description, address. Only the description may be
        // empty.
        cListingEntry entry{fields[0], fields[1], fields[2], fields[3], fields[4]};
        if (entry.country.empty() || entry.type.empty() || entry.name.empty()) {
            error = where + "country, type and name must not be empty";
            return false;
        }
        if (entry.address.empty()) {
            error = where + "the address is empty";
            return false;
        }
        // Address bytes must lie within 0x20..0x7E, so a space is allowed but tabs and non-ASCII
        // bytes are not.
        for (unsigned char c : entry.address) {
            if (c < 0x20 || c >= 0x7F) {
                error = where + "the address must be printable ASCII";
                return false;
            }
        }
        parsed.push_back(std::move(entry));
    }
    // Only bad() signals a read error. getline sets eofbit and failbit at the normal end of input.
    if (listing.bad()) {
        error = "the listing could not be read";
        return false;
    }
    // `entries` is replaced only after every line has passed, so a failure leaves the caller's
    // vector unchanged.
    entries = std::move(parsed);
    return true;
}

bool buildCatalogue(const std::vector<cListingEntry>& entries, const std::string& outputPath,
                    const cBuildOptions& options, std::string& error)
{
    // The build works on a separate file so `outputPath` is only ever replaced by a finished,
    // checked file. A leftover part file is removed first so SQLite starts from an empty database.
    const std::string partPath = outputPath + ".part";
    std::remove(partPath.c_str());
    bool built = false;
    {
        // The inner block ends the connection's lifetime before the file is checked, flushed and
        // renamed.
        cConnection connection;
        if (sqlite3_open_v2(partPath.c_str(), &connection.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            error = "cannot create " + partPath;
        } else {
            // The lambda lets each failing step just return false, with `error` already set by
            // execute or sqlite3_errmsg.
            built = [&] {
                // The part file is thrown away on any failure, so the build
                // needs no journal.
                if (!execute(connection.handle, "pragma journal_mode = off;", error) ||
                    !execute(connection.handle, "pragma synchronous = off;", error) ||
                    !execute(connection.handle,
                             "create table channels (country text, type text, name text, description text, "
                             "url text);",
                             error) ||
                    !execute(connection.handle, "begin;", error)) {
                    return false;
                }
                // Prepared once and reused for every channel row.
                cStatement insert;
                if (sqlite3_prepare_v2(connection.handle,
                                       "insert into channels (country, type, name, description, url) "
                                       "values (?1, ?2, ?3, ?4, ?5);",
                                       -1, &insert.handle, nullptr) != SQLITE_OK) {
                    error = sqlite3_errmsg(connection.handle);
                    return false;
                }
                // Side tables are written inside the same transaction. They are keyed by the
                // listing's address or name, while `channels` holds the encoded address.
                if (!writeChannelTables(connection.handle, entries, error)) {
                    return false;
                }
                // One generator serves every address of this build.
                cAddressGenerator generator;
                for (const cListingEntry& entry : entries) {
                    // The address goes UTF-8 to UTF-16 for encodeAddress, and the result back to
                    // UTF-8 for the url column.
                    const std::string url =
                        kestrel::toUtf8(encodeAddress(kestrel::fromUtf8(entry.address), generator));
                    const std::string* values[] = {&entry.country, &entry.type, &entry.name, &entry.description,
                                                   &url};
                    for (int i = 0; i < 5; ++i) {
                        sqlite3_bind_text(insert.handle, i + 1, values[i]->data(),
                                          static_cast<int>(values[i]->size()), SQLITE_TRANSIENT);
                    }
                    if (sqlite3_step(insert.handle) != SQLITE_DONE) {
                        error = sqlite3_errmsg(connection.handle);
                        return false;
                    }
                    sqlite3_reset(insert.handle);
                }
                // Indexes are built after all rows are inserted, and only when asked for.
                if (options.indexes) {
                    for (const char* statement : IndexStatements) {
                        if (!execute(connection.handle, statement, error)) {
                            return false;
                        }
                    }
                }
                return execute(connection.handle, "commit;", error);
            }();
        }
    }
    std::string problem;
    // The check reads the closed part file. A failure there discards the build like any other
    // failure.
    if (built && !checkCatalogueFile(kestrel::fromUtf8(partPath), problem)) {
        error = "the built catalogue fails its check: " + problem;
        built = false;
    }
    if (built) {
        // Flush the finished file before it takes the target's name.
        FILE* file = std::fopen(partPath.c_str(), "rb");
        built = file && fsync(fileno(file)) == 0;
        if (file) {
            std::fclose(file);
        }
        if (!built) {
            error = "cannot flush " + partPath;
        }
    }
    // On POSIX, rename replaces an existing target in one step, so readers see either the old
    // catalogue or the new one.
    if (built && std::rename(partPath.c_str(), outputPath.c_str()) != 0) {
        error = "cannot rename " + partPath + " to " + outputPath;
        built = false;
    }
    // Every failure path, including failure to create the file, ends here. The output path is left
    // as it was.
    if (!built) {
        std::remove(partPath.c_str());
    }
    return built;
}

bool listCatalogue(const std::string& catalogPath, std::ostream& out, std::string& error)
{
    std::string problem;
    // The check runs before any query, so a file that fails it is never read as a catalogue.
    if (!checkCatalogueFile(kestrel::fromUtf8(catalogPath), problem)) {
        // The reason may quote the file (a view's name): printable, like
        // the listing.
        error = catalogPath + " is not a catalogue: " + oneLine(problem);
        return false;
    }
    cConnection connection;
    cStatement select;
    connection.handle = openHardenedConnection(catalogPath, problem);
    if (!connection.handle) {
        error = "cannot open " + catalogPath + ": " + problem;
        return false;
    }
    // rowid order is insertion order, which is the order of the listing the catalogue was built
    // from.
    if (sqlite3_prepare_v2(connection.handle,
                           "select country, type, name, description, url from channels order by rowid;", -1,
                           &select.handle, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(connection.handle);
        return false;
    }
    int result;
    while ((result = sqlite3_step(select.handle)) == SQLITE_ROW) {
        // Each field is escaped and followed by a tab, so every output line keeps the listing's
        // five-field shape.
        for (int column = 0; column < 4; ++column) {
            out << oneLine(columnText(select.handle, column)) << '\t';
        }
        // Column 4 holds hexadecimal digits; the decoded address is ASCII,
        // control characters included.
        const std::string digits = columnText(select.handle, 4);
        // Each hex digit byte is widened to one char16_t for decodeAddress, and the decoded
        // address is escaped like the other fields.
        out << oneLine(kestrel::toUtf8(decodeAddress(std::u16string(digits.begin(), digits.end())))) << '\n';
    }
    // The loop also ends on an error code. Anything but SQLITE_DONE is reported.
    if (result != SQLITE_DONE) {
        error = sqlite3_errmsg(connection.handle);
        return false;
    }
    // Write errors on `out` show only here, through the stream's state.
    return static_cast<bool>(out);
}

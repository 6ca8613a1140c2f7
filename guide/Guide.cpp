// Reading the guide file (its tables: GuideBuilder.h) for the main loop:
// where it lies, the match of a catalogue channel, now and next, and how
// many channels it holds. The grid's reads are GuideGrid.cpp's.

#include "guide/Guide.h"

#include <sqlite3.h>

#include "kestrel/File.h"
#include "kestrel/Log.h"
#include "store/SqliteConnection.h"
#include "store/Statement.h"

namespace {

const char* const Log = "guide";

} // namespace

// Adds a slash only when the folder is not empty and does not already end in one. For example,
// u"/tv/ch" gives u"/tv/ch/guide", and u"/tv/ch/" gives the same path.
std::u16string guideFilePath(const std::u16string& channelFolder)
{
    std::u16string path = channelFolder;
    if (!path.empty() && path.back() != u'/') {
        path += u'/';
    }
    return path + u"guide";
}

std::unique_ptr<cGuide> cGuide::open(const std::u16string& path)
{
    std::string native;
    // A path that cannot be made native, or a file that is not there, gives null without any log
    // line. Only a file that fails to open or prepare is logged.
    if (!kestrel::toNativePath(path, native) || !kestrel::fileExists(path)) {
        return nullptr;
    }
    std::string problem;
    sqlite3* connection = openHardenedConnection(native, problem);
    if (connection == nullptr) {
        kestrel::logWarning(Log, "the guide " + native + " cannot be opened: " + problem);
        return nullptr;
    }
    // The guide takes ownership of the connection before any statement is prepared. A failed
    // prepare then returns null, and the destructor finalizes the statements prepared so far and
    // closes the connection.
    std::unique_ptr<cGuide> guide(new cGuide());
    guide->mConnection = connection;
    // These are prepared persistent because each one is reset and reused for every lookup. If any
    // table or column is missing, preparing fails and the file is refused as not a guide. The
    // "order by rowid limit 1" picks the earliest row when several rows share a folded id or name
    // key. The now-and-next query returns at most the two earliest stops after the given time.
    const struct {
        sqlite3_stmt** statement;
        const char* sql;
    } Statements[] = {
        {&guide->mById, "select id from channels where id = ?1;"},
        {&guide->mByFoldedId, "select id from channels where folded = ?1 order by rowid limit 1;"},
        {&guide->mByName, "select channel from names where key = ?1 order by rowid limit 1;"},
        {&guide->mNowNext, "select start, stop, title, subtitle, description, category from programmes "
                           "where channel = ?1 and stop > ?2 order by stop limit 2;"},
    };
    for (const auto& statement : Statements) {
        if (sqlite3_prepare_v3(connection, statement.sql, -1, SQLITE_PREPARE_PERSISTENT, statement.statement,
                               nullptr) != SQLITE_OK) {
            kestrel::logWarning(Log, "the guide " + native + " is not a guide: " + sqlite3_errmsg(connection));
            return nullptr;
        }
    }
    return guide;
}

cGuide::~cGuide()
{
    // mBetween stays null until a grid is asked for, and finalizing a null statement does nothing
    // in SQLite.
    for (sqlite3_stmt* statement : {mById, mByFoldedId, mByName, mNowNext, mBetween}) {
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(mConnection);
}

namespace {

// The first column of the statement's first row for one text, or empty.
std::string firstText(sqlite3_stmt* statement, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so value need not outlive the step. A failed
    // step is not told apart from no row: both give an empty result.
    sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    std::string found;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        found = columnText(statement, 0);
    }
    // Resetting and clearing the bindings leaves the shared statement ready for the next lookup
    // and holding no old text.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return found;
}

} // namespace

std::string cGuide::matchChannel(const std::string& tvgId, const std::string& name) const
{
    // An empty tvg-id skips both id lookups and goes straight to the name.
    if (!tvgId.empty()) {
        std::string found = firstText(mById, tvgId);
        if (found.empty()) {
            found = firstText(mByFoldedId, foldGuideId(tvgId));
        }
        if (!found.empty()) {
            return found;
        }
    }
    const std::string key = guideNameKey(name);
    // A name with no key is never looked up and gives an empty match.
    return key.empty() ? std::string() : firstText(mByName, key);
}

cNowNext cGuide::nowNext(const std::string& guideChannelId, int64_t nowUtc) const
{
    cNowNext result;
    sqlite3_bind_text(mNowNext, 1, guideChannelId.data(), static_cast<int>(guideChannelId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(mNowNext, 2, nowUtc);
    // Rows come ordered by stop and all stop after nowUtc. The first row counts as the current
    // programme only if it has already started; otherwise it becomes next, and a second row is
    // then dropped. For example, with nowUtc 1000, rows (900,1100) and (1100,1200) give now and
    // next. Rows (1050,1100) and (1100,1200) give only next = (1050,1100).
    for (int row = 0; row < 2 && sqlite3_step(mNowNext) == SQLITE_ROW; ++row) {
        cProgramme programme;
        programme.start = sqlite3_column_int64(mNowNext, 0);
        programme.stop = sqlite3_column_int64(mNowNext, 1);
        programme.title = columnText(mNowNext, 2);
        programme.subTitle = columnText(mNowNext, 3);
        programme.description = columnText(mNowNext, 4);
        programme.category = columnText(mNowNext, 5);
        if (row == 0 && programme.start <= nowUtc) {
            result.now = std::move(programme);
        } else if (!result.next) {
            result.next = std::move(programme);
        }
    }
    sqlite3_reset(mNowNext);
    sqlite3_clear_bindings(mNowNext);
    return result;
}

size_t cGuide::channelCount() const
{
    sqlite3_stmt* statement = nullptr;
    size_t count = 0;
    // This statement is prepared on every call rather than kept. A failed prepare or step gives 0,
    // and finalize runs even when preparing left the statement null.
    if (sqlite3_prepare_v2(mConnection, "select count(*) from channels;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = static_cast<size_t>(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
    return count;
}

/*
 * Builds a new guide database from what the refresh's sources give, with a staging database
 * attached beside it. The constructor creates both files fresh, makes the tables and prepares the
 * staging inserts. The caller then records each source, and stages its names and programmes inside
 * one begin/commit or rollback per source; copyOld stages a failed source's rows from the
 * installed guide instead. settle() reads the staged rows back one channel at a time, writes what
 * the settling rule keeps, then the channels, names and indexes. finish() detaches and deletes the
 * staging file, checks the result and closes it; the counters gathered along the way feed
 * logSettling().
 */
#include "guide/GuideBuilder.h"

#include <cstdio>

#include <sqlite3.h>

#include "guide/GuideText.h"
#include "guide/Settling.h"
#include "kestrel/File.h"
#include "kestrel/Log.h"
#include "kestrel/Unicode.h"
#include "store/SqliteConnection.h"

namespace {

// The log channel for every warning and info line written here.
const char* const Log = "guide";

// The finished guide's tables; stop is not null here, and every row's source refers to an id in
// sources.
const char* const Schema = R"(
create table sources (id integer primary key, address text not null);
create table programmes (channel text not null, start integer not null, stop integer not null,
  title text not null, subtitle text not null, description text not null, category text not null,
  source integer not null);
create table channels (id text primary key, folded text not null);
create table names (key text not null, name text not null, channel text not null, source integer not null);
)";

// Unlike the final table, seq records staging order so equal starts can be told apart later, and
// stop may be null until settle() fills it in.
const char* const StageSchema = R"(
create table stage.programmes (seq integer primary key, channel text not null, start integer not null,
  stop integer, title text not null, subtitle text not null, description text not null,
  category text not null, source integer not null);
create table stage.names (key text not null, name text not null, channel text not null, source integer not null);
)";

// Run only at the end of settle(), so the bulk inserts before it do not maintain these indexes.
const char* const Indexes = R"(
create index programmes_by_stop on programmes (channel, stop);
create index channels_by_folded on channels (folded);
create index names_by_key on names (key);
)";

} // namespace

// For example plural(1, "programme", "programmes") gives "1 programme", and a count of 0 gives "0
// programmes".
std::string plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The result of std::remove is not looked at, so a path with no file behind it is not an error.
void removeFile(const std::string& path)
{
    if (!path.empty()) {
        std::remove(path.c_str());
    }
}

// A missing file leaves the handle null and logs nothing; only a file that exists but fails to
// open is warned about.
cOldGuide::cOldGuide(const std::string& path)
{
    if (!kestrel::fileExists(kestrel::fromUtf8(path))) {
        return;
    }
    std::string problem;
    // When the handle comes back null, problem holds the reason used in the warning.
    mConnection.handle = openHardenedConnection(path, problem);
    if (mConnection.handle == nullptr) {
        kestrel::logWarning(Log, "the old guide " + path + " cannot be opened: " + problem);
    }
}

// The window is fixed once here: with now 100000, keepBefore 3600 and keepAfter 86400, mFrom is
// 96400 and mTo is 186400.
cGuideBuilder::cGuideBuilder(const std::string& partPath, const std::string& stagePath, const cGuideLimits& limits,
                             int64_t now)
    : mLimits(limits), mFrom(now - limits.keepBeforeSeconds), mTo(now + limits.keepAfterSeconds)
{
    // Files left behind would make the create table statements below fail, so both are deleted
    // before opening.
    removeFile(partPath);
    removeFile(stagePath);
    if (sqlite3_open_v2(partPath.c_str(), &mConnection.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        throw cSqlFailure("cannot create " + partPath);
    }
    // Both files are thrown away on any failure: no journal.
    mConnection.execute("pragma journal_mode = off; pragma synchronous = off; pragma cache_size = -8192;");
    {
        // The staging path is bound as a parameter rather than pasted into the SQL text.
        cStatement attach(mConnection.handle, "attach database ?1 as stage;");
        attach.text(1, stagePath);
        attach.run();
    }
    mConnection.execute("pragma stage.journal_mode = off; pragma stage.synchronous = off;");
    mConnection.execute(Schema);
    mConnection.execute(StageSchema);
    // Prepared once and reused for every source, until finish() releases them.
    mInsertSource = std::make_unique<cStatement>(mConnection.handle,
                                                 "insert into sources (id, address) values (?1, ?2);");
    mStageProgramme = std::make_unique<cStatement>(
        mConnection.handle, "insert into stage.programmes (channel, start, stop, title, subtitle, description, "
                            "category, source) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);");
    mStageName = std::make_unique<cStatement>(
        mConnection.handle, "insert into stage.names (key, name, channel, source) values (?1, ?2, ?3, ?4);");
}

// copyOld later finds a failed source's old rows by this address, since ids are given anew on each
// refresh.
void cGuideBuilder::addSource(int id, const std::string& address)
{
    mInsertSource->integer(1, id);
    mInsertSource->text(2, address);
    mInsertSource->run();
}

void cGuideBuilder::begin() { mConnection.execute("begin;"); }

void cGuideBuilder::commit() { mConnection.execute("commit;"); }

// sqlite3_get_autocommit is nonzero when no transaction is open, so a second call, or one after
// commit, does nothing; the rollback's own result is not checked.
void cGuideBuilder::rollback()
{
    if (!sqlite3_get_autocommit(mConnection.handle)) {
        sqlite3_exec(mConnection.handle, "rollback;", nullptr, nullptr, nullptr);
    }
}

// Names whose key comes out empty are dropped without counting against any cap.
void cGuideBuilder::stageName(const std::string& channel, const std::string& name, int source)
{
    const std::string key = guideNameKey(name);
    if (key.empty()) {
        return;
    }
    // operator[] starts a channel not seen before at 0.
    size_t& ofChannel = mNamesOf[channel];
    // Two caps apply: per channel, and across the whole guide as their product; with 4 names per
    // channel and 100 channels, the 401st staged name is refused even if its channel has none yet.
    if (ofChannel >= mLimits.read.maxNamesPerChannel ||
        mNamesStaged >= mLimits.read.maxNamesPerChannel * mLimits.read.maxChannels) {
        ++mNamesOverCap;
        return;
    }
    ++ofChannel;
    ++mNamesStaged;
    mStageName->text(1, key);
    mStageName->text(2, name);
    mStageName->text(3, channel);
    mStageName->integer(4, source);
    mStageName->run();
}

// maxProgrammes counts everything staged so far, from all sources and from copyOld together.
bool cGuideBuilder::stageProgramme(const cXmltvProgramme& programme, int source)
{
    if (mStaged >= mLimits.read.maxProgrammes) {
        return false;
    }
    mStageProgramme->text(1, programme.channel);
    mStageProgramme->integer(2, programme.start);
    // A missing stop is staged as null; settle() later ends the programme where the next one
    // starts.
    if (programme.stop) {
        mStageProgramme->integer(3, *programme.stop);
    } else {
        sqlite3_bind_null(mStageProgramme->handle, 3);
    }
    mStageProgramme->text(4, programme.title);
    mStageProgramme->text(5, programme.subTitle);
    mStageProgramme->text(6, programme.description);
    mStageProgramme->text(7, programme.category);
    mStageProgramme->integer(8, source);
    mStageProgramme->run();
    ++mStaged;
    return true;
}

// A programme with a stop shows if it ends after mFrom and starts before mTo; without a stop, its
// start must fall inside the window. With the window 1000 to 5000, start 900 and stop 1200 counts,
// but start 900 with no stop does not.
bool cGuideBuilder::inWindow(const cXmltvProgramme& programme) const
{
    return programme.start < mTo && (programme.stop ? *programme.stop > mFrom : programme.start >= mFrom);
}

// Runs after the failed source's own transaction has been rolled back, and opens its own
// transaction for the copied rows.
size_t cGuideBuilder::copyOld(const cOldGuide& old, const std::string& address, int source)
{
    if (!old.available()) {
        return 0;
    }
    size_t copied = 0;
    begin();
    try {
        // Rows are matched by the source's address, because the old guide's ids can differ from
        // this refresh's.
        cStatement rows(old.handle(),
                        "select p.channel, p.start, p.stop, p.title, p.subtitle, p.description, p.category "
                        "from programmes p join sources s on p.source = s.id where s.address = ?1 "
                        "order by p.rowid;");
        rows.text(1, address);
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(rows.handle)) == SQLITE_ROW) {
            cXmltvProgramme programme;
            programme.channel = rows.column(0);
            programme.start = sqlite3_column_int64(rows.handle, 1);
            // The old guide's stop column is not null, so each copied programme gets a stop.
            programme.stop = sqlite3_column_int64(rows.handle, 2);
            programme.title = rows.column(3);
            programme.subTitle = rows.column(4);
            programme.description = rows.column(5);
            programme.category = rows.column(6);
            // Skips rows that end by mFrom, start at or after mTo, or have no length; with mFrom
            // 1000, a row from 800 to 1000 is skipped.
            if (*programme.stop <= mFrom || programme.start >= mTo || *programme.stop <= programme.start) {
                continue;
            }
            // Once the guide is full, no more programmes are copied, but the names loop below
            // still runs.
            if (!stageProgramme(programme, source)) {
                break;
            }
            ++copied;
        }
        cStatement names(old.handle(), "select n.channel, n.name from names n join sources s "
                                       "on n.source = s.id where s.address = ?1 order by n.rowid;");
        names.text(1, address);
        while (sqlite3_step(names.handle) == SQLITE_ROW) {
            stageName(names.column(0), names.column(1), source);
        }
    } catch (const cSqlFailure& failure) {
        kestrel::logWarning(Log, "the old guide's programmes of " + address + " cannot be read: " +
                                     failure.what());
    }
    commit();
    return copied;
}

// Ids count from 1, so the vector has sourceCount + 1 slots and slot 0 stays 0.
std::vector<size_t> cGuideBuilder::settle(size_t sourceCount, const std::function<bool()>& stop, bool& stopped)
{
    std::vector<size_t> perSource(sourceCount + 1, 0);
    // Ordering by seq after start makes equal starts come back in staging order, so settleChannel
    // sees the first staged one first.
    mConnection.execute("create index stage.programmes_by_start on programmes (channel, start, seq);");
    // All of settle()'s writes, up to the indexes, go into this one transaction.
    mConnection.execute("begin;");
    cStatement rows(mConnection.handle,
                    "select channel, start, stop, title, subtitle, description, category, source "
                    "from stage.programmes order by channel, start, seq;");
    cStatement insert(mConnection.handle,
                      "insert into programmes (channel, start, stop, title, subtitle, description, category, "
                      "source) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);");
    // One channel's programmes at a time, in start order, settled by
    // the rule of Settling.h and written.
    struct cStaged {
        std::string title, subTitle, description, category;
        int64_t source = 0;
    };
    std::string channel;
    std::vector<cStagedTimes> times;
    std::vector<cStaged> staged;
    // Flushes the buffered channel and clears the buffers; on the first row both buffers are still
    // empty.
    const auto writeChannel = [&] {
        cSettleCounts counts;
        for (const cSettledTimes& kept : settleChannel(times, mFrom, mTo, counts)) {
            const cStaged& programme = staged[kept.index];
            insert.text(1, channel);
            insert.integer(2, kept.start);
            insert.integer(3, kept.stop);
            insert.text(4, programme.title);
            insert.text(5, programme.subTitle);
            insert.text(6, programme.description);
            insert.text(7, programme.category);
            insert.integer(8, programme.source);
            insert.run();
            // Counts a written row for its source only when the id fits the vector.
            if (programme.source >= 0 && static_cast<size_t>(programme.source) < perSource.size()) {
                ++perSource[static_cast<size_t>(programme.source)];
            }
            ++mProgrammes;
        }
        mSameStart += counts.sameStart;
        mOverlapsCut += counts.overlapsCut;
        mWithoutEnd += counts.withoutEnd;
        times.clear();
        staged.clear();
    };
    int code = SQLITE_ROW;
    size_t seen = 0;
    while ((code = sqlite3_step(rows.handle)) == SQLITE_ROW) {
        // Looks at the stop request only every 4096 rows, so the callback is not asked on every
        // row.
        if (++seen % 4096 == 0 && stop && stop()) {
            stopped = true;
            return perSource;
        }
        const std::string rowChannel = rows.column(0);
        // Rows arrive sorted by channel, so a new channel id means the previous channel's rows are
        // all buffered.
        if (rowChannel != channel) {
            writeChannel();
            channel = rowChannel;
        }
        cStagedTimes programme;
        programme.start = sqlite3_column_int64(rows.handle, 1);
        // A null stop leaves the field unset for the settling rule.
        if (sqlite3_column_type(rows.handle, 2) != SQLITE_NULL) {
            programme.stop = sqlite3_column_int64(rows.handle, 2);
        }
        times.push_back(programme);
        staged.push_back({rows.column(3), rows.column(4), rows.column(5), rows.column(6),
                          sqlite3_column_int64(rows.handle, 7)});
    }
    // Any end other than SQLITE_DONE throws, including an interruption by the progress handler of
    // watchStop().
    if (code != SQLITE_DONE) {
        throw cSqlFailure(sqlite3_errmsg(mConnection.handle));
    }
    // The last channel has no following row to trigger its flush.
    writeChannel();

    {
        // Channels are taken from the settled programmes, so a channel whose programmes were all
        // dropped gets no row.
        cStatement ids(mConnection.handle, "select distinct channel from programmes order by channel;");
        cStatement channel(mConnection.handle, "insert into channels (id, folded) values (?1, ?2);");
        while (sqlite3_step(ids.handle) == SQLITE_ROW) {
            const std::string id = ids.column(0);
            channel.text(1, id);
            channel.text(2, foldGuideId(id));
            channel.run();
            ++mChannels;
        }
    }
    // Each name once per channel, in the order the sources gave them.
    mConnection.execute("insert into names (key, name, channel, source) "
                        "select key, name, channel, source from "
                        "(select key, name, channel, source, min(rowid) as first from stage.names "
                        "where channel in (select id from channels) group by key, channel) order by first;");
    // The indexes are built after all rows are in.
    mConnection.execute(Indexes);
    mConnection.execute("commit;");
    return perSource;
}

// The staging statements are released before the detach, because they refer to stage tables.
void cGuideBuilder::finish(const std::string& stagePath)
{
    mStageProgramme.reset();
    mStageName.reset();
    mInsertSource.reset();
    mConnection.execute("detach database stage;");
    removeFile(stagePath);
    // quick_check's first row is the single text "ok" when it finds nothing wrong.
    cStatement check(mConnection.handle, "pragma quick_check;");
    if (sqlite3_step(check.handle) != SQLITE_ROW || check.column(0) != "ok") {
        throw cSqlFailure("the new guide fails SQLite's check");
    }
    // The check is finalized by hand and its handle cleared, so no unfinalized statement keeps
    // sqlite3_close from closing the connection.
    sqlite3_finalize(check.handle);
    check.handle = nullptr;
    if (sqlite3_close(mConnection.handle) != SQLITE_OK) {
        throw cSqlFailure("the new guide cannot be closed");
    }
    mConnection.handle = nullptr;
}

// SQLite calls the handler about every 10000 virtual machine steps; a nonzero return makes the
// running statement fail as interrupted.
void cGuideBuilder::watchStop(const std::function<bool()>& stop)
{
    mStop = stop;
    sqlite3_progress_handler(
        mConnection.handle, 10000,
        [](void* self) -> int {
            auto* builder = static_cast<cGuideBuilder*>(self);
            // Once set, mStopped stays true, so every later statement is interrupted too.
            builder->mStopped = builder->mStopped || (builder->mStop && builder->mStop());
            return builder->mStopped ? 1 : 0;
        },
        this);
}

// Only counters above zero are logged; programmes dropped for a repeated start are logged as info,
// the other counts as warnings.
void cGuideBuilder::logSettling() const
{
    if (mNamesOverCap > 0) {
        kestrel::logWarning(Log, plural(mNamesOverCap, "display-name", "display-names") +
                                     " beyond " + std::to_string(mLimits.read.maxNamesPerChannel) +
                                     " a channel (or the guide's cap) left out");
    }
    if (mSameStart > 0) {
        kestrel::logInfo(Log, plural(mSameStart, "programme", "programmes") +
                                  " with the start of another on its channel left out");
    }
    if (mOverlapsCut > 0) {
        kestrel::logWarning(Log, plural(mOverlapsCut, "programme", "programmes") +
                                     " overlapping the next one on its channel cut short");
    }
    if (mWithoutEnd > 0) {
        kestrel::logWarning(Log, plural(mWithoutEnd, "programme", "programmes") +
                                     " without a stop time and without a next programme skipped");
    }
}

#pragma once
// The builder of a new guide file, for refreshGuide (GuideRefresh.cpp),
// which reads the sources, drives the builder and installs what it built;
// cGuide (Guide.h) and GuideGrid.cpp read the file.
//
// The file holds
//   sources    (id, address): the sources of this guide, in the order given;
//   programmes (channel, start, stop, title, subtitle, description,
//               category, source): on each channel in start order, without
//               overlaps, each with a stop, indexed by (channel, stop) so
//               that now and next are the first two rows after a time;
//   channels   (id, folded): every channel with programmes, with its id in
//               lower case for the match without regard to case;
//   names      (key, name, channel, source): the display-names of those
//               channels by guideNameKey.
//
// What each source gives is first written into a staging file beside the
// guide ("guide.stage"), one transaction per source (begin, then the
// source's names and programmes, then commit or rollback), so that a source
// that fails half-way leaves nothing there and its programmes of the old
// guide (copyOld) take their place. settle() then reads the staged rows
// back per channel in start order, settles their stops by the rule of
// Settling.h and writes the kept ones to the new guide ("guide.part");
// finish() checks and closes it. Renaming it over "guide" is the
// refresh's.
//
// A failure of SQLite throws cSqlFailure; both files are then only fit to
// be thrown away. One thread (the refresh's).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "guide/Guide.h"
#include "guide/XmltvReader.h"
#include "store/Statement.h"

// "1 programme", "2 programmes": counts in the builder's and the refresh's
// log lines.
std::string plural(size_t count, const char* one, const char* many);
// Removes the file, if any; an empty path is none.
void removeFile(const std::string& path);

// Where the old guide's rows of a failed source come from: the installed
// guide, opened hardened (it is read like any other file on disk).
class cOldGuide {
public:
    // Not available when there is no such file or it cannot be opened (a
    // warning says why).
    explicit cOldGuide(const std::string& path);
    bool available() const { return mConnection.handle != nullptr; }
    sqlite3* handle() const { return mConnection.handle; }

private:
    cConnection mConnection; // set at construction
};

class cGuideBuilder {
public:
    // Makes the new guide at partPath and its staging file at stagePath
    // (either left by an earlier refresh is removed first), to keep the
    // programmes showing from now - keepBefore to now + keepAfter.
    cGuideBuilder(const std::string& partPath, const std::string& stagePath, const cGuideLimits& limits, int64_t now);

    // The span of the programmes kept (UTC seconds).
    cXmltvWindow window() const { return {mFrom, mTo}; }

    // Records a source of the guide; ids count from 1 in the order given.
    void addSource(int id, const std::string& address);

    // One source's transaction on the staging file.
    void begin();
    void commit();
    // Drops what the open transaction staged; nothing when none is open.
    void rollback();

    // A channel may be declared again and again with new names: what a
    // channel may have (the reader's cap for one declaration) holds for all
    // its declarations together, and every channel's together.
    void stageName(const std::string& channel, const std::string& name, int source);
    // False when the guide is full.
    bool stageProgramme(const cXmltvProgramme& programme, int source);
    // True when the programme can show inside the window.
    bool inWindow(const cXmltvProgramme& programme) const;
    // Stages the rows the old guide holds from the source; their count.
    size_t copyOld(const cOldGuide& old, const std::string& address, int source);

    // From now on, any statement of the builder ends at its next look at
    // the stop request (every few thousand steps of SQLite's): sorting and
    // indexing a large guide takes seconds.
    void watchStop(const std::function<bool()>& stop);
    // Writes the staged programmes into the guide, each channel's in start
    // order: a programme without a stop ends where the next one starts, a
    // later start cuts an earlier programme short, and of two programmes
    // with the same start the first staged is kept. Then the channels, the
    // names and the indexes. Returns the rows kept per source id (index 0
    // unused); sets stopped and returns early when it finds stop() true.
    std::vector<size_t> settle(size_t sourceCount, const std::function<bool()>& stop, bool& stopped);
    // Logs what the caps and the settling left out or changed.
    void logSettling() const;
    // Removes the staging file; the finished file passes SQLite's own check
    // and closes cleanly.
    void finish(const std::string& stagePath);

    // What the settled guide holds.
    size_t channels() const { return mChannels; }
    size_t programmes() const { return mProgrammes; }
    // The stop request interrupted a statement.
    bool stopped() const { return mStopped; }

private:
    const cGuideLimits& mLimits; // the caller's, which outlives the builder
    const int64_t mFrom, mTo;    // set at construction
    cConnection mConnection;     // the new guide, with the staging file attached
    std::unique_ptr<cStatement> mInsertSource, mStageProgramme, mStageName; // until finish()
    size_t mStaged = 0;
    std::unordered_map<std::string, size_t> mNamesOf; // names staged per channel id
    size_t mNamesStaged = 0, mNamesOverCap = 0;
    std::function<bool()> mStop; // set by watchStop(), asked by SQLite's progress handler
    bool mStopped = false;       // the stop request interrupted a statement
    size_t mSameStart = 0, mOverlapsCut = 0, mWithoutEnd = 0;
    size_t mChannels = 0, mProgrammes = 0;
};

#pragma once
// How each source fared at its last refresh in this run: a channel list,
// a programme guide or the catalogue server, with what it gave (channels
// or programmes) and when, or why it failed and whether its last good
// channels (or programmes) were kept. The catalogue update and the guide's
// refresh record them as they go; the update scene and the sources scene
// show them, in the user's language, from the kinds below. Nothing here is
// stored: every start refreshes every source again.
//
// Any thread: the record is guarded by a lock of its own.

#include <cstdint>
#include <string>
#include <vector>

class cFetchFailure;

// Why a source could not be read, as data.
struct sSourceFailure {
    enum eKind {
        KindOther,         // anything below does not say it
        KindHostUnknown,   // the host name could not be resolved
        KindRefused,       // nothing accepted the connection
        KindNoAnswer,      // no answer in time
        KindHttpStatus,    // the server answered httpStatus
        KindSecure,        // the secure connection could not be set up
        KindNoSuchFile,    // a local file that is not there
        KindUnreadable,    // a local file that cannot be read, or not a plain file
        KindTooLarge,      // larger than the program takes
        KindNothingUsable, // read whole, but no channel (no programme in the window)
        KindNotInstalled,  // read, but the catalogue (guide) could not be made or installed
    };
    eKind kind = KindOther;
    int httpStatus = 0; // KindHttpStatus only

    bool operator==(const sSourceFailure&) const = default;
};

// The kind a failed download stands for.
sSourceFailure sourceFailureOfFetch(const cFetchFailure& failure);

struct sSourceReport {
    enum eSource { List, Guide, Server };
    enum eState {
        Read,    // read whole: count is what it gave
        KeptOld, // failed; count is what its last good copy still gives
        Failed,  // failed and gives nothing
    };
    eSource source = List;
    std::string address; // as stored (the server as "host:port" or its base address)
    eState state = Failed;
    uint64_t count = 0;     // channels (lists, server) or programmes (guides); 0 when unknown
    int64_t when = 0;       // seconds since 1970 (UTC) when the refresh of it ended
    sSourceFailure failure; // KeptOld and Failed
};

// Records a report, replacing the one of the same source and address.
void recordSourceReport(sSourceReport report);
// Forgets every report of one kind of source (before a refresh of that
// kind, so that removed sources leave no row behind).
void forgetSourceReports(sSourceReport::eSource source);
// Forgets the report of one source (a source the user removed).
void forgetSourceReport(sSourceReport::eSource source, const std::string& address);
// Every report, in the order they were first recorded.
std::vector<sSourceReport> sourceReports();
// The report of one source; false when none is recorded.
bool findSourceReport(sSourceReport::eSource source, const std::string& address, sSourceReport& report);

// The names of kinds and states, for log lines and test messages.
const char* sourceFailureKindName(sSourceFailure::eKind kind);

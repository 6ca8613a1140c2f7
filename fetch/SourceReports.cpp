/*
 * Keeps this run's source reports in one vector under one mutex, and every function holds that
 * lock for its whole body, so callers only ever get copies. recordSourceReport overwrites the
 * entry with the same source and address where it stands, or appends one, so the vector keeps the
 * order of first recording. The forget functions erase by source, or by source and address.
 * sourceFailureOfFetch turns a fetch failure's reason into a kind, and sourceFailureKindName gives
 * each kind a fixed English name.
 */
#include "fetch/SourceReports.h"

#include <algorithm>
#include <mutex>

#include "fetch/Fetch.h"

namespace {

std::mutex reportLock;
// Holds at most one entry per source and address pair. recordSourceReport keeps this by replacing
// matches instead of adding a second one.
std::vector<sSourceReport> reports; // guarded by reportLock

} // namespace

// The HTTP status is copied only for ReasonStatus; every other kind keeps httpStatus at 0. No
// fetch reason maps to KindNoSuchFile, KindUnreadable, KindNothingUsable or KindNotInstalled.
sSourceFailure sourceFailureOfFetch(const cFetchFailure& failure)
{
    sSourceFailure result;
    switch (failure.reason()) {
    case cFetchFailure::ReasonHostUnknown:
        result.kind = sSourceFailure::KindHostUnknown;
        break;
    case cFetchFailure::ReasonRefused:
        result.kind = sSourceFailure::KindRefused;
        break;
    case cFetchFailure::ReasonNoAnswer:
        result.kind = sSourceFailure::KindNoAnswer;
        break;
    case cFetchFailure::ReasonStatus:
        result.kind = sSourceFailure::KindHttpStatus;
        result.httpStatus = failure.status();
        break;
    case cFetchFailure::ReasonSecure:
        result.kind = sSourceFailure::KindSecure;
        break;
    case cFetchFailure::ReasonTooLarge:
        result.kind = sSourceFailure::KindTooLarge;
        break;
    // Leaves the default KindOther in place.
    case cFetchFailure::ReasonOther:
        break;
    }
    return result;
}

void recordSourceReport(sSourceReport report)
{
    std::lock_guard<std::mutex> guard(reportLock);
    // The old entry is overwritten where it stands rather than erased and appended, so an updated
    // source keeps its place in sourceReports' order.
    for (sSourceReport& kept : reports) {
        if (kept.source == report.source && kept.address == report.address) {
            kept = std::move(report);
            return;
        }
    }
    reports.push_back(std::move(report));
}

void forgetSourceReports(sSourceReport::eSource source)
{
    std::lock_guard<std::mutex> guard(reportLock);
    // remove_if keeps the relative order of the surviving reports, so the first-recorded order
    // still holds after a forget.
    reports.erase(std::remove_if(reports.begin(), reports.end(),
                                 [source](const sSourceReport& report) { return report.source == source; }),
                  reports.end());
}

void forgetSourceReport(sSourceReport::eSource source, const std::string& address)
{
    std::lock_guard<std::mutex> guard(reportLock);
    reports.erase(std::remove_if(reports.begin(), reports.end(),
                                 [&](const sSourceReport& report) {
                                     return report.source == source && report.address == address;
                                 }),
                  reports.end());
}

std::vector<sSourceReport> sourceReports()
{
    std::lock_guard<std::mutex> guard(reportLock);
    // Returns a copy made under the lock, which the caller can then read without holding it.
    return reports;
}

// On false, report is left as the caller passed it.
bool findSourceReport(sSourceReport::eSource source, const std::string& address, sSourceReport& report)
{
    std::lock_guard<std::mutex> guard(reportLock);
    for (const sSourceReport& kept : reports) {
        if (kept.source == source && kept.address == address) {
            report = kept;
            return true;
        }
    }
    return false;
}

const char* sourceFailureKindName(sSourceFailure::eKind kind)
{
    switch (kind) {
    case sSourceFailure::KindOther:
        return "other";
    case sSourceFailure::KindHostUnknown:
        return "host unknown";
    case sSourceFailure::KindRefused:
        return "refused";
    case sSourceFailure::KindNoAnswer:
        return "no answer";
    case sSourceFailure::KindHttpStatus:
        return "HTTP status";
    case sSourceFailure::KindSecure:
        return "secure connection";
    case sSourceFailure::KindNoSuchFile:
        return "no such file";
    case sSourceFailure::KindUnreadable:
        return "unreadable";
    case sSourceFailure::KindTooLarge:
        return "too large";
    case sSourceFailure::KindNothingUsable:
        return "nothing usable";
    case sSourceFailure::KindNotInstalled:
        return "not installed";
    }
    // Reached only for a value outside the enumeration, such as an integer cast to eKind.
    return "?";
}

// Refreshing the guide: each source read (a web source downloaded first
// into the channel folder), what it gives handed to the builder
// (GuideBuilder.h), and the finished file checked, flushed and renamed over
// "guide".

#include "guide/Guide.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>

#include <unistd.h>

#include "fetch/Fetch.h"
#include "guide/GuideBuilder.h"
#include "kestrel/File.h"
#include "kestrel/Log.h"
#include "kestrel/Unicode.h"

namespace {

// The log channel for this file's lines.
const char* const Log = "guide";

// The file stays on disk only while this holds it.
struct cFileRemover {
    // An empty path removes nothing, so a remover can be made first and given its file later.
    std::string path;
    ~cFileRemover() { removeFile(path); }
};

// Old downloads of a refresh that did not end ("gui" + hex digits +
// ".tmp").
void removeLeftDownloads(const std::string& folder)
{
    // Compiled once; regex_match needs the whole file name to match, so names such as
    // "gui1F.tmp.bak" are kept.
    static const std::regex Name("gui[0-9A-F]{1,4}\\.tmp");
    std::error_code ignored;
    // The error_code overload means a missing or unreadable folder yields no entries instead of
    // throwing.
    for (const auto& item : std::filesystem::directory_iterator(folder, ignored)) {
        if (std::regex_match(item.path().filename().string(), Name)) {
            std::filesystem::remove(item.path(), ignored);
        }
    }
}

// Brings a web source into a file in the folder. Throws cFetchStopped.
bool download(const std::string& address, const std::u16string& folder, const cGuideLimits& limits,
              const std::function<bool()>& stop, std::string& path, std::string& error, sSourceFailure& why)
{
    // An empty name is how a failure to make one is reported.
    const std::u16string temporary = kestrel::makeTempFileName(folder, u"gui");
    if (temporary.empty()) {
        error = "cannot make a temporary file in " + kestrel::toUtf8(folder);
        return false;
    }
    path = kestrel::toUtf8(temporary);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    // The web fetch gets the guide's network time limit, overall deadline, byte cap and redirect
    // cap.
    const cFetchLimits fetch =
        webSourceLimits(limits.networkTimeoutMs, limits.sourceDeadlineMs, limits.maxWireBytes, limits.maxRedirects);
    // After the first short write, later chunks are no longer written, but the fetch carries on to
    // its end.
    bool written = true;
    try {
        fetchAddress(
            address, fetch,
            [&](const char* data, size_t size) {
                if (written && std::fwrite(data, 1, size, file) != size) {
                    written = false;
                }
            },
            stop);
    } catch (const cFetchFailure& failure) {
        std::fclose(file);
        error = failure.what();
        why = sourceFailureOfFetch(failure);
        return false;
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // A write error can surface only at fclose, so both are checked before the download counts as
    // complete.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + path + " (disk full?)";
        return false;
    }
    return true;
}

} // namespace

// A source that was read gives a line like "a.xml: 12 programmes"; a failed one gives its problem,
// plus the old guide's kept count when copyOld found any.
std::vector<std::string> cGuideRefreshOutcome::lines() const
{
    std::vector<std::string> lines;
    for (const cGuideSourceReport& source : sources) {
        if (source.read) {
            lines.push_back(source.source + ": " + plural(source.programmes, "programme", "programmes"));
        } else {
            lines.push_back(source.source + ": failed: " + source.problem +
                            (source.keptOldProgrammes
                                 ? " (its " + plural(source.programmes, "programme", "programmes") +
                                       " of the last guide kept)"
                                 : ""));
        }
    }
    return lines;
}

// Nothing replaces the guide unless at least one source is read whole with programmes in the
// window and the new file passes every check; every other return keeps the old file.
cGuideRefreshOutcome refreshGuide(const std::vector<std::string>& sources, const std::u16string& channelFolder,
                                  const cGuideLimits& limits, int64_t nowUtc, const std::function<bool()>& stop)
{
    cGuideRefreshOutcome outcome;
    const std::u16string guidePath = guideFilePath(channelFolder);
    std::string folder, path;
    // Both paths must convert to native text before any file is touched.
    if (!kestrel::toNativePath(channelFolder, folder) || !kestrel::toNativePath(guidePath, path)) {
        outcome.problem = "the channel folder's name is not valid text";
        return outcome;
    }
    if (sources.empty()) {
        outcome.problem = "no guide source";
        return outcome;
    }
    // The new file and its staging file sit beside the guide under fixed suffixes.
    const std::string partPath = path + ".part";
    const std::string stagePath = path + ".stage";
    // These remove both files on every return; after a successful rename no file is left at
    // partPath, so that removal finds nothing.
    cFileRemover removePart{partPath};
    cFileRemover removeStage{stagePath};
    removeLeftDownloads(folder);
    // Without a stop callback, this never reports a stop.
    const auto stopped = [&stop] { return stop && stop(); };
    // Returns a copy of outcome marked stopped, with the sources reported so far.
    const auto stoppedOutcome = [&outcome] {
        outcome.result = eGuideRefresh::Stopped;
        outcome.problem = "stopped";
        kestrel::logInfo(Log, "the guide refresh was stopped; the old guide was kept");
        return outcome;
    };

    try {
        // Made inside the try so a cSqlFailure from its constructor is reported like any later
        // one.
        cGuideBuilder builder(partPath, stagePath, limits, nowUtc);
        const cOldGuide old(path);
        size_t readSources = 0;
        // Incremented before each source, so ids start at 1 in list order, as addSource and
        // perSource expect.
        int id = 0;
        for (const std::string& source : sources) {
            ++id;
            cGuideSourceReport report;
            report.source = source;
            // Recorded before the stop check, so the sources table always has the id being staged.
            builder.addSource(id, source);
            if (stopped()) {
                return stoppedOutcome();
            }
            std::string file;
            // Empty until a download exists, then removes it when this iteration ends.
            cFileRemover removeDownload;
            std::string error;
            bool fetched = true;
            if (isWebAddress(source)) {
                try {
                    // download sets file even when it fails, so the remover set below still
                    // deletes a partial download.
                    fetched = download(source, channelFolder, limits, stop, file, error, report.failure);
                } catch (const cFetchStopped&) {
                    // The remover has no path yet at this point, so the partial file is removed by
                    // hand.
                    removeFile(file);
                    return stoppedOutcome();
                }
                removeDownload.path = file;
            } else if (source.find("://") != std::string::npos) {
                fetched = false;
                error = "neither a file nor an http or https address";
            } else {
                // A local file is read where it lies and never removed.
                file = source;
            }
            // Counts this source's staged programmes that fall in the window; a source with none
            // is treated as failed.
            size_t inWindow = 0;
            cXmltvResult read;
            if (fetched) {
                cXmltvSink sink;
                sink.channel = [&](const cXmltvChannel& channel) {
                    for (const std::string& name : channel.names) {
                        builder.stageName(channel.id, name, id);
                    }
                };
                // A false return passes on the builder's signal that the guide is full.
                sink.programme = [&](const cXmltvProgramme& programme) {
                    if (!builder.stageProgramme(programme, id)) {
                        return false;
                    }
                    inWindow += builder.inWindow(programme) ? 1 : 0;
                    return true;
                };
                // Opens the source's transaction, which must be ended by commit or rollback before
                // the next source or copyOld.
                builder.begin();
                read = readXmltvFile(file, limits.read, builder.window(), sink, stop);
                // The rollback drops this source's half-staged rows before returning.
                if (read.stopped) {
                    builder.rollback();
                    return stoppedOutcome();
                }
                for (const std::string& problem : read.problems) {
                    kestrel::logWarning(Log, "guide " + source + ": " + problem);
                }
                if (read.timesWithoutOffset > 0) {
                    kestrel::logInfo(Log, "guide " + source + ": " +
                                              plural(read.timesWithoutOffset, "time", "times") +
                                              " without a UTC offset read as UTC");
                }
                // A local path that does not exist is reported as a missing file; anything else
                // unread is unreadable.
                if (!read.whole) {
                    error = read.error;
                    std::error_code missing;
                    report.failure.kind = !isWebAddress(source) && !std::filesystem::exists(source, missing)
                                              ? sSourceFailure::KindNoSuchFile
                                              : sSourceFailure::KindUnreadable;
                } else if (inWindow == 0) {
                    report.failure.kind = sSourceFailure::KindNothingUsable;
                    error = "no programme between " + std::to_string(builder.window().from) + " and " +
                            std::to_string(builder.window().to) + " (UTC seconds)";
                }
            }
            // Commits only when the fetch worked, the read was whole and something fell in the
            // window.
            if (fetched && read.whole && inWindow > 0) {
                builder.commit();
                report.read = true;
                ++readSources;
                kestrel::logInfo(Log, "guide " + source + ": " + plural(read.channels, "channel", "channels") + ", " +
                                          plural(inWindow, "programme", "programmes") + " in the window");
            } else {
                // The rollback must come first, because copyOld begins a transaction of its own.
                builder.rollback();
                report.problem = error;
                const size_t copied = builder.copyOld(old, source, id);
                report.keptOldProgrammes = copied > 0;
                kestrel::logWarning(Log, "guide " + source + " failed: " + error +
                                             (copied > 0 ? "; its " + plural(copied, "programme", "programmes") +
                                                               " of the last guide are kept"
                                                         : ""));
            }
            // Reports are pushed in source order, one per source, so index i belongs to id i + 1.
            outcome.sources.push_back(report);
        }
        // Returns before settling, so the removers delete the unfinished files and the old guide
        // stays.
        if (readSources == 0) {
            outcome.problem = "no guide source could be read";
            kestrel::logWarning(Log, "no guide source could be read; the old guide was kept");
            return outcome;
        }
        bool wasStopped = false;
        // Set up before settle() so that long sorts, index builds and the final check can be
        // interrupted.
        builder.watchStop(stop);
        const std::vector<size_t> perSource = builder.settle(sources.size(), stop, wasStopped);
        if (wasStopped) {
            return stoppedOutcome();
        }
        builder.logSettling();
        // Throws cSqlFailure if the check or the close fails.
        builder.finish(stagePath);
        if (stopped()) {
            return stoppedOutcome();
        }
        // Shifted by one because perSource is indexed by source id, which starts at 1.
        for (size_t i = 0; i < outcome.sources.size(); ++i) {
            outcome.sources[i].programmes = perSource[i + 1];
        }
        outcome.channels = builder.channels();
        outcome.programmes = builder.programmes();
    } catch (const cSqlFailure& failure) {
        // An interrupted statement throws like any other SQL failure; when a stop was asked for,
        // it is reported as stopped.
        if (stopped()) {
            return stoppedOutcome();
        }
        outcome.problem = std::string("the new guide cannot be written: ") + failure.what();
        kestrel::logWarning(Log, outcome.problem + "; the old guide was kept");
        return outcome;
    }

    // The finished file must open as a guide before it takes the name.
    if (cGuide::open(kestrel::fromUtf8(partPath)) == nullptr) {
        outcome.problem = "the new guide cannot be read back";
        kestrel::logWarning(Log, outcome.problem + "; the old guide was kept");
        return outcome;
    }
    // The file is reopened only to fsync it, so its bytes reach the disk before the rename makes
    // it the guide.
    FILE* file = std::fopen(partPath.c_str(), "rb");
    const bool flushed = file != nullptr && fsync(fileno(file)) == 0;
    if (file != nullptr) {
        std::fclose(file);
    }
    // The last look at the stop before the new guide replaces the old.
    if (stopped()) {
        return stoppedOutcome();
    }
    // On POSIX, rename replaces an existing guide in one step; errno then comes from fopen, fsync
    // or rename, whichever failed.
    if (!flushed || std::rename(partPath.c_str(), path.c_str()) != 0) {
        outcome.problem = "cannot install " + partPath + " as " + path + ": " + std::strerror(errno);
        kestrel::logWarning(Log, outcome.problem + "; the old guide was kept");
        return outcome;
    }
    // Installed is set only here, after the rename succeeded.
    outcome.result = eGuideRefresh::Installed;
    kestrel::logInfo(Log, "installed a guide of " + plural(outcome.programmes, "programme", "programmes") + " on " +
                              plural(outcome.channels, "channel", "channels"));
    return outcome;
}

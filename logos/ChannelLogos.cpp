#include "logos/ChannelLogos.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>

#include "fetch/Fetch.h"
#include "kestrel/File.h"

namespace {

// Failures beyond these are counted, not described.
constexpr size_t kMaxProblems = 10;
// An address in a problem line is cut here: the line is for a log.
constexpr size_t kMaxAddressInProblem = 300;
// How often the calling thread asks stop() while the downloads run.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

std::u16string logoFolderPath(const std::u16string& channelFolder)
{
    std::u16string path = channelFolder;
    if (!path.empty() && path.back() != u'/') {
        path += u'/';
    }
    return path + u"logos";
}

struct cGObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using tPixbuf = std::unique_ptr<GdkPixbuf, cGObjectUnref>;
using tLoader = std::unique_ptr<GdkPixbufLoader, cGObjectUnref>;

struct cErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using tError = std::unique_ptr<GError, cErrorFree>;

// The decoder for the picture's first bytes: "png", "jpeg", or null for
// anything else.
const char* decoderFor(const std::string& bytes)
{
    static const char pngSignature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() >= 8 && bytes.compare(0, 8, pngSignature, 8) == 0) {
        return "png";
    }
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
        return "jpeg";
    }
    return nullptr;
}

// Progressive JPEG pictures come in about ten scans. The decoder goes over
// the whole picture for every scan, so a small file of thousands of tiny
// scans would keep it busy for minutes.
constexpr size_t kMaxJpegScans = 100;

// The start-of-scan markers from the frame header on. Inside scan data a
// 0xFF byte is always followed by 0x00 or a restart marker, so each 0xFF
// 0xDA there begins a scan.
size_t countScans(const std::string& bytes, size_t from)
{
    size_t scans = 0;
    for (size_t at = bytes.find("\xFF\xDA", from); at != std::string::npos; at = bytes.find("\xFF\xDA", at + 2)) {
        ++scans;
    }
    return scans;
}

// JPEG pictures on the web are Huffman-coded, sequential or progressive
// (frame markers C0, C1, C2). The system's JPEG decoder loops without end
// on some broken arithmetic-coded ones, and lossless and hierarchical
// coding are never used for logos, so every other frame kind is refused
// before the decoder sees it. Walks the marker segments up to the first
// frame header; false with the reason when there is none or it is not one
// of those kinds.
bool isHuffmanJpeg(const std::string& bytes, std::string& error)
{
    auto byteAt = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    size_t at = 2; // after the start-of-image marker
    while (at + 1 < bytes.size()) {
        if (byteAt(at) != 0xFF) {
            error = "not a whole jpeg picture: no marker at byte " + std::to_string(at);
            return false;
        }
        const unsigned char marker = byteAt(at + 1);
        if (marker == 0xFF) { // a fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no segment follows
            at += 2;
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (marker == 0xC2 && countScans(bytes, at) > kMaxJpegScans) {
                error = "a progressive jpeg picture of more than " + std::to_string(kMaxJpegScans) + " scans";
                return false;
            }
            if (marker <= 0xC2) {
                return true;
            }
            error = "a jpeg picture coded in a way logos never are (frame marker " + std::to_string(marker) + ")";
            return false;
        }
        if (marker == 0xDA || marker == 0xD9) { // scan data or the end before any frame
            break;
        }
        if (at + 3 >= bytes.size()) {
            break;
        }
        const size_t length = (size_t(byteAt(at + 2)) << 8) | byteAt(at + 3);
        if (length < 2) {
            error = "not a whole jpeg picture: a segment of length " + std::to_string(length);
            return false;
        }
        at += 2 + length;
    }
    error = "not a whole jpeg picture: no frame header";
    return false;
}

// The PNG decoder takes a file that ends early as a picture whose missing
// rows are blank, so a whole PNG is one that holds its end chunk (an empty
// IEND with its fixed checksum); the decoder itself refuses an end chunk
// that comes before all the pixel data.
bool holdsPngEnd(const std::string& bytes)
{
    static const char end[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
    return bytes.find(std::string(end, 12), 8) != std::string::npos;
}

// What the loader's signals saw: the size it announced (and whether it was
// refused), and how far down the picture its rows have been filled.
struct cLoadWatch {
    int maxSide = 0;
    int width = 0;
    int height = 0;
    bool refused = false;
    int filledTo = 0;
};

// The JPEG decoder, too, takes a file that ends early: closing it fills the
// missing rows with grey. A JPEG is whole when its last row was filled
// while its bytes were read, before the close (for a progressive one, once
// a first scan covered every row).
void onAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data)
{
    auto* check = static_cast<cLoadWatch*>(data);
    check->filledTo = std::max(check->filledTo, y + height);
}

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    auto* check = static_cast<cLoadWatch*>(data);
    check->width = width;
    check->height = height;
    if (width <= 0 || height <= 0 || width > check->maxSide || height > check->maxSide) {
        check->refused = true;
        // Asking for a picture of no size makes the PNG and JPEG decoders
        // fail right after the header, before any pixel memory is taken.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// Runs the bytes through the decoder; null with the reason when they are
// not one whole picture within maxSide.
tPixbuf decodePicture(const std::string& bytes, const char* decoder, int maxSide, std::string& error)
{
    GError* raw = nullptr;
    tLoader loader(gdk_pixbuf_loader_new_with_type(decoder, &raw));
    if (!loader) {
        tError failure(raw);
        error = std::string("no ") + decoder + " decoder: " + (failure ? failure->message : "unknown reason");
        return nullptr;
    }
    cLoadWatch check;
    check.maxSide = maxSide;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(onAreaUpdated), &check);

    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw);
    tError writeFailure(raw);
    raw = nullptr;
    const int filledByData = check.filledTo;
    // The loader must be closed even after a failed write; a second
    // complaint then says nothing new.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    tError closeFailure(raw);

    if (check.refused) {
        error = "the picture is " + std::to_string(check.width) + "x" + std::to_string(check.height) + ", more than " +
                std::to_string(maxSide) + " on a side";
        return nullptr;
    }
    if (!written || !closed) {
        const GError* failure = writeFailure ? writeFailure.get() : closeFailure.get();
        error = std::string("not a whole ") + decoder + " picture: " + (failure ? failure->message : "unknown reason");
        return nullptr;
    }
    if (std::string(decoder) == "png" && !holdsPngEnd(bytes)) {
        error = "not a whole png picture: it ends before its end chunk";
        return nullptr;
    }
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (picture == nullptr) {
        error = std::string("the ") + decoder + " data holds no picture";
        return nullptr;
    }
    if (std::string(decoder) == "jpeg" && filledByData < gdk_pixbuf_get_height(picture)) {
        error = "not a whole jpeg picture: it ends after " + std::to_string(filledByData) + " of its " +
                std::to_string(gdk_pixbuf_get_height(picture)) + " rows";
        return nullptr;
    }
    // A photograph taken on its side says so in its EXIF data.
    tPixbuf upright(gdk_pixbuf_apply_embedded_orientation(picture));
    if (!upright) {
        error = "out of memory for the picture";
    }
    return upright;
}

// The picture scaled to fit size x size (down, or up for a smaller one, so
// that every logo shows as large as its square), centred on a
// transparent square.
tPixbuf centredOnSquare(GdkPixbuf* picture, int size)
{
    tPixbuf canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    if (!canvas) {
        return nullptr;
    }
    gdk_pixbuf_fill(canvas.get(), 0x00000000);
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    int fitWidth = size;
    int fitHeight = size;
    if (width >= height) {
        fitHeight = std::max(1, static_cast<int>(std::lround(double(height) * size / width)));
    } else {
        fitWidth = std::max(1, static_cast<int>(std::lround(double(width) * size / height)));
    }
    const int x = (size - fitWidth) / 2;
    const int y = (size - fitHeight) / 2;
    const bool unscaled = fitWidth == width && fitHeight == height;
    // Scaling replaces the square's pixels in the rectangle (a picture
    // without alpha becomes opaque there); bilinear scaling down averages
    // each target pixel's whole area.
    gdk_pixbuf_scale(picture, canvas.get(), x, y, fitWidth, fitHeight, x, y, double(fitWidth) / width,
                     double(fitHeight) / height, unscaled ? GDK_INTERP_NEAREST : GDK_INTERP_BILINEAR);
    return canvas;
}

std::string problemLine(const std::string& address, const std::string& why)
{
    std::string shown =
        address.size() > kMaxAddressInProblem ? address.substr(0, kMaxAddressInProblem) + "..." : address;
    return shown + ": " + why;
}

void addFailure(cLogoOutcome& outcome, const std::string& address, const std::string& why)
{
    ++outcome.failed;
    if (outcome.problems.size() < kMaxProblems) {
        outcome.problems.push_back(problemLine(address, why));
    }
}

// True when the kept logo exists and was written less than maxAge ago.
bool isFresh(const std::u16string& path, int64_t maxAgeSeconds, int64_t now)
{
    std::string native;
    struct stat info;
    if (!kestrel::toNativePath(path, native) || stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return now - static_cast<int64_t>(info.st_mtime) < maxAgeSeconds;
}

enum class eLogoResult { Written, Failed, Stopped };

// Downloads, decodes and writes one logo; the old file stays unless the new
// one was written whole.
eLogoResult keepLogo(const std::string& address, const std::u16string& path, const cLogoLimits& limits,
                     const std::atomic<bool>& stopping, std::string& why)
{
    cFetchLimits fetchLimits;
    fetchLimits.networkTimeoutMs = limits.networkTimeoutMs;
    fetchLimits.deadlineMs = limits.deadlineMs;
    fetchLimits.maxBytes = limits.maxBytes;
    // Logos sit on any host (content networks, the list's own site).
    fetchLimits.sameHostOnly = false;
    std::string bytes;
    std::string png;
    try {
        fetchAddress(
            address, fetchLimits, [&bytes](const char* data, size_t size) { bytes.append(data, size); },
            [&stopping] { return stopping.load(); });
        if (stopping) {
            return eLogoResult::Stopped;
        }
        if (!decodeLogo(bytes, limits.size, limits.maxSide, png, why)) {
            return eLogoResult::Failed;
        }
    } catch (const cFetchStopped&) {
        return eLogoResult::Stopped;
    } catch (const std::exception& failure) {
        why = failure.what();
        return eLogoResult::Failed;
    }
    const bool written =
        kestrel::writeFileReplacing(path, [&png](kestrel::cFile& file) { file.writeExact(png.data(), png.size()); });
    if (!written) {
        std::string native;
        kestrel::toNativePath(path, native);
        why = "cannot write " + native;
        return eLogoResult::Failed;
    }
    return eLogoResult::Written;
}

// One logo to download, with the file it goes to (worked out before the
// downloads start, on the calling thread).
struct cLogoJob {
    std::string address;
    std::u16string path;
};

// The downloads of one refresh, shared by its worker threads.
class cLogoDownloads {
public:
    cLogoDownloads(const std::vector<cLogoJob>& jobs, const cLogoLimits& limits, cLogoOutcome& outcome)
        : mJobs(jobs)
        , mLimits(limits)
        , mOutcome(outcome)
    {
    }

    // Runs the downloads on up to limits.workers threads and waits for
    // them, asking stop() meanwhile.
    void run(const std::function<bool()>& stop)
    {
        const size_t wanted = std::min(mJobs.size(), static_cast<size_t>(std::max(1, mLimits.workers)));
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mLock);
            mRunning = wanted;
        }
        for (size_t i = 0; i < wanted; ++i) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::exception&) {
                // The threads that did start share the work.
                std::lock_guard<std::mutex> lock(mLock);
                mRunning -= wanted - i;
                break;
            }
        }
        std::unique_lock<std::mutex> lock(mLock);
        if (threads.empty()) {
            while (mNext < mJobs.size()) {
                addFailure(mOutcome, mJobs[mNext++].address, "no download thread could be started");
            }
        }
        while (mRunning > 0) {
            mFinished.wait_for(lock, kStopPoll);
            if (!mStopping) {
                lock.unlock();
                const bool stopNow = stop && stop();
                lock.lock();
                if (stopNow) {
                    mStopping = true;
                    mOutcome.stopped = true;
                }
            }
        }
        lock.unlock();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

private:
    void work()
    {
        for (;;) {
            size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(mLock);
                if (mStopping || mNext >= mJobs.size()) {
                    break;
                }
                index = mNext++;
            }
            const cLogoJob& job = mJobs[index];
            std::string why;
            const eLogoResult result = keepLogo(job.address, job.path, mLimits, mStopping, why);
            std::lock_guard<std::mutex> lock(mLock);
            if (result == eLogoResult::Written) {
                ++mOutcome.fetched;
            } else if (result == eLogoResult::Failed) {
                addFailure(mOutcome, job.address, why);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mLock);
            --mRunning;
        }
        mFinished.notify_all();
    }

    const std::vector<cLogoJob>& mJobs; // read-only while the threads run
    const cLogoLimits& mLimits;         // read-only while the threads run
    std::mutex mLock;
    std::condition_variable mFinished; // a worker ended
    cLogoOutcome& mOutcome;            // guarded by mLock while the threads run
    size_t mNext = 0;                  // guarded by mLock: the next address to take
    size_t mRunning = 0;               // guarded by mLock: workers not yet ended
    // Written under mLock by the calling thread, read without it by the
    // downloads' stop checks.
    std::atomic<bool> mStopping{false};
};

} // namespace

std::u16string logoCachePath(const std::u16string& channelFolder, const std::string& logoAddress)
{
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(logoAddress.data()),
                      static_cast<gssize>(logoAddress.size()));
    // GLib gives the digest as lower-case hexadecimal.
    const std::string hex = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    return logoFolderPath(channelFolder) + u'/' + std::u16string(hex.begin(), hex.end()) + u".png";
}

std::string logoSummary(const cLogoOutcome& outcome)
{
    std::string line = "logos: " + std::to_string(outcome.fetched) + " fetched, " + std::to_string(outcome.fresh) +
                       " kept, " + std::to_string(outcome.failed) + " failed";
    if (outcome.leftOver > 0) {
        line += ", " + std::to_string(outcome.leftOver) + " left over";
    }
    if (outcome.stopped) {
        line += ", stopped";
    }
    return line;
}

bool decodeLogo(const std::string& bytes, int size, int maxSide, std::string& png, std::string& error)
{
    if (size <= 0 || maxSide <= 0) {
        error = "no room for a logo (size " + std::to_string(size) + ", largest side " + std::to_string(maxSide) + ")";
        return false;
    }
    const char* decoder = decoderFor(bytes);
    if (decoder == nullptr) {
        error = bytes.empty() ? "no data" : "neither a PNG nor a JPEG picture";
        return false;
    }
    if (std::string(decoder) == "jpeg" && !isHuffmanJpeg(bytes, error)) {
        return false;
    }
    // One picture at a time: a picture may take 64 MB of pixels while it is
    // decoded, and the downloads, not the decoding, are what take long. It
    // also keeps GLib's allocator, whose own locks ThreadSanitizer cannot
    // see, to one of these threads at a time.
    static std::mutex decoding;
    std::lock_guard<std::mutex> lock(decoding);
    tPixbuf picture = decodePicture(bytes, decoder, maxSide, error);
    if (!picture) {
        return false;
    }
    tPixbuf square = centredOnSquare(picture.get(), size);
    if (!square) {
        error = "out of memory for a " + std::to_string(size) + "x" + std::to_string(size) + " logo";
        return false;
    }
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* raw = nullptr;
    if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &length, "png", &raw, nullptr)) {
        tError failure(raw);
        error = std::string("cannot encode the logo as PNG: ") + (failure ? failure->message : "unknown reason");
        return false;
    }
    png.assign(buffer, length);
    g_free(buffer);
    return true;
}

cLogoOutcome refreshLogos(const std::vector<std::string>& addresses, const std::u16string& channelFolder,
                          const cLogoLimits& limits, const std::function<bool()>& stop)
{
    cLogoOutcome outcome;
    if (stop && stop()) {
        outcome.stopped = true;
        return outcome;
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::unordered_set<std::string> seen;
    std::vector<cLogoJob> toFetch;
    size_t taken = 0;
    for (const std::string& address : addresses) {
        // A channel without a logo has an empty address.
        if (address.empty() || !seen.insert(address).second) {
            continue;
        }
        if (taken == limits.maxLogos) {
            ++outcome.leftOver;
            continue;
        }
        ++taken;
        if (!isWebAddress(address)) {
            addFailure(outcome, address, "not an http or https address");
            continue;
        }
        std::u16string path = logoCachePath(channelFolder, address);
        if (isFresh(path, limits.maxAgeSeconds, now)) {
            ++outcome.fresh;
        } else {
            toFetch.push_back({address, std::move(path)});
        }
    }
    if (toFetch.empty()) {
        return outcome;
    }
    const std::u16string folder = logoFolderPath(channelFolder);
    if (!kestrel::directoryExists(folder) && !kestrel::createDirectory(folder) && !kestrel::directoryExists(folder)) {
        std::string native;
        kestrel::toNativePath(folder, native);
        for (const cLogoJob& job : toFetch) {
            addFailure(outcome, job.address, "cannot make the folder " + native);
        }
        return outcome;
    }
    cLogoDownloads downloads(toFetch, limits, outcome);
    downloads.run(stop);
    return outcome;
}

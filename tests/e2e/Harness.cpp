/*
 * Provides the end-to-end test harness for the player. It installs the build once into a temporary
 * prefix, starts helper HTTP servers (a catalogue server fed by a generated listing, a stalling
 * download server, a silent listener and a demo server), drives the player under X through
 * xdotool, and judges window pictures taken with ImageMagick as PPM files.
 * cInstallation::instance() is reached first by the servers and by cPlayer::start, and the player
 * can only start when its prefix is non-empty. Each cPlayer wait method polls the same way:
 * capture into a fixed PPM path, test it with cImage, and on success keep it as a numbered PNG;
 * every loop also stops when the program has ended or the deadline has passed. cStallingServer
 * answers on its own thread, which reads mStop set by the test thread and adds to mBodyBytes.
 */
#include "Harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

using tClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the wall clock neither shortens nor lengthens a wait.
tClock::time_point deadline(int timeoutMs) { return tClock::now() + std::chrono::milliseconds(timeoutMs); }

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// import takes window ids in hexadecimal; for example 4194311 becomes "0x400007".
std::string hex(unsigned long value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Formats a colour as "(r, g, b)" for failure messages.
std::string describe(cColour colour)
{
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " + std::to_string(colour.b) + ")";
}

// False when the file could not be opened or written; binary mode writes the bytes as given, which
// matters for the UTF-16 settings text.
bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

// ---------------------------------------------------------------------------
// cImage

bool cImage::load(const std::string& ppmPath)
{
    // Set before any check, so a failed load still names the file in later messages.
    name = ppmPath;
    const std::string bytes = readFile(ppmPath);
    std::istringstream in(bytes);
    std::string magic;
    int maximum = 0;
    in >> magic >> mWidth >> mHeight >> maximum;
    // Only binary PPM with one byte per sample is read; on rejection width and height go back to
    // 0, which near() reports as "no screenshot".
    if (magic != "P6" || mWidth <= 0 || mHeight <= 0 || maximum != 255) {
        mWidth = mHeight = 0;
        return false;
    }
    in.get(); // the single white space before the pixels
    // Offset of the first pixel byte within the file's bytes.
    const size_t offset = static_cast<size_t>(in.tellg());
    // Three bytes per pixel (RGB); for example 320x240 needs 230400 bytes.
    const size_t size = static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight) * 3;
    // A truncated file is rejected instead of being read past its end.
    if (bytes.size() < offset + size) {
        mWidth = mHeight = 0;
        return false;
    }
    // Pixels are stored row by row as RGB triples; any bytes after the last pixel are dropped.
    mPixels.assign(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
    return true;
}

// x and y must lie inside the image; the callers here get them from visit, which clips to it.
// Example: x=2, y=1 on a 4-wide image reads bytes 18 to 20.
cColour cImage::pixel(int x, int y) const
{
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(mWidth) + static_cast<size_t>(x)) * 3;
    return {mPixels[at], mPixels[at + 1], mPixels[at + 2]};
}

namespace {
// Calls each for every pixel of rect that lies inside the image, row by row, and returns how many
// there were. Parts outside are clipped: rect x=-10 with width 30 on a 100-wide image visits
// columns 0 to 19. A rect wholly outside gives 0.
template <typename tVisit>
long visit(const cRect& rect, int width, int height, tVisit each)
{
    long count = 0;
    for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, height); ++y) {
        for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, width); ++x) {
            each(x, y);
            ++count;
        }
    }
    return count;
}
// Each channel is compared on its own, inclusively; (100,50,0) and (110,50,0) pass with tolerance
// 10 and fail with 9.
bool within(cColour a, cColour b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
} // namespace

// Integer mean per channel, truncated. An empty region gives (-1, -1, -1), a colour no pixel has,
// so the caller's message shows the region missed the image.
cColour cImage::mean(const cRect& rect) const
{
    long r = 0, g = 0, b = 0;
    const long count = visit(rect, mWidth, mHeight, [&](int x, int y) {
        const cColour c = pixel(x, y);
        r += c.r;
        g += c.g;
        b += c.b;
    });
    if (count == 0) {
        return {-1, -1, -1};
    }
    // For example a red sum of 301 over 2 pixels gives 150.
    return {static_cast<int>(r / count), static_cast<int>(g / count), static_cast<int>(b / count)};
}

// Fraction of the clipped region's pixels that lie within tolerance of colour; each match adds the
// bool as 1. An empty region gives 0.0.
double cImage::shareNear(const cRect& rect, cColour colour, int tolerance) const
{
    long hits = 0;
    const long count = visit(rect, mWidth, mHeight, [&](int x, int y) { hits += within(pixel(x, y), colour, tolerance); });
    return count == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(count);
}

// Fraction of the region's pixels where any channel differs by more than tolerance from the same
// pixel of other. Pictures of different sizes count as wholly different (1.0), which ends
// waitForChange and keeps waitForStill waiting.
double cImage::shareDiffering(const cImage& other, const cRect& rect, int tolerance) const
{
    if (other.mWidth != mWidth || other.mHeight != mHeight) {
        return 1.0;
    }
    long differing = 0;
    const long count = visit(rect, mWidth, mHeight,
                             [&](int x, int y) { differing += !within(pixel(x, y), other.pixel(x, y), tolerance); });
    return count == 0 ? 0.0 : static_cast<double>(differing) / static_cast<double>(count);
}

::testing::AssertionResult cImage::near(const cRect& rect, cColour colour, int tolerance) const
{
    // Width 0 means no picture was loaded, as after a failed capture in shot().
    if (mWidth == 0) {
        return ::testing::AssertionFailure() << "no screenshot in " << name;
    }
    // Judges the region's mean rather than each pixel, so small details such as text move the
    // result only a little.
    const cColour found = mean(rect);
    if (within(found, colour, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    // The region is written in X geometry form, width x height + x + y, for example 40x40+10+20.
    return ::testing::AssertionFailure() << "region " << rect.width << "x" << rect.height << "+" << rect.x << "+"
                                         << rect.y << " of " << name << " has the mean colour " << describe(found)
                                         << ", not within " << tolerance << " of " << describe(colour);
}

// ---------------------------------------------------------------------------
// cInstallation

cInstallation& cInstallation::instance()
{
    // Function-local static: the install runs once per test process on first use, and the
    // destructor removes it at exit.
    static cInstallation installation;
    return installation;
}

// On any failure mPrefix stays empty and mError says why; cPlayer::start checks the prefix and
// reports that error.
cInstallation::cInstallation()
{
    mFolder = makeTempFolder("e2e-install");
    if (mFolder.empty()) {
        mError = "cannot make a temporary folder";
        return;
    }
    const std::string prefix = mFolder + "/prefix";
    // Installs LUMIVEX_BUILD_DIR into the temporary folder, allowing two minutes.
    const cCommandResult result =
        runCommand({LUMIVEX_CMAKE_COMMAND, "--install", LUMIVEX_BUILD_DIR, "--prefix", prefix}, 120000, mFolder);
    if (!result.finished || result.status != 0) {
        mError = "cmake --install " + std::string(LUMIVEX_BUILD_DIR) + " --prefix " + prefix + " failed (status " +
                 std::to_string(result.status) + "):\n" + result.output + result.error;
        return;
    }
    // Set only after a successful install, so an empty prefix means failure.
    mPrefix = prefix;
}

// Removes the whole temporary folder with the installed prefix; errors are ignored, so teardown
// does not throw.
cInstallation::~cInstallation()
{
    if (!mFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }
}

// ---------------------------------------------------------------------------
// cCatalogueServer

cCatalogueServer::cCatalogueServer(const std::string& folder, const std::vector<cChannel>& channels, int version)
    : mFolder(folder)
{
    // This may run the install, if no test has needed it yet.
    const cInstallation& installation = cInstallation::instance();
    std::filesystem::create_directories(folder);
    // The server first, on a free port: the catalogue's addresses name it.
    // It reads the folder at every request.
    mServer.emplace(std::vector<std::string>{installation.serverTool(), "--root", folder, "--port", "0"},
                    tEnvironment{}, folder + "/server.stderr", true);
    // The first line the server prints is taken as its port. An empty line, or one that is not all
    // digits, counts as a failed start, and its stderr file is quoted.
    const std::string port = mServer->readLine(30000);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        mProblem = "lumivex-server did not start: " + readFile(folder + "/server.stderr");
        return;
    }
    // On every failure path mReady stays false and mProblem holds the reason.
    mAddress = "127.0.0.1:" + port;

    std::string listing;
    for (const cChannel& channel : channels) {
        // A channel that names a file gets an address on this server, which replaces
        // channel.address.
        std::string address = channel.address;
        if (!channel.file.empty()) {
            address = "http://" + mAddress + "/" + channel.file;
        }
        // The clip is written to channel.file in the folder, the same file the address above
        // serves.
        if (!channel.clipColour.empty()) {
            // Short and small: a solid colour with a white square moving
            // across it (so two pictures a moment apart differ) and a tone.
            // The square is laid over with overlay, whose "t" is the time
            // (drawbox's "t" is its line thickness: a box drawn there stands
            // still).
            const cCommandResult clip = runCommand(
                {"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 "color=c=" + channel.clipColour +
                     ":size=320x240:rate=25[colour];color=c=white:size=40x40:rate=25[square];"
                     "[colour][square]overlay=x=mod(t*100\\,280):y=100[out0]",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "30", "-c:v", "libx264",
                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
                 folder + "/" + channel.file},
                60000, folder);
            // A failed clip stops the whole catalogue, with ffmpeg's error output in mProblem.
            if (!clip.finished || clip.status != 0) {
                mProblem = "ffmpeg could not make " + channel.file + ": " + clip.error;
                return;
            }
        }
        // One line per channel with five tab-separated fields: country, type, name, description,
        // address.
        listing += channel.country + "\t" + channel.type + "\t" + channel.name + "\t" + channel.description + "\t" +
                   address + "\n";
    }
    writeText(folder + "/listing.txt", listing);
    // The catalogue tool turns the listing into the database file that the server hands out.
    const cCommandResult built =
        runCommand({installation.catalogueTool(), "build", folder + "/listing.txt", folder + "/database"}, 30000,
                   folder);
    if (!built.finished || built.status != 0) {
        mProblem = "lumivex-catalogue build failed: " + built.error;
        return;
    }
    // The version file is written only after the database exists.
    writeText(folder + "/dbversion", std::to_string(version) + "\n");
    mReady = true;
}

// ---------------------------------------------------------------------------
// cStallingServer

namespace {

// A socket listening on a free port of 127.0.0.1; -1 when none could be
// made.
int listenOnLoopback(int backlog, int& port)
{
    // Port 0 in the address lets the kernel choose a free port, and getsockname reads back which
    // one. SOCK_CLOEXEC keeps the socket out of programs the harness starts.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The steps short-circuit, so the first failure skips the rest; the socket is then closed and
    // port is left unchanged.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    // The port comes back in network byte order and is converted to host order.
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

// mVersion is the number /dbversion.php reports. The serving thread starts only when a listener
// exists.
cStallingServer::cStallingServer(int version) : mVersion(version)
{
    mListener = listenOnLoopback(8, mPort);
    if (mListener >= 0) {
        mThread = std::thread([this] { serve(); });
    }
}

cStallingServer::~cStallingServer()
{
    // Set before joining: serve and answer poll in 50 ms steps and check mStop, so the join
    // returns soon after. The listener is closed only once the thread no longer uses it.
    mStop = true;
    if (mThread.joinable()) {
        mThread.join();
    }
    if (mListener >= 0) {
        ::close(mListener);
    }
}

// Never accepts, so clients connect but never get an answer.
cSilentServer::cSilentServer()
{
    // The kernel completes the connections of its backlog by itself.
    mListener = listenOnLoopback(16, mPort);
}

cSilentServer::~cSilentServer()
{
    if (mListener >= 0) {
        ::close(mListener);
    }
}

cDemoServer::cDemoServer(const std::string& folder)
{
    // A free port, closed again for the server to take: the demo's
    // addresses name it before the server starts.
    int port = 0;
    // Binding with backlog 1 only finds a port; the socket is closed at once so the server can
    // bind it.
    const int probe = listenOnLoopback(1, port);
    if (probe < 0) {
        mProblem = "no free port";
        return;
    }
    ::close(probe);
    mAddress = "127.0.0.1:" + std::to_string(port);
    // Runs the demo script with LUMIVEX_DEMO_SECONDS=8, passing the build folder, the target
    // folder and the address, with a five-minute limit, from the folder's parent.
    const cCommandResult made =
        runCommand({"env", "LUMIVEX_DEMO_SECONDS=8", "bash", std::string(LUMIVEX_SOURCE_DIR) + "/scripts/demo.sh",
                    LUMIVEX_BUILD_DIR, folder, mAddress},
                   300000, std::filesystem::path(folder).parent_path().string());
    if (!made.finished || made.status != 0) {
        mProblem = "scripts/demo.sh failed: " + made.error;
        return;
    }
    // Header rule left by the script; trailing newlines are stripped before it is passed as
    // --require-header.
    std::string rule = readFile(folder + "/.required-header");
    while (!rule.empty() && rule.back() == '\n') {
        rule.pop_back();
    }
    mServer.emplace(std::vector<std::string>{cInstallation::instance().serverTool(), "--root", folder, "--port",
                                             std::to_string(port), "--require-header", rule},
                    tEnvironment{}, folder + "-server.stderr", true);
    // The server counts as started only when its first output line is exactly the chosen port.
    if (mServer->readLine(30000) != std::to_string(port)) {
        mProblem = "lumivex-server did not start: " + readFile(folder + "-server.stderr");
        return;
    }
    mReady = true;
}

void cStallingServer::serve()
{
    // Handles one connection at a time. The 50 ms poll timeout lets mStop be seen even when nobody
    // connects; poll errors just loop again.
    while (!mStop) {
        pollfd waiting{mListener, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            answer(connection);
            ::close(connection);
        }
    }
}

void cStallingServer::answer(int connection)
{
    // The request head, up to its empty line (bounded in size and time).
    std::string request;
    const auto end = deadline(5000);
    // Reading stops at the blank line that ends the head, at 8192 bytes, after 5 s, or on stop;
    // the answer then uses whatever was read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192 && tClock::now() < end && !mStop) {
        pollfd waiting{connection, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
        // The peer closed or the read failed: nothing is sent.
        if (got <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(got));
    }
    // True only when one send took the whole text. MSG_NOSIGNAL makes a closed peer return an
    // error instead of raising SIGPIPE in the test process.
    auto sendAll = [connection](const std::string& text) {
        return send(connection, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    };
    // A prefix test on the request line; the trailing space means "GET /dbversion.php?x" does not
    // match.
    if (request.rfind("GET /dbversion.php ", 0) == 0) {
        const std::string body = std::to_string(mVersion) + "\n";
        sendAll("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
        return;
    }
    // Any request other than the two known paths gets an empty 404.
    if (request.rfind("GET /database ", 0) != 0) {
        sendAll("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // A megabyte announced; the start of an SQLite file, then one byte every
    // 50 ms, until the client hangs up or the test ends.
    if (!sendAll("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.sqlite3\r\nContent-Length: 1048576\r\n"
                 "Connection: close\r\n\r\n")) {
        return;
    }
    // 16 bytes: the 15 characters plus the string's terminating NUL, which is the SQLite header.
    // It is then padded with zeros to 4096 bytes.
    std::string start("SQLite format 3", 16);
    start.resize(4096, '\0');
    if (!sendAll(start)) {
        return;
    }
    // Counts body bytes sent, so a test can tell that a download began and how far it got.
    mBodyBytes += static_cast<long>(start.size());
    // Runs until a send fails because the client hung up, or until the test stops the server; the
    // announced megabyte is never reached.
    while (!mStop && sendAll(std::string(1, '\0'))) {
        ++mBodyBytes;
        pause(50);
    }
}

// ---------------------------------------------------------------------------
// cPlayer

cPlayer::cPlayer(const std::string& folder) : mFolder(folder), mHome(folder + "/home")
{
    // The home and the shots folder exist before any start or capture writes into them.
    std::filesystem::create_directories(mHome);
    std::filesystem::create_directories(mFolder + "/shots");
}

cPlayer::~cPlayer() = default;

// items is raw XML placed before the server item, and server goes into the element as given. The
// whole text goes through utf16File before it is written.
void cPlayer::writeSettings(const std::string& server, const std::string& items)
{
    std::filesystem::create_directories(dataFolder());
    writeText(dataFolder() + "/settings.xml",
              utf16File("<settings>\n" + items + "<item name=\"server\">" + server + "</item>\n</settings>\n"));
}

// Replaces any database copied before.
void cPlayer::installCatalogue(const std::string& database)
{
    std::filesystem::create_directories(dataFolder() + "/channels");
    std::filesystem::copy_file(database, dataFolder() + "/channels/database",
                               std::filesystem::copy_options::overwrite_existing);
}

::testing::AssertionResult cPlayer::failure(const std::string& what)
{
    // Every failure message carries the current window title and, once the program has started,
    // its standard error.
    std::string text = what + " (title now \"" + title() + "\")";
    if (mProgram) {
        text += "\nthe program's standard error:\n" + mProgram->errorText();
    }
    return ::testing::AssertionFailure() << text;
}

::testing::AssertionResult cPlayer::start(const std::vector<std::string>& arguments)
{
    const cInstallation& installation = cInstallation::instance();
    // An install that failed is reported with its own reason.
    if (installation.prefix().empty()) {
        return ::testing::AssertionFailure() << installation.error();
    }
    if (!mDisplay.isOpen()) {
        return ::testing::AssertionFailure() << "cannot connect to the X server (DISPLAY)";
    }
    // The pointer starts away from the stage, so no button of the first
    // scene shows its hover state unasked.
    runCommand({"xdotool", "mousemove", "4000", "4000"}, 10000, mFolder);
    // Only this home: the data folder comes from HOME alone. The working
    // folder is the root, so nothing is found beside the caller; the
    // language a first start takes is the one the test gives.
    std::vector<std::string> command = {installation.player()};
    // The caller's arguments follow the player's path.
    command.insert(command.end(), arguments.begin(), arguments.end());
    // std::nullopt entries remove those variables, so LANG set to mLocale alone decides the
    // locale. stderr goes to lumivex.stderr in the test folder.
    mProgram.emplace(command,
                     tEnvironment{{"HOME", mHome},
                                  {"XDG_DATA_HOME", std::nullopt},
                                  {"XDG_CACHE_HOME", std::nullopt},
                                  {"XDG_CONFIG_HOME", std::nullopt},
                                  {"LC_ALL", std::nullopt},
                                  {"LC_MESSAGES", std::nullopt},
                                  {"LANG", mLocale}},
                     mFolder + "/lumivex.stderr", false, "/");
    // A pid of 0 or less means the program could not be started.
    if (mProgram->pid() <= 0) {
        return ::testing::AssertionFailure() << "cannot start " << installation.player();
    }
    return ::testing::AssertionSuccess();
}

// 0 when the program was never started or no window belongs to its pid.
Window cPlayer::window() { return mProgram ? mDisplay.findWindow(mProgram->pid()) : 0; }

std::string cPlayer::title() { return mDisplay.title(window()); }

::testing::AssertionResult cPlayer::waitForTitle(const std::string& wanted, int timeoutMs)
{
    // The title is checked before the exit and deadline tests, so at least one look is made even
    // with timeout 0, and a title seen just before exit still counts. Polls every 25 ms.
    const auto end = deadline(timeoutMs);
    for (;;) {
        if (title() == wanted) {
            return ::testing::AssertionSuccess();
        }
        if (!running()) {
            return failure("the program ended (status " + std::to_string(exitStatus()) + ") before the title \"" +
                           wanted + "\"");
        }
        if (tClock::now() >= end) {
            return failure("no window titled \"" + wanted + "\" within " + std::to_string(timeoutMs) + " ms");
        }
        pause(25);
    }
}

::testing::AssertionResult cPlayer::click(int x, int y)
{
    // xdotool moves the pointer to x,y relative to the window, then presses button 1; 10 s limit.
    const Window stage = window();
    if (stage == 0) {
        return failure("no window to click in");
    }
    const cCommandResult result = runCommand({"xdotool", "mousemove", "--window", std::to_string(stage),
                                              std::to_string(x), std::to_string(y), "click", "1"},
                                             10000, mFolder);
    if (!result.finished || result.status != 0) {
        return failure("xdotool could not click at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       result.error);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cPlayer::key(const std::string& name)
{
    // name is an xdotool key name; --clearmodifiers releases held modifiers so they do not change
    // the key.
    const Window stage = window();
    if (stage == 0) {
        return failure("no window to type in");
    }
    // Without a window manager nobody gives the stage the focus: xdotool
    // does, then types through the X server's test extension.
    const cCommandResult result = runCommand(
        {"xdotool", "windowfocus", "--sync", std::to_string(stage), "key", "--clearmodifiers", name}, 10000, mFolder);
    if (!result.finished || result.status != 0) {
        return failure("xdotool could not press " + name + ": " + result.error);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cPlayer::typeText(const std::string& text)
{
    // Types 15 ms apart; "--" ends xdotool's options so text starting with '-' is typed, and
    // longer text gets 30 s.
    const Window stage = window();
    if (stage == 0) {
        return failure("no window to type in");
    }
    const cCommandResult result = runCommand({"xdotool", "windowfocus", "--sync", std::to_string(stage), "type",
                                              "--clearmodifiers", "--delay", "15", "--", text},
                                             30000, mFolder);
    if (!result.finished || result.status != 0) {
        return failure("xdotool could not type " + text + ": " + result.error);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cPlayer::move(int x, int y)
{
    // Only moves the pointer, which can bring up hover states without a click.
    const Window stage = window();
    if (stage == 0) {
        return failure("no window to move the pointer in");
    }
    const cCommandResult result = runCommand(
        {"xdotool", "mousemove", "--window", std::to_string(stage), std::to_string(x), std::to_string(y)}, 10000,
        mFolder);
    if (!result.finished || result.status != 0) {
        return failure("xdotool could not move the pointer to " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       result.error);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cPlayer::wheel(int x, int y, bool up, int notches)
{
    // For example up with 3 notches clicks button 4 three times, 100 ms apart.
    const Window stage = window();
    if (stage == 0) {
        return failure("no window to turn the wheel in");
    }
    // Buttons 4 and 5 are the wheel's notches away from and towards the user.
    const cCommandResult result =
        runCommand({"xdotool", "mousemove", "--window", std::to_string(stage), std::to_string(x), std::to_string(y),
                    "click", "--repeat", std::to_string(notches), "--delay", "100", up ? "4" : "5"},
                   10000, mFolder);
    if (!result.finished || result.status != 0) {
        return failure("xdotool could not turn the wheel: " + result.error);
    }
    return ::testing::AssertionSuccess();
}

// On failure returns false with problem set and image possibly left unloaded.
bool cPlayer::capture(const std::string& ppmPath, cImage& image, std::string& problem)
{
    const Window stage = window();
    if (stage == 0) {
        problem = "no window to take a picture of";
        return false;
    }
    // 8 bits a channel: ImageMagick writes 16 otherwise.
    const cCommandResult taken =
        runCommand({"import", "-silent", "-window", hex(stage), "-depth", "8", "ppm:" + ppmPath}, 20000, mFolder);
    // A picture that does not load as 8-bit P6 counts as a failed capture too, even when import
    // reported success.
    if (!taken.finished || taken.status != 0 || !image.load(ppmPath)) {
        problem = "import failed: " + taken.error;
        return false;
    }
    return true;
}

// Numbers shots in order with two digits, so the third kept shot named "menu" becomes
// "03-menu.png" in the shots folder.
cImage cPlayer::keep(const std::string& ppmPath, const std::string& name, cImage image)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%02d", ++mShots);
    const std::string base = mFolder + "/shots/" + number + "-" + name;
    // Kept as PNG for a look after a failure, and for documentation when
    // LUMIVEX_E2E_SHOTS names a folder.
    runCommand({"convert", ppmPath, base + ".png"}, 20000, mFolder);
    // The copy keeps only the name, without the number, so a later run overwrites it; errors there
    // are ignored.
    if (const char* folder = std::getenv("LUMIVEX_E2E_SHOTS"); folder != nullptr && *folder != '\0') {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::filesystem::copy_file(base + ".png", std::string(folder) + "/" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    // The PPM is removed and image.name points at the PNG, so messages name the kept file;
    // mLastShot holds the newest shot.
    std::filesystem::remove(ppmPath);
    image.name = base + ".png";
    mLastShot = image;
    return image;
}

// On failure returns an empty image whose name carries the problem, so near() on it reports "no
// screenshot in" that name.
cImage cPlayer::shot(const std::string& name)
{
    // Every shot reuses this one temporary path.
    const std::string path = mFolder + "/shots/taking.ppm";
    cImage image;
    std::string problem;
    if (!capture(path, image, problem)) {
        image = cImage();
        image.name = name + " (" + problem + ")";
        mLastShot = image;
        return image;
    }
    return keep(path, name, image);
}

::testing::AssertionResult cPlayer::waitForRegion(const std::string& name, const cRect& rect, cColour colour,
                                                  int tolerance, int timeoutMs)
{
    // last holds the newest reason: either capture's problem or near's message. Only the matching
    // picture is kept; every other one is overwritten on the next turn.
    const auto end = deadline(timeoutMs);
    const std::string path = mFolder + "/shots/waiting.ppm";
    std::string last;
    for (;;) {
        cImage image;
        if (capture(path, image, last)) {
            const ::testing::AssertionResult seen = image.near(rect, colour, tolerance);
            if (seen) {
                keep(path, name, image);
                return seen;
            }
            last = seen.message();
        }
        if (!running()) {
            return failure("the program ended (status " + std::to_string(exitStatus()) + ") before " + name);
        }
        if (tClock::now() >= end) {
            return failure("waiting for " + name + ": " + last);
        }
        pause(100);
    }
}

::testing::AssertionResult cPlayer::waitForShare(const std::string& name, const cRect& rect, cColour colour,
                                                 int tolerance, double share, int timeoutMs)
{
    // found keeps the last share measured, for the message. For example a share of 0.9 needs 90%
    // of the region's pixels within tolerance.
    const auto end = deadline(timeoutMs);
    const std::string path = mFolder + "/shots/share.ppm";
    std::string problem;
    double found = 0.0;
    for (;;) {
        cImage image;
        if (capture(path, image, problem)) {
            found = image.shareNear(rect, colour, tolerance);
            if (found >= share) {
                keep(path, name, image);
                return ::testing::AssertionSuccess();
            }
        }
        if (!running()) {
            return failure("the program ended (status " + std::to_string(exitStatus()) + ") before " + name);
        }
        if (tClock::now() >= end) {
            return failure("only " + std::to_string(found) + " of the region near the colour for " + name + " " +
                           problem);
        }
        pause(100);
    }
}

::testing::AssertionResult cPlayer::waitForChange(const std::string& name, const cRect& rect, int timeoutMs)
{
    // The first successful capture is the reference; each later one is compared with tolerance 24.
    // More than 2% of the pixels differing counts as change, so a 100x100 region needs over 200.
    const auto end = deadline(timeoutMs);
    const std::string path = mFolder + "/shots/changing.ppm";
    cImage first;
    std::string problem;
    for (;;) {
        cImage image;
        if (capture(path, image, problem)) {
            if (first.width() == 0) {
                first = image;
            } else if (image.shareDiffering(first, rect, 24) > 0.02) {
                keep(path, name, image);
                return ::testing::AssertionSuccess();
            }
        }
        if (!running()) {
            return failure("the program ended (status " + std::to_string(exitStatus()) + ") before " + name);
        }
        if (tClock::now() >= end) {
            return failure("the picture did not change for " + name + " " + problem);
        }
        pause(100);
    }
}

::testing::AssertionResult cPlayer::waitForStill(const std::string& name, const cRect& rect, int timeoutMs)
{
    // Consecutive captures alternate between two files. Settling needs fewer than 0.1% of pixels
    // differing by more than 8, so a 100x100 region allows at most 9.
    const auto end = deadline(timeoutMs);
    const std::string paths[2] = {mFolder + "/shots/still-a.ppm", mFolder + "/shots/still-b.ppm"};
    cImage previous;
    std::string problem;
    for (int turn = 0;; ++turn) {
        const std::string& path = paths[turn % 2];
        cImage image;
        if (capture(path, image, problem)) {
            // Two pictures 100 ms apart that agree (up to rasteriser noise):
            // every animation in the region has ended.
            if (previous.width() > 0 && image.shareDiffering(previous, rect, 8) < 0.001) {
                keep(path, name, image);
                return ::testing::AssertionSuccess();
            }
            // Replaced on every turn, so only consecutive pictures are compared.
            previous = image;
        }
        if (!running()) {
            return failure("the program ended (status " + std::to_string(exitStatus()) + ") before " + name);
        }
        if (tClock::now() >= end) {
            return failure("the picture did not settle for " + name + " " + problem);
        }
        pause(100);
    }
}

::testing::AssertionResult cPlayer::waitForPicture(std::string& path, int timeoutMs)
{
    // Polls the data folder every 100 ms for the first kept picture and returns its path.
    const auto end = deadline(timeoutMs);
    for (;;) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder(), ignored)) {
            const std::string name = entry.path().filename().string();
            // "rec", one to four hexadecimal digits, ".tmp"; not the
            // picture's own temporary file (rec*.tmp.tmp) while it is
            // written.
            const bool pictureName = name.size() >= 8 && name.size() <= 11 && name.rfind("rec", 0) == 0 &&
                                     name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                                     name.find_first_not_of("0123456789ABCDEF", 3) == name.size() - 4;
            // Empty files are skipped. Directory errors are ignored, so a missing folder just
            // loops until the deadline.
            if (pictureName && entry.is_regular_file(ignored) && entry.file_size(ignored) > 0) {
                // The first match in directory order, which the filesystem decides.
                path = entry.path().string();
                return ::testing::AssertionSuccess();
            }
        }
        if (!running()) {
            return failure("the program ended (status " + std::to_string(exitStatus()) +
                           ") before it kept a picture");
        }
        if (tClock::now() >= end) {
            return failure("no picture (rec*.tmp) in " + dataFolder());
        }
        pause(100);
    }
}

::testing::AssertionResult cPlayer::closeWindow()
{
    const Window stage = window();
    // Fails when there is no window, or when the display could not close it.
    if (stage == 0 || !mDisplay.close(stage)) {
        return failure("no window to close");
    }
    return ::testing::AssertionSuccess();
}

bool cPlayer::closeWindowTitled(const std::string& wanted)
{
    // Searches every window by title, not only the player's; false when none is found or closing
    // fails.
    const Window found = mDisplay.findWindowByTitle(wanted);
    return found != 0 && mDisplay.close(found);
}

::testing::AssertionResult cPlayer::waitForExit(int timeoutMs)
{
    if (!mProgram) {
        return ::testing::AssertionFailure() << "the program was not started";
    }
    // The exit wait itself lives in the program object; here a timeout becomes a failure with
    // title and standard error.
    if (!mProgram->waitForExit(timeoutMs)) {
        return failure("the program did not end within " + std::to_string(timeoutMs) + " ms");
    }
    return ::testing::AssertionSuccess();
}

} // namespace e2e

/*
 * Tests the catalogue server over real HTTP and its helper functions one by one. The fixture fills
 * a temporary folder with a version file, a catalogue, two stream files and two symbolic links
 * (one pointing outside the served root, one inside it), then starts a server on that root; each
 * test sends requests through request() to the server's port and checks the status, body and
 * headers. Separate tests call contentTypeFor, parseRange, parseRequiredHeader and admits
 * directly. The last test forks the built server tool, reads the port it prints, queries it, and
 * ends it with SIGTERM.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <unistd.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "ToolsTestSupport.h"
#include "tools/CatalogueServer.h"
#include "tools/RequiredHeader.h"
#include "tools/ServedFile.h"

#include <Poco/Net/NameValueCollection.h>

using namespace toolstest;

namespace {

class cServedFolder : public ::testing::Test {
protected:
    // The catalogue and stream files are small, known texts, so the tests can compare whole
    // bodies. secret.txt sits next to the root, not inside it, so link-out leads outside the
    // served folder while link-in stays inside.
    void SetUp() override
    {
        mRoot = mFolder.file("root");
        std::filesystem::create_directories(mRoot + "/streams");
        writeFile(mRoot + "/dbversion", "7\n");
        writeFile(mRoot + "/database", "SQLite format 3 and more");
        writeFile(mRoot + "/streams/news.asx", "<asx version=\"3.0\"></asx>");
        writeFile(mRoot + "/streams/clip.MP4", "0123456789");
        writeFile(mFolder.file("secret.txt"), "outside the root");
        std::filesystem::create_symlink(mFolder.file("secret.txt"), mRoot + "/link-out");
        std::filesystem::create_symlink(mRoot + "/streams/clip.MP4", mRoot + "/link-in.mp4");
        mServer = std::make_unique<cCatalogueServer>(mRoot);
        mServer->start();
    }

    cTempFolder mFolder;
    std::string mRoot;
    std::unique_ptr<cCatalogueServer> mServer;
};

} // namespace

// /dbversion.php answers the version file as text and ignores the query string. /dbversion is
// served as an ordinary file, so its type falls back to application/octet-stream. The
// percent-escape in the name is decoded before lookup, so it finds clip.MP4.
TEST_F(cServedFolder, AnswersVersionCatalogueAndFilesWithTheirTypes)
{
    struct cCase {
        const char* target;
        const char* body;
        const char* type;
    };
    const cCase cases[] = {
        {"/dbversion.php", "7\n", "text/plain; charset=utf-8"},
        {"/dbversion.php?client=1", "7\n", "text/plain; charset=utf-8"},
        {"/database", "SQLite format 3 and more", "application/vnd.sqlite3"},
        {"/streams/news.asx", "<asx version=\"3.0\"></asx>", "video/x-ms-asf"},
        {"/streams/clip.MP4", "0123456789", "video/mp4"},
        {"/streams/%63lip.MP4", "0123456789", "video/mp4"}, // percent-encoded name
        {"/link-in.mp4", "0123456789", "video/mp4"},         // a link that stays inside
        {"/dbversion", "7\n", "application/octet-stream"},
    };
    for (const cCase& c : cases) {
        const cAnswer answer = request(mServer->port(), c.target);
        EXPECT_EQ(answer.status, 200) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
        EXPECT_EQ(answer.header("Content-Type"), c.type) << c.target;
    }
    // A HEAD request still gives the file's length (10 bytes) but no body.
    const cAnswer head = request(mServer->port(), "/streams/clip.MP4", {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "10");
    EXPECT_EQ(head.body, "");
}

TEST_F(cServedFolder, ServesSingleByteRanges)
{
    struct cCase {
        const char* range;
        int status;
        const char* body;
        const char* contentRange;
    };
    const cCase cases[] = {
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, nullptr, "bytes */10"},
        {"bytes=-0", 416, nullptr, "bytes */10"},
        {"bytes=5-2", 200, "0123456789", ""},   // malformed: the whole file
        {"bytes=0-1,4-5", 200, "0123456789", ""}, // several ranges: the whole file
        {"items=0-1", 200, "0123456789", ""},
    };
    for (const cCase& c : cases) {
        const cAnswer answer = request(mServer->port(), "/streams/clip.MP4", {{"Range", c.range}});
        EXPECT_EQ(answer.status, c.status) << c.range;
        if (c.body) {
            EXPECT_EQ(answer.body, c.body) << c.range;
        }
        EXPECT_EQ(answer.header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(answer.header("Accept-Ranges"), "bytes") << c.range;
    }
}

// Parent steps, raw or percent-encoded in either case, and a link whose target lies outside the
// root all give 403; folders and missing files give 404, and an encoded NUL gives 400. No body may
// contain the secret text. Methods other than GET and HEAD give 405 and leave the file in place.
TEST_F(cServedFolder, RefusesPathsOutsideTheFolder)
{
    struct cCase {
        const char* target;
        int status;
    };
    const cCase cases[] = {
        {"/../secret.txt", 403},
        {"/streams/../../secret.txt", 403},
        {"/%2e%2e/secret.txt", 403},
        {"/streams/%2E%2E/%2E%2E/secret.txt", 403},
        {"/link-out", 403},
        {"/streams/..", 403},
        {"/missing.txt", 404},
        {"/streams", 404},   // folders are not listed
        {"/streams/", 404},
        {"/", 404},
        {"/a%00b", 400},
    };
    for (const cCase& c : cases) {
        const cAnswer answer = request(mServer->port(), c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body.find("outside the root"), std::string::npos) << c.target;
    }
    EXPECT_EQ(request(mServer->port(), "/database", {}, "POST").status, 405);
    EXPECT_EQ(request(mServer->port(), "/database", {}, "DELETE").status, 405);
    EXPECT_TRUE(std::filesystem::exists(mRoot + "/database"));
}

// Any dot-led path component gives 404: dotfiles, single-dot components, and plain-named links
// whose target is a dotfile or lies in a dot folder. The final request shows that ordinary files
// are still served.
TEST_F(cServedFolder, DotfilesAreNotServed)
{
    std::filesystem::create_directories(mRoot + "/.git");
    writeFile(mRoot + "/.git/config", "[remote] url = secret");
    writeFile(mRoot + "/.htpasswd", "admin:secret");
    writeFile(mRoot + "/streams/.news.asx.swp", "secret draft");
    std::filesystem::create_symlink(mRoot + "/.htpasswd", mRoot + "/plain-name"); // a plain name for a dotfile
    std::filesystem::create_symlink(mRoot + "/.git", mRoot + "/repository");
    const char* const targets[] = {
        "/.git/config", "/.htpasswd", "/streams/.news.asx.swp", "/%2Ehtpasswd", "/plain-name",
        "/repository/config", "/./database", "/streams/./news.asx",
    };
    for (const char* target : targets) {
        const cAnswer answer = request(mServer->port(), target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << target;
    }
    EXPECT_EQ(request(mServer->port(), "/streams/news.asx").status, 200);
}

// /dbversion.php is answered from the dbversion file, so removing that file gives 404.
TEST_F(cServedFolder, MissingVersionFileIsNotFound)
{
    std::filesystem::remove(mRoot + "/dbversion");
    EXPECT_EQ(request(mServer->port(), "/dbversion.php").status, 404);
}

// The constructor throws both for a path that does not exist and for a path that is a regular
// file.
TEST(CatalogueServer, RefusesAMissingFolder)
{
    cTempFolder folder;
    EXPECT_ANY_THROW(cCatalogueServer(folder.file("missing")));
    writeFile(folder.file("file"), "x");
    EXPECT_ANY_THROW(cCatalogueServer(folder.file("file")));
}

// Extensions match without regard to case (a.ASF). A dot in a folder name does not count, so
// "dir.d/noext" has no extension.
TEST(CatalogueServer, ContentTypesByExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a.asx", "video/x-ms-asf"},     {"a.ASF", "video/x-ms-asf"},
        {"a.wmv", "video/x-ms-wmv"},     {"a.mkv", "video/x-matroska"},
        {"a.webm", "video/webm"},        {"a.ts", "video/mp2t"},
        {"a.m3u8", "application/vnd.apple.mpegurl"},
        {"dir.d/noext", "application/octet-stream"},
        {"a.unknown", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(contentTypeFor(name), type) << name;
    }
}

// first and last are inclusive and are checked only for Part; for 1000 bytes, "bytes=-100" gives
// 900-999. A size of 0 makes even "bytes=0-" unsatisfiable. A start too large for the type gives
// Whole rather than a range.
TEST(CatalogueServer, ByteRangesOfAFile)
{
    const struct {
        const char* header;
        uint64_t size;
        eRangeKind kind;
        uint64_t first, last;
    } cases[] = {
        {"bytes=0-99", 1000, eRangeKind::Part, 0, 99},
        {"bytes=900-", 1000, eRangeKind::Part, 900, 999},
        {"bytes=900-5000", 1000, eRangeKind::Part, 900, 999},
        {"bytes=-100", 1000, eRangeKind::Part, 900, 999},
        {"bytes=-5000", 1000, eRangeKind::Part, 0, 999},
        {"bytes=1000-", 1000, eRangeKind::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, eRangeKind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, eRangeKind::Unsatisfiable, 0, 0},
        {"bytes=5-4", 1000, eRangeKind::Whole, 0, 0},
        {"bytes=0-1,5-6", 1000, eRangeKind::Whole, 0, 0},
        {"items=0-1", 1000, eRangeKind::Whole, 0, 0},
        {"bytes=a-b", 1000, eRangeKind::Whole, 0, 0},
        {"bytes=1234567890123456789-", 1000, eRangeKind::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        cByteRange range;
        EXPECT_EQ(parseRange(c.header, c.size, range), c.kind) << c.header;
        if (c.kind == eRangeKind::Part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

// A rule is a path prefix starting with '/', a space, a header name, a colon and a value; spaces
// around the name and the value are trimmed. admits checks only paths that begin with the prefix,
// so "/night" is admitted by "/night/". Names match without regard to case and values exactly, and
// a second, different value of the same header is refused.
TEST(CatalogueServer, RequiredHeaderRules)
{
    const struct {
        const char* text;
        bool valid;
        const char* prefix;
        const char* name;
        const char* value;
    } cases[] = {
        {"/night/ User-Agent: Lumivex Demo/1.0", true, "/night/", "User-Agent", "Lumivex Demo/1.0"},
        {"/ Referer:http://tv.example/", true, "/", "Referer", "http://tv.example/"},
        {"/a/  X-Key :  secret  ", true, "/a/", "X-Key", "secret"},
        {"night/ User-Agent: x", false, "", "", ""}, // the prefix is a path
        {"/night/ User-Agent:", false, "", "", ""},  // no value
        {"/night/ : x", false, "", "", ""},          // no name
        {"/night/ User Agent: x", false, "", "", ""}, // not a header name
        {"/night/User-Agent: x", false, "", "", ""},  // no prefix
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<cRequiredHeader> rule = parseRequiredHeader(c.text);
        ASSERT_EQ(rule.has_value(), c.valid) << c.text;
        if (rule) {
            EXPECT_EQ(rule->pathPrefix, c.prefix) << c.text;
            EXPECT_EQ(rule->name, c.name) << c.text;
            EXPECT_EQ(rule->value, c.value) << c.text;
        }
    }

    const cRequiredHeader rule{"/night/", "User-Agent", "Demo/1.0"};
    const struct {
        const char* path;
        std::vector<std::pair<const char*, const char*>> headers;
        bool admitted;
    } requests[] = {
        {"/night/clip.mp4", {{"User-Agent", "Demo/1.0"}}, true},
        {"/night/clip.mp4", {{"user-agent", "Demo/1.0"}}, true}, // names without regard to case
        {"/night/clip.mp4", {}, false},
        {"/night/clip.mp4", {{"User-Agent", "demo/1.0"}}, false}, // values exactly
        {"/night/clip.mp4", {{"User-Agent", "Demo/1.0"}, {"User-Agent", "Other"}}, false},
        {"/night", {}, true}, // not below the prefix
        {"/news.mp4", {}, true},
    };
    for (const auto& r : requests) {
        Poco::Net::NameValueCollection headers;
        for (const auto& [name, value] : r.headers) {
            headers.add(name, value);
        }
        EXPECT_EQ(admits(rule, r.path, headers), r.admitted) << r.path << " with " << r.headers.size() << " headers";
    }
}

// The rule is applied to the decoded path, so the percent-escaped "/night/" is refused too. An
// admitted request still has its Range honoured, and paths outside the prefix need no header.
TEST(CatalogueServer, AnswersForbiddenBelowAPathWithoutTheRequiredHeader)
{
    cTempFolder folder;
    std::filesystem::create_directories(folder.file("night"));
    writeFile(folder.file("night/clip.mp4"), "0123456789");
    writeFile(folder.file("open.mp4"), "open");
    cCatalogueServer server(folder.path());
    server.requireHeader(*parseRequiredHeader("/night/ User-Agent: Demo/1.0"));
    server.start();

    EXPECT_EQ(request(server.port(), "/night/clip.mp4").status, 403);
    EXPECT_EQ(request(server.port(), "/night/clip.mp4", {{"User-Agent", "Other/2.0"}}).status, 403);
    EXPECT_EQ(request(server.port(), "/%6eight/clip.mp4").status, 403); // the decoded path counts
    const cAnswer allowed = request(server.port(), "/night/clip.mp4", {{"User-Agent", "Demo/1.0"}, {"Range", "bytes=2-3"}});
    EXPECT_EQ(allowed.status, 206);
    EXPECT_EQ(allowed.body, "23");
    EXPECT_EQ(request(server.port(), "/open.mp4").body, "open");
}

// The child writes its stdout into the pipe; if exec fails it leaves with status 127 without
// running test code. The parent reads the first line one byte at a time up to the newline and
// parses the port from it. SIGTERM must end the tool with status 0. The later calls expect 1 for a
// missing root and 2 for bad or missing arguments.
TEST(ServerTool, PrintsItsPortAndEndsOnTermination)
{
    cTempFolder folder;
    writeFile(folder.file("dbversion"), "12");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The server dies with the test, even when an assertion below ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(LUMIVEX_SERVER_TOOL, LUMIVEX_SERVER_TOOL, "--root", folder.path().c_str(), "--port", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Closing the parent's copy of the write end lets read return end of file if the child exits
    // without printing a line; the port then parses as 0 and the assertion reports that line.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    close(out[0]);
    const int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << "first line: " << line;
    const cAnswer answer = request(static_cast<uint16_t>(port), "/dbversion.php");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "12");
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string server = LUMIVEX_SERVER_TOOL;
    EXPECT_EQ(runCommand(server + " --root " + folder.file("missing") + " --port 0 2>/dev/null"), 1);
    EXPECT_EQ(runCommand(server + " --port 0 2>/dev/null"), 2); // no folder given
    EXPECT_EQ(runCommand(server + " --root " + folder.path() + " --port 0 --threads 0 2>/dev/null"), 2);
    EXPECT_EQ(runCommand(server + " --root " + folder.path() + " --port 0 --header-timeout soon 2>/dev/null"), 2);

    // The help names every limit and the alternative for serving at scale.
    std::string help;
    EXPECT_EQ(runCommand(server + " --help", &help), 0);
    for (const char* text : {"--header-timeout", "--io-timeout", "--threads", "--queue", "--max-waiting",
                             "static web server or a CDN"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

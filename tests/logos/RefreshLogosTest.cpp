#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <sys/time.h>

#include "TestPictures.h"
#include "logos/ChannelLogos.h"
#include "tests/catalogue/TestSupport.h"

using testsupport::cPixels;
using testsupport::cTempFolder;
using testsupport::cTestServer;

namespace {

class RefreshLogosTest : public ::testing::Test {
protected:
    RefreshLogosTest()
    {
        mLimits.networkTimeoutMs = 2000;
        mLimits.deadlineMs = 5000;
    }

    std::string url(const std::string& path) const { return "http://" + mServer.address() + path; }
    std::string keptPath(const std::string& address) const
    {
        return cTempFolder::narrow(logoCachePath(mFolder.folder(), address));
    }
    cLogoOutcome refresh(const std::vector<std::string>& addresses)
    {
        return refreshLogos(addresses, mFolder.folder(), mLimits, [] { return false; });
    }
    // Sets the kept file's time back by the given seconds.
    void age(const std::string& address, int64_t seconds)
    {
        const time_t then = std::time(nullptr) - seconds;
        const timeval times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(utimes(keptPath(address).c_str(), times), 0);
    }
    // An old logo, kept from an earlier refresh long ago.
    void keepOld(const std::string& address)
    {
        std::filesystem::create_directories(mFolder.file("logos"));
        testsupport::writeBytes(keptPath(address), "an old logo");
        age(address, 3 * 86400);
    }

    cTempFolder mFolder{"logos"};
    cTestServer mServer;
    cLogoLimits mLimits;
};

const testsupport::cColour kRed{230, 20, 20, 255};

} // namespace

TEST(LogoCachePathTest, NamedBySha256OfTheAddress)
{
    // SHA-256 of "abc".
    const std::u16string kept =
        u"/data/channels/logos/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.png";
    EXPECT_EQ(logoCachePath(u"/data/channels/", "abc"), kept);
    EXPECT_EQ(logoCachePath(u"/data/channels", "abc"), kept);
    EXPECT_NE(logoCachePath(u"/data/channels/", "abd"), kept);
}

TEST(LogoSummaryTest, OneCountedLine)
{
    cLogoOutcome outcome;
    outcome.fetched = 3;
    outcome.fresh = 10;
    outcome.failed = 2;
    EXPECT_EQ(logoSummary(outcome), "logos: 3 fetched, 10 kept, 2 failed");
    outcome.leftOver = 7;
    outcome.stopped = true;
    EXPECT_EQ(logoSummary(outcome), "logos: 3 fetched, 10 kept, 2 failed, 7 left over, stopped");
}

TEST_F(RefreshLogosTest, FetchesEachOnceThenKeepsThemUntilTheyAreOld)
{
    mServer.serve("/a.png", testsupport::solidPicture("png", 128, 64, kRed));
    mServer.serve("/b.jpg", testsupport::solidPicture("jpeg", 40, 40, kRed));
    const std::vector<std::string> addresses = {url("/a.png"), url("/b.jpg"), url("/a.png"), ""};

    cLogoOutcome outcome = refresh(addresses);
    EXPECT_EQ(outcome.fetched, 2u);
    EXPECT_EQ(outcome.fresh, 0u);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_TRUE(outcome.problems.empty());
    EXPECT_EQ(mServer.hits("/a.png"), 1);
    EXPECT_EQ(mServer.hits("/b.jpg"), 1);
    for (const std::string& address : {url("/a.png"), url("/b.jpg")}) {
        cPixels logo;
        ASSERT_TRUE(testsupport::readPng(testsupport::readBytes(keptPath(address)), logo)) << address;
        EXPECT_EQ(logo.width, 64);
        EXPECT_EQ(logo.height, 64);
    }
    // Nothing but the logos in their folder: no file left half-written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mFolder.file("logos")),
                            std::filesystem::directory_iterator()),
              2);

    outcome = refresh(addresses);
    EXPECT_EQ(outcome.fetched, 0u);
    EXPECT_EQ(outcome.fresh, 2u);
    EXPECT_EQ(mServer.hits("/a.png"), 1);
    EXPECT_EQ(mServer.hits("/b.jpg"), 1);

    // A day and a minute later, the logo is fetched again; younger, kept.
    age(url("/a.png"), 86400 + 60);
    age(url("/b.jpg"), 86400 - 600);
    outcome = refresh(addresses);
    EXPECT_EQ(outcome.fetched, 1u);
    EXPECT_EQ(outcome.fresh, 1u);
    EXPECT_EQ(mServer.hits("/a.png"), 2);
    EXPECT_EQ(mServer.hits("/b.jpg"), 1);
    EXPECT_EQ(logoSummary(outcome), "logos: 1 fetched, 1 kept, 0 failed");
}

TEST_F(RefreshLogosTest, FailuresKeepTheOldLogo)
{
    mLimits.networkTimeoutMs = 1000;
    mLimits.maxBytes = 20000;
    const std::string big = testsupport::noisyPng(100, 100, 5);
    ASSERT_GT(big.size(), mLimits.maxBytes);
    mServer.serve("/good.png", testsupport::solidPicture("png", 64, 64, kRed));
    mServer.serve("/big.png", big);
    mServer.on("/stall.png",
               [this](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) { mServer.stall(); });
    mServer.serve("/text.png", "<html>not a picture</html>");
    mServer.serve("/huge.png", testsupport::pngClaiming(100000, 100000));
    struct cFailure {
        std::string address, why;
    };
    const std::vector<cFailure> failures = {
        {url("/missing.png"), "status 404"},
        {url("/big.png"), "more than 20000"},
        {url("/stall.png"), "did not answer"},
        {url("/text.png"), "neither a PNG nor a JPEG"},
        {url("/huge.png"), "100000x100000"},
        {"ftp://" + mServer.address() + "/logo.png", "not an http or https address"},
        {"file:///etc/hostname", "not an http or https address"},
    };
    std::vector<std::string> addresses = {url("/good.png")};
    for (const cFailure& failure : failures) {
        keepOld(failure.address);
        addresses.push_back(failure.address);
    }

    const auto start = std::chrono::steady_clock::now();
    const cLogoOutcome outcome = refresh(addresses);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(outcome.fetched, 1u);
    EXPECT_EQ(outcome.failed, failures.size());
    ASSERT_EQ(outcome.problems.size(), failures.size());
    for (const cFailure& failure : failures) {
        SCOPED_TRACE(failure.address);
        EXPECT_EQ(testsupport::readBytes(keptPath(failure.address)), "an old logo");
        const auto line = std::find_if(outcome.problems.begin(), outcome.problems.end(), [&](const std::string& line) {
            return line.rfind(failure.address + ": ", 0) == 0;
        });
        ASSERT_NE(line, outcome.problems.end());
        EXPECT_NE(line->find(failure.why), std::string::npos) << *line;
    }
    EXPECT_TRUE(testsupport::exists(keptPath(url("/good.png"))));
}

TEST_F(RefreshLogosTest, EveryFailureCountedTheFirstFewDescribed)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < 25; ++i) {
        addresses.push_back("ftp://example.org/" + std::to_string(i) + ".png");
    }
    addresses.push_back("ftp://example.org/" + std::string(5000, 'x') + ".png");
    const cLogoOutcome outcome = refresh(addresses);
    EXPECT_EQ(outcome.failed, 26u);
    ASSERT_EQ(outcome.problems.size(), 10u);
    EXPECT_EQ(outcome.problems[0], "ftp://example.org/0.png: not an http or https address");
    EXPECT_EQ(outcome.problems[9], "ftp://example.org/9.png: not an http or https address");

    // A long address is cut in its line.
    const cLogoOutcome longOne = refresh({addresses.back()});
    ASSERT_EQ(longOne.problems.size(), 1u);
    EXPECT_LT(longOne.problems[0].size(), 400u);
    EXPECT_NE(longOne.problems[0].find("...: not an http or https address"), std::string::npos);
}

TEST_F(RefreshLogosTest, AChannelFolderThatCannotHoldLogosFailsEachLogo)
{
    mServer.serve("/a.png", testsupport::solidPicture("png", 8, 8, kRed));
    const cLogoOutcome outcome =
        refreshLogos({url("/a.png")}, u"/nonexistent/lumivex/channels/", mLimits, [] { return false; });
    EXPECT_EQ(outcome.failed, 1u);
    ASSERT_EQ(outcome.problems.size(), 1u);
    EXPECT_NE(outcome.problems[0].find("cannot make the folder /nonexistent/lumivex/channels/logos"), std::string::npos)
        << outcome.problems[0];
    EXPECT_EQ(mServer.hits("/a.png"), 0);
}

TEST_F(RefreshLogosTest, TakesAtMostMaxLogosAddresses)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "/" + std::to_string(i) + ".png";
        mServer.serve(path, testsupport::solidPicture("png", 8, 8, kRed));
        addresses.push_back(url(path));
    }
    mLimits.maxLogos = 3;
    const cLogoOutcome outcome = refresh(addresses);
    EXPECT_EQ(outcome.fetched, 3u);
    EXPECT_EQ(outcome.leftOver, 2u);
    EXPECT_EQ(mServer.hits("/2.png"), 1);
    EXPECT_EQ(mServer.hits("/3.png"), 0);
    EXPECT_EQ(mServer.hits("/4.png"), 0);
}

TEST_F(RefreshLogosTest, StopEndsItPromptly)
{
    // Servers that never answer, and time-outs far beyond the test's wait.
    mLimits.networkTimeoutMs = 30000;
    mLimits.deadlineMs = 60000;
    std::vector<std::string> addresses;
    for (int i = 0; i < 8; ++i) {
        const std::string path = "/stall" + std::to_string(i) + ".png";
        mServer.on(path, [this](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) { mServer.stall(); });
        addresses.push_back(url(path));
    }
    const auto start = std::chrono::steady_clock::now();
    const cLogoOutcome outcome = refreshLogos(addresses, mFolder.folder(), mLimits, [start] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.fetched, 0u);
    EXPECT_EQ(outcome.failed, 0u);

    // Asked to stop before it begins, it sends nothing.
    mServer.serve("/a.png", testsupport::solidPicture("png", 8, 8, kRed));
    const cLogoOutcome early = refreshLogos({url("/a.png")}, mFolder.folder(), mLimits, [] { return true; });
    EXPECT_TRUE(early.stopped);
    EXPECT_EQ(mServer.hits("/a.png"), 0);
}

TEST_F(RefreshLogosTest, NoMoreDownloadsAtOnceThanWorkers)
{
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    const std::string picture = testsupport::solidPicture("png", 16, 16, kRed);
    std::vector<std::string> addresses;
    for (int i = 0; i < 9; ++i) {
        const std::string path = "/slow" + std::to_string(i) + ".png";
        mServer.on(path, [&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
            const int now = ++active;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            --active;
            response.setContentLength64(static_cast<Poco::Int64>(picture.size()));
            response.send() << picture;
        });
        addresses.push_back(url(path));
    }
    // The test server runs four requests at once: room for one more than
    // the workers.
    mLimits.workers = 3;
    const cLogoOutcome outcome = refresh(addresses);
    EXPECT_EQ(outcome.fetched, 9u);
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);
}

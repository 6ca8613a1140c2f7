// The programme grid's window over a guide written by the test: many
// channels and a time span in one read, each row's shift, rows without a
// channel, ids that need escaping, and how far the guide reaches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sqlite3.h>

#include "GuideTestSupport.h"
#include "guide/Guide.h"
#include "tests/catalogue/TestSupport.h"

using namespace guidetest;
using testsupport::cTempFolder;

namespace {

// "row title HH:MM-HH:MM" (UTC) of each programme of the grid.
std::vector<std::string> described(const std::vector<cGridProgramme>& programmes)
{
    std::vector<std::string> lines;
    for (const cGridProgramme& item : programmes) {
        lines.push_back(std::to_string(item.row) + " " + item.programme.title + " " +
                        clock(item.programme.start).substr(3) + "-" + clock(item.programme.stop).substr(3));
    }
    return lines;
}

class cGuideGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The odd id is q"\x once the XML is read.
        std::string entries = channel("a", {"A"}) + channel("b", {"B"}) + channel("q&quot;\\x", {"Odd"});
        // a: hourly from 10:00 to 16:00; b: two long ones; the odd id one.
        for (int hour = -2; hour < 4; ++hour) {
            entries += programme("a", at(hour * 60), at(hour * 60 + 60), "A" + std::to_string(hour + 12));
        }
        entries += programme("b", at(-90), at(30), "Morning") + programme("b", at(30), at(300), "Afternoon");
        entries += programme("q&quot;\\x", at(0), at(45), "Quoted");
        testsupport::writeBytes(mFolder.file("source.xml"), guide(entries));
        ASSERT_EQ(refreshGuide({mFolder.file("source.xml")}, mFolder.widePath(), cGuideLimits(), Now, {}).result,
                  eGuideRefresh::Installed);
        mGuide = cGuide::open(mFolder.wideFile("guide"));
        ASSERT_TRUE(mGuide);
    }

    cTempFolder mFolder{"guidegrid"};
    std::unique_ptr<cGuide> mGuide;
};

TEST_F(cGuideGrid, OneReadGivesEveryRowsProgrammesInTheSpan)
{
    const int64_t halfHour = 30 * 60;
    const struct {
        const char* what;
        std::vector<cGridRow> rows;
        int64_t from, to;
        std::vector<std::string> expected;
    } Cases[] = {
        {"the span cuts programmes at both ends; those outside are left out",
         {{"a", 0}, {"b", 0}},
         Now - halfHour,
         Now + 2 * 3600,
         {"0 A11 11:00-12:00", "0 A12 12:00-13:00", "0 A13 13:00-14:00", "1 Morning 10:30-12:30",
          "1 Afternoon 12:30-17:00"}},
        {"rows without a channel or with an unknown one keep their places",
         {{"", 0}, {"nowhere", 0}, {"a", 0}},
         Now,
         Now + 3600,
         {"2 A12 12:00-13:00"}},
        {"a shift moves a row's programmes, and what falls in the span with them",
         {{"a", halfHour}, {"a", 0}},
         Now,
         Now + 3600,
         {"0 A11 11:30-12:30", "0 A12 12:30-13:30", "1 A12 12:00-13:00"}},
        {"an id with quotes and a backslash",
         {{"q\"\\x", 0}},
         Now - 3600,
         Now + 3600,
         {"0 Quoted 12:00-12:45"}},
        {"a programme ending at the span's start is not in it",
         {{"a", 0}},
         Now + 3600,
         Now + 3600 + 1,
         {"0 A13 13:00-14:00"}},
        {"an empty span", {{"a", 0}}, Now, Now, {}},
        {"no rows", {}, Now, Now + 3600, {}},
    };
    for (const auto& item : Cases) {
        EXPECT_EQ(described(mGuide->programmesBetween(item.rows, item.from, item.to)), item.expected) << item.what;
    }
    // The whole of a programme comes with it.
    const std::vector<cGridProgramme> one = mGuide->programmesBetween({{"b", 0}}, Now, Now + 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].programme.title, "Morning");
    EXPECT_EQ(one[0].programme.start, Now - 90 * 60);
}

TEST_F(cGuideGrid, TheReachIsTheLastStop)
{
    EXPECT_EQ(mGuide->reach(), Now + 300 * 60);
    // Read once and kept: asking again gives the same.
    EXPECT_EQ(mGuide->reach(), Now + 300 * 60);
}

TEST(cGuideGridEmpty, AGuideWithoutProgrammesReachesNowhere)
{
    // A guide file whose programmes are gone (a hand-made or damaged one)
    // answers with nothing rather than failing.
    cTempFolder folder{"guidegrid"};
    testsupport::writeBytes(folder.file("source.xml"), guide(programme("a", at(0), at(60), "Only")));
    ASSERT_EQ(refreshGuide({folder.file("source.xml")}, folder.widePath(), cGuideLimits(), Now, {}).result,
              eGuideRefresh::Installed);
    {
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open(folder.file("guide").c_str(), &connection), SQLITE_OK);
        sqlite3_exec(connection, "delete from programmes;", nullptr, nullptr, nullptr);
        sqlite3_close(connection);
    }
    const std::unique_ptr<cGuide> opened = cGuide::open(folder.wideFile("guide"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->reach(), 0);
    EXPECT_TRUE(opened->programmesBetween({{"a", 0}}, Now - 3600, Now + 3600).empty());
}

} // namespace

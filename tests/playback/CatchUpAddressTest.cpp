// The address of a past programme, for each form a list may name: one
// table of channel addresses, list attributes and the address made.

#include <gtest/gtest.h>

#include <string>

#include "playback/CatchUpAddress.h"

namespace {

// 2024-03-10 20:00:00 UTC, a programme of 45 minutes; now is 21:10:05.
constexpr int64_t Start = 1710100800;
// Stop lies 2700 seconds after Start, the duration that the {duration} and flussonic cases expect.
constexpr int64_t Stop = Start + 45 * 60;
// Now lies 4205 seconds after Start, which is the offset the {offset} cases expect; {lutc} and
// ${timestamp} give Now itself, 1710105005.
constexpr int64_t Now = Start + 70 * 60 + 5;

// Each row gives a channel address, a cCatchUp of mode, template and days, and the address
// expected. All rows share the same Start, Stop and Now, so the numbers in the expected addresses
// follow only from those three constants.
TEST(CatchUpAddress, EachFormMakesItsAddress)
{
    const struct {
        const char* what;
        std::string channel;
        cCatchUp catchUp;
        std::string expected; // empty: no address
    } Cases[] = {
        // default: the template alone.
        {"default, unix times", "http://tv.example/live/one.m3u8",
         {"default", "http://tv.example/archive/one.m3u8?from={utc}&to={utcend}&now={lutc}", 7},
         "http://tv.example/archive/one.m3u8?from=1710100800&to=1710103500&now=1710105005"},
        {"default, start, end, duration and offset", "http://tv.example/live/one.m3u8",
         {"default", "http://tv.example/a?s={start}&e={end}&d={duration}&o={offset}", 0},
         "http://tv.example/a?s=1710100800&e=1710103500&d=2700&o=4205"},
        {"default, the dollar forms", "http://tv.example/live/one.m3u8",
         {"default", "http://tv.example/a?s=${start}&e=${end}&t=${timestamp}&o=${offset}", 0},
         "http://tv.example/a?s=1710100800&e=1710103500&t=1710105005&o=4205"},
        {"default, the start's date and time", "http://tv.example/live/one.m3u8",
         {"default", "http://tv.example/{Y}/{m}/{d}/{H}-{M}-{S}.ts", 0},
         "http://tv.example/2024/03/10/20-00-00.ts"},
        {"default, unknown braces stay", "http://tv.example/live/one.m3u8",
         {"default", "http://tv.example/a?x={other}&s={utc}", 0}, "http://tv.example/a?x={other}&s=1710100800"},
        {"default without a template", "http://tv.example/live/one.m3u8", {"default", "", 0}, ""},
        // append: after the channel's address.
        {"append", "http://tv.example/live/one.m3u8", {"append", "?utc={utc}&lutc={lutc}", 0},
         "http://tv.example/live/one.m3u8?utc=1710100800&lutc=1710105005"},
        {"append without a template", "http://tv.example/live/one.m3u8", {"append", "", 0}, ""},
        // shift: ? or &.
        {"shift", "http://tv.example/live/one.m3u8", {"shift", "", 0},
         "http://tv.example/live/one.m3u8?utc=1710100800&lutc=1710105005"},
        {"shift after a query", "http://tv.example/live/one.m3u8?token=abc", {"shift", "", 0},
         "http://tv.example/live/one.m3u8?token=abc&utc=1710100800&lutc=1710105005"},
        // flussonic.
        {"flussonic HLS", "http://fs.example:8080/channel1/index.m3u8", {"flussonic", "", 0},
         "http://fs.example:8080/channel1/index-1710100800-2700.m3u8"},
        {"flussonic HLS with a token", "http://fs.example/channel1/mono.m3u8?token=x", {"flussonic", "", 0},
         "http://fs.example/channel1/mono-1710100800-2700.m3u8?token=x"},
        {"flussonic MPEG-TS", "http://fs.example/channel1/mpegts", {"flussonic", "", 0},
         "http://fs.example/channel1/timeshift_abs-1710100800.ts"},
        {"flussonic under its short name", "http://fs.example/channel1/mpegts?token=x", {"fs", "", 0},
         "http://fs.example/channel1/timeshift_abs-1710100800.ts?token=x"},
        {"flussonic, another shape", "http://fs.example/channel1/stream.mp4", {"flussonic", "", 0}, ""},
        // xc.
        {"xc", "http://xc.example:8000/live/user/pass/1234.ts", {"xc", "", 0},
         "http://xc.example:8000/timeshift/user/pass/45/2024-03-10:20-00/1234.ts"},
        {"xc HLS", "http://xc.example/live/user/pass/1234.m3u8", {"xc", "", 0},
         "http://xc.example/timeshift/user/pass/45/2024-03-10:20-00/1234.m3u8"},
        {"xc without live/ or an extension", "http://xc.example/user/pass/1234", {"xc", "", 0},
         "http://xc.example/timeshift/user/pass/45/2024-03-10:20-00/1234.ts"},
        {"xc, another shape", "http://xc.example/play/1234.ts", {"xc", "", 0}, ""},
        // Modes this player does not know, and none.
        {"an unknown mode", "http://tv.example/live/one.m3u8", {"vod", "x", 0}, ""},
        {"no catch-up", "http://tv.example/live/one.m3u8", {}, ""},
    };
    // catchUpAddress gets the same times for every row, so only the channel and the catch-up
    // settings vary between cases.
    for (const auto& item : Cases) {
        const std::optional<std::string> made = catchUpAddress(item.channel, item.catchUp, Start, Stop, Now);
        // value_or("") maps a missing address to the empty string, so an empty expected value
        // covers both "no address" and an empty result; the table cannot tell the two apart.
        EXPECT_EQ(made.value_or(""), item.expected) << item.what;
    }
}

// Checks the window rule at its edges. A programme plays only if it has started strictly before
// Now, did not start more than days * 86400 seconds before Now (exactly at that limit still plays,
// one second earlier does not), and its stop lies after its start. canCatchUp and catchUpAddress
// must agree on every case.
TEST(CatchUpAddress, OnlyProgrammesThatBeganWithinTheDays)
{
    // Three days is 259200 seconds. Shift mode needs no template, so only the times decide whether
    // an address is made.
    const cCatchUp threeDays{"shift", "", 3};
    const struct {
        const char* what;
        int64_t start, stop;
        bool plays;
    } Cases[] = {
        {"ended", Start, Stop, true},
        {"on now, from its start", Now - 60, Now + 600, true},
        {"not begun", Now, Now + 600, false},
        {"to come", Now + 60, Now + 600, false},
        {"at the days' limit", Now - 3 * 24 * 3600, Now - 3 * 24 * 3600 + 600, true},
        {"further back than the days", Now - 3 * 24 * 3600 - 1, Now - 3 * 24 * 3600 + 600, false},
        {"without a length", Start, Start, false},
    };
    for (const auto& item : Cases) {
        EXPECT_EQ(canCatchUp(threeDays, item.start, item.stop, Now), item.plays) << item.what;
        // has_value ties address creation to canCatchUp: an address must exist exactly when the
        // programme can be played.
        EXPECT_EQ(catchUpAddress("http://tv.example/one.m3u8", threeDays, item.start, item.stop, Now).has_value(),
                  item.plays)
            << item.what;
    }
    // No days named: the past the guide holds.
    EXPECT_TRUE(canCatchUp({"shift", "", 0}, Now - 30 * 24 * 3600, Now - 29 * 24 * 3600, Now));
}

} // namespace

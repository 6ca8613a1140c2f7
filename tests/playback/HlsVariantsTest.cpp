// The variants of an HLS master playlist as the stream facts name them, and
// the one the reader plays: one table of playlists, one of choices.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback/HlsVariants.h"

// Found by the comparisons of the standard library, so beside the type.
bool operator==(const sHlsVariant& a, const sHlsVariant& b)
{
    return a.bandwidth == b.bandwidth && a.width == b.width && a.height == b.height;
}

std::ostream& operator<<(std::ostream& out, const sHlsVariant& v)
{
    return out << v.bandwidth << "@" << v.width << "x" << v.height;
}

namespace {

TEST(HlsVariants, AMasterPlaylistsVariantsInItsOrder)
{
    const struct {
        const char* what;
        std::string playlist;
        std::vector<sHlsVariant> expected;
    } Cases[] = {
        {"two variants, attributes in any order, CRLF lines",
         "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\r\nlow.m3u8\r\n"
         "#EXT-X-STREAM-INF:RESOLUTION=1280x720,CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=2500000\r\nhigh.m3u8\r\n",
         {{800000, 640, 360}, {2500000, 1280, 720}}},
        {"a quoted comma does not end the attribute",
         "#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"avc1.64001f,mp4a.40.2\",AVERAGE-BANDWIDTH=1,BANDWIDTH=900000\nv.m3u8\n",
         {{900000, 0, 0}}},
        {"missing and malformed values count as unknown",
         "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1\na.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=-5,RESOLUTION=wide\nb.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=12k,RESOLUTION=640x\nc.m3u8\n",
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"I-frame variants and alternative renditions are not played",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\"\n"
         "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1000000,AUDIO=\"a\"\nv.m3u8\n",
         {{1000000, 0, 0}}},
        {"a media playlist has none", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nsegment0.ts\n", {}},
        {"no playlist at all", std::string("\0\x47\x40\x11", 4), {}},
        {"an empty text", "", {}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hlsVariants(c.playlist), c.expected);
    }
    // A playlist of thousands of variants keeps a bounded number.
    std::string many = "#EXTM3U\n";
    for (int i = 0; i < 5000; ++i) {
        many += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i) + "\nv" + std::to_string(i) + ".m3u8\n";
    }
    const std::vector<sHlsVariant> kept = hlsVariants(many);
    ASSERT_EQ(kept.size(), MaxHlsVariants);
    EXPECT_EQ(kept.back().bandwidth, 1000 + static_cast<int64_t>(MaxHlsVariants) - 1);
}

TEST(HlsVariants, TheReaderStartsOnTheFirstAndFollowsItsSwitches)
{
    const std::vector<sHlsVariant> variants = {{2500000, 1280, 720}, {800000, 640, 360}, {5000000, 1920, 1080}};
    const struct {
        int64_t switched;
        int expected;
    } Cases[] = {
        {0, 0},       // no switch announced: the first listed
        {800000, 1},  // switched down
        {5000000, 2}, // switched up
        {1234, 0},    // a bandwidth no variant declares: as at the start
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.switched);
        EXPECT_EQ(chosenHlsVariant(variants, c.switched), c.expected);
    }
    EXPECT_EQ(chosenHlsVariant({}, 800000), -1);
}

} // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "TestPictures.h"
#include "logos/ChannelLogos.h"

using testsupport::cColour;
using testsupport::cPixels;

namespace {

// Where the picture should land in the 64x64 logo, and how it should look.
struct cPlacement {
    int left, top, width, height;
    cColour colour;
    bool lossy = false; // JPEG: colours within a tolerance
};

struct cDecodeCase {
    const char* name;
    std::string bytes;
    int maxSide;
    bool accepted;
    cPlacement placement; // when accepted
    std::string errorHas; // when refused
};

std::string randomBytes(size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    bytes[0] = 'R'; // neither signature by chance
    return bytes;
}

// The JPEG with its frame marked as arithmetic-coded (SOF9).
std::string arithmeticJpeg()
{
    std::string jpeg = testsupport::solidPicture("jpeg", 16, 16, {20, 200, 40, 255});
    jpeg[jpeg.find("\xFF\xC0") + 1] = '\xC9';
    return jpeg;
}

// The JPEG marked as progressive, with 150 more scan headers before its
// end: refused by counting them, before the decoder sees it.
std::string manyScansJpeg()
{
    std::string jpeg = testsupport::solidPicture("jpeg", 16, 16, {20, 200, 40, 255});
    jpeg[jpeg.find("\xFF\xC0") + 1] = '\xC2';
    std::string scans;
    for (int i = 0; i < 150; ++i) {
        scans += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00\x12", 11);
    }
    return jpeg.insert(jpeg.size() - 2, scans);
}

std::string truncated(const std::string& whole)
{
    return whole.substr(0, whole.size() / 2);
}

const cColour kRed{230, 20, 20, 255};
const cColour kGreen{20, 200, 40, 255};
const cColour kBlue{30, 40, 220, 255};
const cColour kYellow{240, 220, 10, 255};
const cColour kSeeThrough{200, 100, 0, 128};

std::vector<cDecodeCase> decodeCases()
{
    using testsupport::solidPicture;
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
                            "height=\"64\"><rect width=\"64\" height=\"64\" fill=\"red\"/></svg>\n";
    return {
        {"png the logo's size", solidPicture("png", 64, 64, kRed), 4096, true, {0, 0, 64, 64, kRed}, ""},
        {"jpeg scaled down", solidPicture("jpeg", 128, 128, kGreen), 4096, true, {0, 0, 64, 64, kGreen, true}, ""},
        // 200x100 fits as 64x32, centred from the top by 16 rows.
        {"wide png", solidPicture("png", 200, 100, kBlue), 4096, true, {0, 16, 64, 32, kBlue}, ""},
        // 50x300 fits as 11x64 (10.67 rounded), centred from the left.
        {"tall jpeg", solidPicture("jpeg", 50, 300, kYellow), 4096, true, {26, 0, 11, 64, kYellow, true}, ""},
        // 20x10 is scaled up to fit as 64x32, as large as its square.
        {"small png scaled up", solidPicture("png", 20, 10, kYellow), 4096, true, {0, 16, 64, 32, kYellow, true}, ""},
        {"png's own transparency kept",
         solidPicture("png", 32, 32, kSeeThrough),
         4096,
         true,
         {0, 0, 64, 64, kSeeThrough, true},
         ""},
        // 100x10 is exactly the largest side allowed; it fits as 64x6.
        {"at the largest side", solidPicture("png", 100, 10, kRed), 100, true, {0, 29, 64, 6, kRed}, ""},
        {"one past the largest side", solidPicture("png", 101, 10, kRed), 100, false, {}, "101x10"},
        {"wider than 4096", solidPicture("png", 5000, 10, kRed), 4096, false, {}, "5000x10"},
        {"gif", testsupport::tinyGif(), 4096, false, {}, "neither a PNG nor a JPEG"},
        {"svg text", svg, 4096, false, {}, "neither a PNG nor a JPEG"},
        {"random bytes", randomBytes(3000), 4096, false, {}, "neither a PNG nor a JPEG"},
        {"empty", "", 4096, false, {}, "no data"},
        {"truncated png", truncated(testsupport::noisyPng(64, 64, 3)), 4096, false, {}, "not a whole png picture"},
        {"png with half its pixel data",
         testsupport::pngWithHalfItsPixels(testsupport::noisyPng(64, 64, 4)),
         4096,
         false,
         {},
         "not a whole png picture"},
        {"truncated jpeg", truncated(solidPicture("jpeg", 200, 200, kGreen)), 4096, false, {}, "not a whole jpeg"},
        {"arithmetic-coded jpeg", arithmeticJpeg(), 4096, false, {}, "coded in a way logos never are"},
        {"progressive jpeg of too many scans", manyScansJpeg(), 4096, false, {}, "more than 100 scans"},
        {"jpeg signature then noise",
         std::string("\xFF\xD8\xFF", 3) + randomBytes(500),
         4096,
         false,
         {},
         "not a whole jpeg picture"},
    };
}

bool near(cColour got, cColour want, int tolerance)
{
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

// Every pixel inside the placement (less a pixel of blurred rim when scaled)
// has the colour; every pixel outside it (plus that rim) is fully
// transparent.
void expectPlaced(const cPixels& logo, const cPlacement& place)
{
    const int rim = 1;
    const int tolerance = place.lossy ? 40 : 2;
    int wrongInside = 0, wrongOutside = 0;
    for (int y = 0; y < logo.height; ++y) {
        for (int x = 0; x < logo.width; ++x) {
            const bool inside = x >= place.left + rim && x < place.left + place.width - rim && y >= place.top + rim &&
                                y < place.top + place.height - rim;
            const bool outside = x < place.left - rim || x >= place.left + place.width + rim || y < place.top - rim ||
                                 y >= place.top + place.height + rim;
            const cColour pixel = logo.at(x, y);
            if (inside && !near(pixel, place.colour, tolerance)) {
                ++wrongInside;
            }
            if (outside && pixel.a != 0) {
                ++wrongOutside;
            }
        }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
}

} // namespace

TEST(DecodeLogoTest, AcceptsPngAndJpegScaledCentredAndRefusesTheRest)
{
    for (const cDecodeCase& item : decodeCases()) {
        SCOPED_TRACE(item.name);
        std::string png = "untouched";
        std::string error;
        const bool accepted = decodeLogo(item.bytes, 64, item.maxSide, png, error);
        ASSERT_EQ(accepted, item.accepted) << error;
        if (!accepted) {
            EXPECT_NE(error.find(item.errorHas), std::string::npos) << error;
            EXPECT_EQ(png, "untouched");
            continue;
        }
        cPixels logo;
        ASSERT_TRUE(testsupport::readPng(png, logo));
        ASSERT_EQ(logo.width, 64);
        ASSERT_EQ(logo.height, 64);
        expectPlaced(logo, item.placement);
    }
}

TEST(DecodeLogoTest, RefusesAHugeHeaderWithoutDecodingIt)
{
    // Believing the header would mean 40 GB of pixels; the refusal comes
    // from the header alone, at once.
    const std::string claim = testsupport::pngClaiming(100000, 100000);
    std::string png, error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decodeLogo(claim, 64, 4096, png, error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(error, "the picture is 100000x100000, more than 4096 on a side");
}

TEST(DecodeLogoTest, OtherSizesAndNoRoom)
{
    const std::string picture = testsupport::solidPicture("png", 300, 150, kBlue);
    std::string png, error;
    ASSERT_TRUE(decodeLogo(picture, 32, 4096, png, error)) << error;
    cPixels logo;
    ASSERT_TRUE(testsupport::readPng(png, logo));
    EXPECT_EQ(logo.width, 32);
    EXPECT_EQ(logo.height, 32);
    expectPlaced(logo, {0, 8, 32, 16, kBlue});

    for (const auto& [size, maxSide] : {std::pair{0, 4096}, std::pair{-5, 4096}, std::pair{64, 0}}) {
        png = "untouched";
        EXPECT_FALSE(decodeLogo(picture, size, maxSide, png, error)) << size << " " << maxSide;
        EXPECT_EQ(png, "untouched");
    }
}

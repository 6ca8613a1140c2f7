#pragma once
// Pictures for the logo tests, made at test time with gdk-pixbuf, and a
// reader for the logos the library writes.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct cColour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A width x height picture of one colour, encoded as "png" or "jpeg" (JPEG
// drops the alpha).
std::string solidPicture(const char* format, int width, int height, cColour colour);
// A PNG of random pixels, which hardly compresses: a large file from a
// small picture.
std::string noisyPng(int width, int height, unsigned seed);
// A PNG whose header claims width x height, followed by a few bytes of
// pixel data: only a decoder that believes the header would try to make
// room for the whole picture.
std::string pngClaiming(uint32_t width, uint32_t height);
// The PNG with its pixel data (the IDAT chunks) cut to half, the chunks and
// the end chunk still well formed: only the decoder can tell.
std::string pngWithHalfItsPixels(const std::string& png);
// A whole 1x1 GIF.
std::string tinyGif();

// A decoded PNG as 8-bit RGBA rows.
struct cPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    cColour at(int x, int y) const;
};
// False when the bytes are not a PNG gdk-pixbuf can read.
bool readPng(const std::string& png, cPixels& pixels);

} // namespace testsupport

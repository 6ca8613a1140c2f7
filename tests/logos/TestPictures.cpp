/*
 * Builds encoded test pictures in memory with gdk-pixbuf and zlib, and decodes PNG bytes back into
 * plain RGBA rows. Pictures drawn as pixbufs go through encode, which both serialises the pixbuf
 * and releases it. The malformed PNGs are written chunk by chunk with appendBigEndian and
 * appendChunk, so each chunk keeps a valid length and CRC and only the pixel data is wrong.
 * readPng is the reverse path: a PNG loader, then a copy that always has an alpha channel, then
 * the rows without their padding.
 */
#include "TestPictures.h"

#include <random>
#include <stdexcept>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

namespace testsupport {

namespace {

// Saves the pixbuf to a memory buffer and returns its bytes. It takes over the caller's reference
// and unrefs it whether or not saving works, so callers must not use the pixbuf afterwards. JPEG
// is saved at quality 95 and every other format without options; a failure throws runtime_error
// carrying the GError message, or "unknown" when no GError came back.
std::string encode(GdkPixbuf* picture, const char* format)
{
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const bool saved =
        std::string(format) == "jpeg"
            ? gdk_pixbuf_save_to_buffer(picture, &buffer, &length, format, &error, "quality", "95", nullptr)
            : gdk_pixbuf_save_to_buffer(picture, &buffer, &length, format, &error, nullptr);
    // Released before the result is checked, so the pixbuf is freed on the throwing path too.
    g_object_unref(picture);
    if (!saved) {
        std::string why = error ? error->message : "unknown";
        if (error) {
            g_error_free(error);
        }
        throw std::runtime_error("cannot encode a test picture: " + why);
    }
    // The glib buffer is copied into the string first, so it can be freed with g_free before
    // returning.
    std::string bytes(buffer, length);
    g_free(buffer);
    return bytes;
}

// Writes the most significant byte first, as PNG requires; for example 320 (0x140) appends the
// bytes 00 00 01 40.
void appendBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// Writes one PNG chunk: the 4-byte length of the data alone, the 4-byte type, the data, then the
// CRC-32 of type plus data. The type must point to at least four characters, because exactly four
// are copied.
void appendChunk(std::string& out, const char* type, const std::string& data)
{
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    appendBigEndian(out, static_cast<uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

} // namespace

std::string solidPicture(const char* format, int width, int height, cColour colour)
{
    // Only PNG gets an alpha channel, since JPEG cannot store one.
    const bool alpha = std::string(format) == "png";
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    // gdk_pixbuf_fill takes the colour as 0xRRGGBBAA; for example opaque red {255,0,0,255} becomes
    // 0xFF0000FF.
    gdk_pixbuf_fill(picture,
                    (uint32_t(colour.r) << 24) | (uint32_t(colour.g) << 16) | (uint32_t(colour.b) << 8) | colour.a);
    return encode(picture, format);
}

std::string noisyPng(int width, int height, unsigned seed)
{
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    // A fixed seed makes the mt19937 sequence, and so the picture, the same on every run.
    std::mt19937 random(seed);
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < height; ++y) {
        // Only width * 4 bytes of each row are written; any padding up to the stride is not part
        // of the picture.
        for (int x = 0; x < width * 4; ++x) {
            pixels[y * stride + x] = static_cast<guchar>(random());
        }
    }
    return encode(picture, "png");
}

// Example: claiming 100000 x 100000 RGBA asks a believing decoder for about 40 GB, while the IDAT
// below inflates to only 4096 bytes.
std::string pngClaiming(uint32_t width, uint32_t height)
{
    // The standard 8-byte PNG signature.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    // The first rows of an all-transparent picture.
    const std::string rows(4096, '\0');
    // compressBound gives the worst-case deflated size; the buffer is then cut down to the size
    // compress reports.
    std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(packedSize);
    appendChunk(png, "IDAT", packed);
    // An IEND with no data still gets its length of 0 and its CRC.
    appendChunk(png, "IEND", "");
    return png;
}

// Walks the chunks after the 8-byte signature, each taking 12 + length bytes. It gathers the data
// of every IDAT and drops those chunks, then writes a single IDAT holding the first half, rounded
// down, just before IEND. For example, IDATs of 1000 and 501 bytes become one IDAT of 750 bytes.
// All other chunks keep their order and get a newly computed CRC.
std::string pngWithHalfItsPixels(const std::string& png)
{
    // The inverse of appendBigEndian: four bytes read most significant first.
    auto readBigEndian = [&png](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    std::string out = png.substr(0, 8);
    std::string pixels;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = readBigEndian(at);
        const std::string type = png.substr(at + 4, 4);
        // substr stops at the end of the string, so a length that runs past the input yields only
        // the bytes that are there.
        const std::string data = png.substr(at + 8, length);
        if (type == "IDAT") {
            pixels += data;
        } else {
            if (type == "IEND") {
                appendChunk(out, "IDAT", pixels.substr(0, pixels.size() / 2));
            }
            appendChunk(out, type.c_str(), data);
        }
        at += 12 + length;
    }
    return out;
}

std::string tinyGif()
{
    static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                        0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                        0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    // sizeof gives the length of the whole array, so the table is copied in full.
    return std::string(reinterpret_cast<const char*>(gif), sizeof(gif));
}

// Pixels are stored row-major at 4 bytes each with no row padding, so (x, y) begins at (y * width
// + x) * 4; with width 3, pixel (1, 2) begins at byte 28. x and y must lie inside the picture.
cColour cPixels::at(int x, int y) const
{
    const uint8_t* pixel = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return cColour{pixel[0], pixel[1], pixel[2], pixel[3]};
}

// Feeds the whole input to a PNG-only loader; both the write and the close must succeed. On
// failure it returns false and leaves pixels exactly as they were.
bool readPng(const std::string& png, cPixels& pixels)
{
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader == nullptr) {
        g_error_free(error);
        return false;
    }
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // close is evaluated before && read, so the loader is always closed, even when the write
    // failed.
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    GdkPixbuf* picture = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (picture != nullptr) {
        // Makes an RGBA copy owned by this function, so RGB PNGs also come out at 4 bytes per
        // pixel; FALSE means no colour is turned transparent. The loader's own pixbuf belongs to
        // the loader.
        GdkPixbuf* withAlpha = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
        pixels.width = gdk_pixbuf_get_width(withAlpha);
        pixels.height = gdk_pixbuf_get_height(withAlpha);
        pixels.rgba.clear();
        const guchar* data = gdk_pixbuf_read_pixels(withAlpha);
        const int stride = gdk_pixbuf_get_rowstride(withAlpha);
        for (int y = 0; y < pixels.height; ++y) {
            // Only width * 4 bytes of each row are copied, which drops the stride padding that
            // cPixels::at assumes is absent.
            pixels.rgba.insert(pixels.rgba.end(), data + y * stride, data + y * stride + pixels.width * 4);
        }
        g_object_unref(withAlpha);
    }
    g_object_unref(loader);
    // picture is used only as a success flag here and is not dereferenced after the loader is
    // released.
    return picture != nullptr;
}

} // namespace testsupport

// Arbitrary bytes as a downloaded logo: decodeLogo must turn them into a
// square PNG or refuse them with a reason, without crashing and without
// decoding a picture larger than its largest side.
#include "logos/ChannelLogos.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string png = "untouched";
    std::string error;
    // A small largest side keeps each input quick, as a header claiming a
    // huge picture must be refused before its pixels are decoded anyway.
    if (decodeLogo(bytes, 16, 512, png, error)) {
        require(png.size() > 8 && png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0);
    } else {
        require(!error.empty());
        require(png == "untouched");
    }
    return 0;
}

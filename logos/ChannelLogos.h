#pragma once
// The channels' logos, kept as small PNG files in the channel folder.
//
// A channel list names each channel's logo by an address (tvg-logo).
// refreshLogos downloads the logos that are missing or old, checks that each
// is a PNG or JPEG picture of a sane size, scales it down to one square size
// and writes it to "logos/" in the channel folder under a name made from its
// address (logoCachePath), so that whoever shows a channel finds its logo
// from the address alone, without a network or a database. A logo that
// cannot be fetched or read keeps the file it had: an old logo is better
// than none.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the logo of an address is kept: the channel folder's "logos/"
// folder, the lower-case hexadecimal SHA-256 of the address's bytes, ".png".
std::u16string logoCachePath(const std::u16string& channelFolder, const std::string& logoAddress);

struct cLogoLimits {
    // Connecting, sending and each single receive.
    unsigned networkTimeoutMs = 10000;
    // One logo's whole download, redirections included.
    unsigned deadlineMs = 20000;
    // Largest logo file accepted (as it arrives on the wire).
    uint64_t maxBytes = 1 << 20;
    // A picture wider or taller than this is refused before its pixels are
    // decoded.
    int maxSide = 4096;
    // The kept logo is a size x size PNG: the picture scaled to fit (a
    // smaller one up, so that every logo shows as large as its square),
    // centred on transparency.
    int size = 64;
    // Downloads at once (at least one).
    int workers = 4;
    // A kept logo younger than this is not fetched again.
    int64_t maxAgeSeconds = 86400;
    // Different addresses taken from one refresh; the rest wait for a
    // later one.
    size_t maxLogos = 20000;
};

struct cLogoOutcome {
    size_t fetched = 0;   // downloaded and written
    size_t fresh = 0;     // kept as they were: young enough
    size_t failed = 0;    // refused, not fetched or not a picture: any old file stays
    size_t leftOver = 0;  // addresses beyond maxLogos, not looked at
    bool stopped = false; // the stop request ended the refresh early
    // The first few failures, "ADDRESS: why" in English.
    std::vector<std::string> problems;
};

// One line for the log: "logos: N fetched, N kept, N failed" (with ", N left
// over" and ", stopped" when they apply).
std::string logoSummary(const cLogoOutcome& outcome);

// Fetches and keeps the logo of every http or https address that has no
// fresh file in the channel folder (other addresses are refused and count as
// failed; empty ones are channels without a logo and are passed over), each
// different address once. A logo that cannot be fetched, decoded or written
// keeps the file it had. stop() is asked on the calling thread every few
// hundredths of a second; once it turns true the downloads end within a
// fraction of a second and the refresh returns with stopped set. Runs on
// the calling thread with up to limits.workers threads of its own; it
// blocks, so never on the main loop. Not to be run twice at once for one
// folder.
cLogoOutcome refreshLogos(const std::vector<std::string>& addresses, const std::u16string& channelFolder,
                          const cLogoLimits& limits, const std::function<bool()>& stop);

// Decodes a PNG or JPEG picture, recognised by its first bytes (any other
// format, SVG and GIF included, is refused without reaching a decoder),
// refuses one wider or taller than maxSide before its pixels are decoded,
// one that ends early, and a JPEG coded other than the web's usual way
// (Huffman, sequential or progressive in at most 100 scans), scales it
// to fit size x size keeping its proportions (a smaller one up), centres
// it on a transparent square and encodes that as PNG into
// png. False with the reason in error otherwise; png is then untouched.
// Safe on any thread; one picture is decoded at a time.
bool decodeLogo(const std::string& bytes, int size, int maxSide, std::string& png, std::string& error);

#pragma once
// The variants an HLS master playlist offers and the one the framework's HLS
// reader plays: plain functions over the playlist's text, for the stream
// facts (playback/MediaGraph.h).

#include <cstdint>
#include <string_view>
#include <vector>

// One "#EXT-X-STREAM-INF" of a master playlist.
struct sHlsVariant {
    int64_t bandwidth = 0; // BANDWIDTH, bits per second; 0 when absent or malformed
    int width = 0;         // RESOLUTION; 0 when absent or malformed
    int height = 0;
};

// The variants in the playlist's order; empty for a media playlist (one
// rendition, segments listed) or text that is no playlist. The I-frame
// variants ("#EXT-X-I-FRAME-STREAM-INF") are not played and not listed. At
// most MaxHlsVariants are kept.
constexpr size_t MaxHlsVariants = 64;
std::vector<sHlsVariant> hlsVariants(std::string_view playlist);

// The variant being read: the one of `switchedBandwidth` when the reader
// announced a switch to it (its statistics message names the new variant's
// bandwidth), else the first listed, which the reader starts on. -1 without
// variants.
int chosenHlsVariant(const std::vector<sHlsVariant>& variants, int64_t switchedBandwidth);

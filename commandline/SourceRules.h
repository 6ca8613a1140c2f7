#pragma once
// What may be stored as a source, and how a source joins or leaves the
// stored ones: one set of rules for the command line and the sources
// scene, so that both refuse the same entries for the same reasons and
// replace the same things.
//
// A list or a guide is stored as a web address (http/https, as given) or
// as the absolute path of a plain local file (a relative path is taken
// from a working folder, a file:// address as desktops pass it is turned
// into its path). The catalogue server is "host", "host:port" or an
// http/https base address. A refusal travels as a kind; the command line
// turns it into its English line, the sources scene into the user's
// language. Plain functions; the settings store may be used from any
// thread.

#include <string>

class cSettings;

enum class eSourceRefusal {
    None,
    Empty,               // nothing given
    NotText,             // control characters, or a file name that is not UTF-8
    NotAddress,          // another scheme than http, https or file
    NotLocalFileAddress, // a file:// address on another host, or a broken escape
    NoSuchFile,          // the path names nothing
    NotPlainFile,        // a folder, a pipe, a device
    NotServer,           // not host[:port] nor an http/https base address
    TooMany,             // the store holds as many as it keeps
    AlreadyStored,       // the same source is stored already
};

struct sSourceCheck {
    eSourceRefusal refusal = eSourceRefusal::None;
    std::string source; // as it is stored; for a refusal, the path or text it concerns
};

// A list's or a guide's source as it is stored, or why it cannot be.
sSourceCheck checkSource(const std::string& given, const std::string& workingFolder);

// "host", "host:port" (a name, an IPv4 address or a bracketed IPv6 one), or
// an http/https base address.
bool isServerAddress(const std::string& server);

// The command line's English line for a refusal; `what` names the kind of
// source ("list", "guide").
std::string sourceRefusalLine(const sSourceCheck& check, const std::string& given, const char* what);

// True when a source (as checkSource stores it) is a stream to play rather
// than a channel list: an HLS playlist (its first 64 KiB hold an
// "#EXT-X-" tag; a web address ending in ".m3u8"), or a media file or
// address by its extension (".mp4", ".ts", ".mkv", ".mp3", ...).
bool isStreamSource(const std::string& source);
// The name a stream opened directly is shown under: its file name without
// the extension ("news" for ".../live/news.m3u8?token=1"), else its host.
std::string streamName(const std::string& source);

// --- the stored sources, as the sources scene changes them ----------------

enum class eStoredKind { List, Guide, Server };

// Adds a list or a guide after the stored ones (checked as above, at most
// cSettings::MaxLists lists and MaxGuides guides, each once). The result's
// source is what was stored.
sSourceCheck addStoredSource(cSettings& settings, eStoredKind kind, const std::string& given,
                             const std::string& workingFolder);
// Makes the server the catalogue's source, as --server does: the stored
// lists are dropped (they would hide it) and the installed version is
// forgotten, so that the new server's catalogue is installed whatever its
// number.
sSourceCheck storeServer(cSettings& settings, const std::string& given);
// Removes a stored list or guide; false when it is not stored. The server
// cannot be removed (there is always one), only replaced.
bool removeStoredSource(cSettings& settings, eStoredKind kind, const std::string& source);

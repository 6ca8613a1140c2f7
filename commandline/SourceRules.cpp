#include "commandline/SourceRules.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "fetch/Fetch.h"
#include "kestrel/Exception.h"
#include "kestrel/Unicode.h"
#include "state/Settings.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "file:///path" (or "file://localhost/path") as a path, percent escapes
// decoded. False for a file address on another host or a broken escape.
bool fileAddressPath(const std::string& address, std::string& path)
{
    std::string rest = address.substr(7);
    if (startsWith(rest, "localhost/")) {
        rest = rest.substr(9);
    }
    if (rest.empty() || rest[0] != '/') {
        return false;
    }
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Each escape needs two hex digits after '%'; a cut-off escape or a non-hex digit refuses
        // the address. "%00" is refused too, since a NUL byte would end the path handed to stat.
        if (i + 2 >= rest.size() || kestrel::hexDigitValue(rest[i + 1]) < 0 ||
            kestrel::hexDigitValue(rest[i + 2]) < 0) {
            return false;
        }
        const int value = kestrel::hexDigitValue(rest[i + 1]) * 16 + kestrel::hexDigitValue(rest[i + 2]);
        if (value == 0) {
            return false;
        }
        path += static_cast<char>(value);
        i += 2;
    }
    return true;
}

// Looks for C0 control bytes and DEL; bytes from 0x80 up, as in UTF-8 text, pass.
bool hasControl(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The Server kind falls to the lists here; the exported callers return for Server before reaching
// these helpers.
std::vector<std::u16string> storedOf(const cSettings& settings, eStoredKind kind)
{
    return kind == eStoredKind::Guide ? settings.getGuides() : settings.getLists();
}

void store(cSettings& settings, eStoredKind kind, const std::vector<std::u16string>& sources)
{
    if (kind == eStoredKind::Guide) {
        settings.setGuides(sources);
    } else {
        settings.setLists(sources);
    }
}

} // namespace

namespace {

// The path of an address (or the path itself), lower case, without its
// query and fragment.
std::string lowerPath(const std::string& source)
{
    std::string path = source;
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "" : path.substr(slash);
        const size_t query = path.find_first_of("?#");
        if (query != std::string::npos) {
            path.resize(query);
        }
    }
    std::transform(path.begin(), path.end(), path.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return path;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

bool isStreamSource(const std::string& source)
{
    const std::string path = lowerPath(source);
    // Extensions are matched against the path alone, so a query such as "?token=1" does not hide
    // ".mp4". The path is lowered first, so upper-case extensions match too.
    for (const char* extension : {".mp4", ".m4v", ".mkv", ".webm", ".ts",  ".m2ts", ".mts",  ".mov",  ".avi", ".flv",
                                  ".mp3", ".aac", ".m4a", ".ogg",  ".oga", ".ogv",  ".opus", ".flac", ".wav", ".mpd"}) {
        if (endsWith(path, extension)) {
            return true;
        }
    }
    // Among web addresses only ".m3u8" marks an HLS stream; ".m3u" and other names are taken as
    // lists without being fetched.
    if (isWebAddress(source)) {
        return endsWith(path, ".m3u8");
    }
    // A local playlist is a stream when it holds HLS tags.
    std::ifstream file(source, std::ios::binary);
    // Only the first 64 KiB are read. A file that cannot be opened or read gives an empty head and
    // so counts as a list. A tag counts only at the start of a line: at the file's start or after
    // LF or CR.
    std::string head(64 * 1024, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return head.rfind("#EXT-X-", 0) == 0 || head.find("\n#EXT-X-") != std::string::npos ||
           head.find("\r#EXT-X-") != std::string::npos;
}

std::string streamName(const std::string& source)
{
    std::string path = source;
    const size_t scheme = path.find("://");
    std::string host;
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        host = path.substr(scheme + 3, slash == std::string::npos ? std::string::npos : slash - scheme - 3);
        path = slash == std::string::npos ? "" : path.substr(slash);
        const size_t query = path.find_first_of("?#");
        if (query != std::string::npos) {
            path.resize(query);
        }
    }
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A dot at position 0 is kept, so a file named ".ts" keeps its whole name.
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    // Percent escapes as a person reads them, when they make text.
    std::string decoded;
    // A '%' without two hex digits after it is copied as written. The decoded form replaces the
    // name only when it is valid UTF-8 without control bytes.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && kestrel::hexDigitValue(name[i + 1]) >= 0 &&
            kestrel::hexDigitValue(name[i + 2]) >= 0) {
            decoded +=
                static_cast<char>(kestrel::hexDigitValue(name[i + 1]) * 16 + kestrel::hexDigitValue(name[i + 2]));
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    try {
        kestrel::fromUtf8(decoded);
        if (!hasControl(decoded)) {
            name = decoded;
        }
    } catch (const kestrel::cException&) {
        // Not text once decoded: shown as it is written.
    }
    if (name.empty() || hasControl(name)) {
        return host.empty() ? source : host;
    }
    return name;
}

sSourceCheck checkSource(const std::string& given, const std::string& workingFolder)
{
    sSourceCheck check;
    // source starts as given, so early refusals and web addresses report the text unchanged. For a
    // local file it becomes the absolute path before the file checks, so refusal lines name that
    // path.
    check.source = given;
    if (given.empty()) {
        check.refusal = eSourceRefusal::Empty;
        return check;
    }
    if (hasControl(given)) {
        check.refusal = eSourceRefusal::NotText;
        return check;
    }
    // A web address is accepted without any network access or change.
    if (isWebAddress(given)) {
        return check;
    }
    std::string path = given;
    if (startsWith(given, "file://")) {
        if (!fileAddressPath(given, path)) {
            check.refusal = eSourceRefusal::NotLocalFileAddress;
            return check;
        }
    } else if (given.find("://") != std::string::npos) {
        check.refusal = eSourceRefusal::NotAddress;
        return check;
    }
    std::filesystem::path absolute(path);
    if (absolute.is_relative()) {
        absolute = std::filesystem::path(workingFolder) / absolute;
    }
    // lexically_normal drops "." and ".." without touching the disk: "lists/../a.m3u" in "/home/u"
    // becomes "/home/u/a.m3u". Symbolic links are left as they are.
    absolute = absolute.lexically_normal();
    check.source = absolute.string();
    struct stat status {};
    // stat follows symbolic links, so a link to a plain file passes both this check and the next.
    if (stat(absolute.c_str(), &status) != 0) {
        check.refusal = eSourceRefusal::NoSuchFile;
        return check;
    }
    if (!S_ISREG(status.st_mode)) {
        check.refusal = eSourceRefusal::NotPlainFile;
        return check;
    }
    // The UTF-8 check comes last, so an existing file with a non-UTF-8 name is refused as NotText,
    // worded with its absolute path.
    try {
        kestrel::fromUtf8(check.source); // stored as text in settings.xml
    } catch (const kestrel::cException&) {
        check.refusal = eSourceRefusal::NotText;
    }
    return check;
}

// A web address is accepted as it is. Otherwise the string must be a host or host:port, the host
// made of letters, digits, '.', '-' and '_', or an IPv6 literal in brackets as in "[::1]:8080".
// "tv:" (empty port) and "a:b:c" (port "b:c") are refused.
bool isServerAddress(const std::string& server)
{
    if (hasControl(server)) {
        return false;
    }
    if (isWebAddress(server)) {
        return true;
    }
    if (server.empty() || server.find("://") != std::string::npos) {
        return false;
    }
    std::string host = server;
    std::string port;
    if (server[0] == '[') {
        const size_t close = server.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = server.substr(1, close - 1);
        const std::string rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return false;
            }
            port = rest.substr(1);
            if (port.empty()) {
                return false;
            }
        }
        // Inside brackets only hex digits, ':' and '.' are allowed, and "[]" is refused as empty.
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            return false;
        }
    } else {
        const size_t colon = server.find(':');
        if (colon != std::string::npos) {
            host = server.substr(0, colon);
            port = server.substr(colon + 1);
            if (port.empty()) {
                return false;
            }
        }
        if (host.empty() ||
            host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
                std::string::npos) {
            return false;
        }
    }
    if (!port.empty()) {
        // No more than five digits reach stoi, so the number cannot overflow an int. The range
        // check then refuses "0" and "65536".
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const int number = std::stoi(port);
        if (number < 1 || number > 65535) {
            return false;
        }
    }
    return true;
}

std::string sourceRefusalLine(const sSourceCheck& check, const std::string& given, const char* what)
{
    switch (check.refusal) {
    case eSourceRefusal::None:
        return "";
    case eSourceRefusal::Empty:
        return std::string("not a ") + what + ": \"" + given + "\"";
    case eSourceRefusal::NotText:
        // A NotText refusal caused by control characters shows the given text in quotes, while a
        // name that is not UTF-8 shows the absolute path.
        if (!hasControl(given)) {
            return "a file name that is not UTF-8 cannot be stored: " + check.source;
        }
        return std::string("not a ") + what + ": \"" + given + "\"";
    case eSourceRefusal::NotAddress:
        return "not a file or an http or https address: " + given;
    case eSourceRefusal::NotLocalFileAddress:
        return "not a local file address: " + given;
    case eSourceRefusal::NoSuchFile:
        return "no such file: " + check.source;
    case eSourceRefusal::NotPlainFile:
        return "not a plain file: " + check.source;
    case eSourceRefusal::NotServer:
        return "not a server address (host:port, or http://... or https://...): \"" + given + "\"";
    case eSourceRefusal::TooMany:
        return std::string("too many ") + what + "s are stored";
    case eSourceRefusal::AlreadyStored:
        return std::string("this ") + what + " is stored already: " + check.source;
    }
    // Reached only by a refusal value outside the enum.
    return "";
}

sSourceCheck addStoredSource(cSettings& settings, eStoredKind kind, const std::string& given,
                             const std::string& workingFolder)
{
    // A server given here goes through the same file and address check and comes back without
    // being stored.
    sSourceCheck check = checkSource(given, workingFolder);
    if (check.refusal != eSourceRefusal::None || kind == eStoredKind::Server) {
        return check;
    }
    std::vector<std::u16string> stored = storedOf(settings, kind);
    const std::u16string source = kestrel::fromUtf8(check.source);
    // Stored entries are compared as exact UTF-16 text. Duplicates are checked before the count,
    // so adding a source that is already in a full store reports AlreadyStored.
    if (std::find(stored.begin(), stored.end(), source) != stored.end()) {
        check.refusal = eSourceRefusal::AlreadyStored;
        return check;
    }
    // The limit counts what is already stored: once MaxLists lists are stored, one more is refused
    // as TooMany.
    const size_t most = static_cast<size_t>(kind == eStoredKind::Guide ? cSettings::MaxGuides : cSettings::MaxLists);
    if (stored.size() >= most) {
        check.refusal = eSourceRefusal::TooMany;
        return check;
    }
    stored.push_back(source);
    store(settings, kind, stored);
    return check;
}

sSourceCheck storeServer(cSettings& settings, const std::string& given)
{
    sSourceCheck check;
    check.source = given;
    if (given.empty()) {
        check.refusal = eSourceRefusal::Empty;
        return check;
    }
    if (!isServerAddress(given)) {
        check.refusal = eSourceRefusal::NotServer;
        return check;
    }
    const std::u16string server = kestrel::fromUtf8(given);
    // Nothing is written when the same server comes again and no lists are stored. Otherwise the
    // server is set, the lists are emptied, dbversion is set to 0 and listsdigest is removed, all
    // together.
    if (server != settings.getServer() || !settings.getLists().empty()) {
        settings.setServer(server);
        settings.setLists({});
        settings.setInteger(u"dbversion", 0);
        settings.remove(u"listsdigest");
    }
    return check;
}

bool removeStoredSource(cSettings& settings, eStoredKind kind, const std::string& source)
{
    if (kind == eStoredKind::Server) {
        return false;
    }
    std::vector<std::u16string> stored = storedOf(settings, kind);
    // Only the first exact match is removed. The result is false, with nothing written, when the
    // source is not stored or the kind is Server.
    const auto found = std::find(stored.begin(), stored.end(), kestrel::fromUtf8(source));
    if (found == stored.end()) {
        return false;
    }
    stored.erase(found);
    store(settings, kind, stored);
    return true;
}

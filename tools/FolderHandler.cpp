#include "tools/FolderHandler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include "tools/ServedFile.h"

namespace {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

// A version file is a number; more than this is not one.
constexpr std::streamsize MaxVersionFileBytes = 4096;
constexpr size_t CopyBytes = 64 * 1024;

enum class eSent { Whole, Short, Slow, Gone };

// Writes length bytes of the file to the connection without blocking, so
// that the minimum rate is checked however the client reads: each window
// must carry rules.minBytes (or the rest of the body), and no send may wait
// longer than the i/o time-out. Stopping the server shuts the socket down,
// which ends the wait at once.
eSent sendBody(int fd, std::istream& in, uint64_t length, const cSendRules& rules)
{
    using tClock = std::chrono::steady_clock;
    std::vector<char> buffer(CopyBytes);
    size_t have = 0;
    size_t offset = 0;
    tClock::time_point windowStart = tClock::now();
    tClock::time_point lastProgress = windowStart;
    size_t windowBytes = 0;
    while (offset < have || length > 0) {
        if (offset == have) {
            in.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(length, buffer.size())));
            const std::streamsize got = in.gcount();
            if (got <= 0) {
                return eSent::Short; // the file shrank under us; the client sees a short body
            }
            have = static_cast<size_t>(got);
            offset = 0;
            length -= static_cast<uint64_t>(got);
        }
        const tClock::time_point now = tClock::now();
        const tClock::time_point deadline = std::min(windowStart + rules.window, lastProgress + rules.ioTimeout);
        if (now >= deadline) {
            return eSent::Slow;
        }
        pollfd watch{fd, POLLOUT, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const int ready = ::poll(&watch, 1, static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) {
            return eSent::Gone;
        }
        if (ready <= 0) {
            continue; // the deadline is looked at again
        }
        if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return eSent::Gone;
        }
        const ssize_t sent = ::send(fd, buffer.data() + offset, have - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return eSent::Gone;
        }
        offset += static_cast<size_t>(sent);
        windowBytes += static_cast<size_t>(sent);
        lastProgress = tClock::now();
        if (windowBytes >= rules.minBytes) {
            windowStart = lastProgress;
            windowBytes = 0;
        }
    }
    return eSent::Whole;
}

// True when a segment of the path (between slashes) starts with '.'.
bool hasDotSegment(const std::string& path)
{
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start && path[start] == '.') {
            return true;
        }
        start = slash + 1;
    }
    return false;
}

void sendStatus(HTTPServerResponse& response, HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    response.setContentType("text/plain; charset=utf-8");
    const std::string body = response.getReason() + "\n";
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    response.send() << body;
}

class cFolderHandler : public Poco::Net::HTTPRequestHandler {
public:
    cFolderHandler(const std::string& root, const cSendRules& rules, const std::vector<cRequiredHeader>& required)
        : mRoot(root), mRules(rules), mRequired(required)
    {
    }

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override
    {
        const bool head = request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
        if (!head && request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET) {
            response.set("Allow", "GET, HEAD");
            sendStatus(response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
            return;
        }
        std::string path;
        try {
            path = Poco::URI(request.getURI()).getPath();
        } catch (const Poco::Exception&) {
            sendStatus(response, HTTPResponse::HTTP_BAD_REQUEST);
            return;
        }
        for (const cRequiredHeader& rule : mRequired) {
            if (!admits(rule, path, request)) {
                sendStatus(response, HTTPResponse::HTTP_FORBIDDEN);
                return;
            }
        }
        if (path == "/dbversion.php") {
            sendVersion(response, head);
            return;
        }
        if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
            sendStatus(response, HTTPResponse::HTTP_BAD_REQUEST);
            return;
        }
        // No segment may climb out of the folder, whatever lies there.
        for (size_t start = 1; start <= path.size();) {
            const size_t slash = std::min(path.find('/', start), path.size());
            if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) {
                sendStatus(response, HTTPResponse::HTTP_FORBIDDEN);
                return;
            }
            start = slash + 1;
        }
        // Dotfiles (.git, .htpasswd, an editor's .swp) are not served.
        if (hasDotSegment(path)) {
            sendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
            return;
        }
        const std::optional<std::string> file = canonicalPath(mRoot + path);
        if (!file) {
            sendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
            return;
        }
        // A symbolic link below the folder may still point elsewhere.
        if (*file != mRoot && file->compare(0, mRoot.size() + 1, mRoot + "/") != 0) {
            sendStatus(response, HTTPResponse::HTTP_FORBIDDEN);
            return;
        }
        // Or at a dotfile inside it.
        if (hasDotSegment(file->substr(mRoot.size()))) {
            sendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
            return;
        }
        const std::string type = path == "/database" ? "application/vnd.sqlite3" : contentTypeFor(*file);
        sendFile(request, response, *file, type, head);
    }

private:
    void sendVersion(HTTPServerResponse& response, bool head)
    {
        std::ifstream in(mRoot + "/dbversion", std::ios::binary);
        if (!in) {
            sendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
            return;
        }
        std::string text(MaxVersionFileBytes, '\0');
        in.read(text.data(), MaxVersionFileBytes);
        text.resize(static_cast<size_t>(in.gcount()));
        response.setContentType("text/plain; charset=utf-8");
        response.setContentLength64(static_cast<Poco::Int64>(text.size()));
        std::ostream& out = response.send();
        if (!head) {
            out << text;
        }
    }

    void sendFile(HTTPServerRequest& request, HTTPServerResponse& response, const std::string& path,
                  const std::string& type, bool head)
    {
        struct stat info;
        std::ifstream in;
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            (in.open(path, std::ios::binary), !in)) {
            sendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
            return;
        }
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        cByteRange range{0, size == 0 ? 0 : size - 1};
        eRangeKind kind = eRangeKind::Whole;
        if (request.has("Range")) {
            kind = parseRange(request.get("Range"), size, range);
        }
        response.set("Accept-Ranges", "bytes");
        if (kind == eRangeKind::Unsatisfiable) {
            response.set("Content-Range", "bytes */" + std::to_string(size));
            sendStatus(response, HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
            return;
        }
        uint64_t length = size;
        if (kind == eRangeKind::Part) {
            length = range.last - range.first + 1;
            response.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
            response.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" + std::to_string(size));
            in.seekg(static_cast<std::streamoff>(range.first));
        }
        response.setContentType(type);
        response.setContentLength64(static_cast<Poco::Int64>(length));
        std::ostream& out = response.send();
        if (head) {
            return;
        }
        // The head goes out through the response stream; the body is
        // written to the connection directly, under the send rules.
        out.flush();
        auto* served = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
        if (!out || !served) {
            return;
        }
        const int fd = served->socket().impl()->sockfd();
        if (sendBody(fd, in, length, mRules) == eSent::Slow) {
            // Closed with a reset: what still waits in the kernel's buffers
            // is dropped instead of trickling out to the slow client.
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            ++*mRules.slowReaders;
        }
    }

    const std::string& mRoot; // the server's, which outlives its handlers
    const cSendRules& mRules; // the factory's, which outlives its handlers
    const std::vector<cRequiredHeader>& mRequired; // the server's, fixed once it has started
};

} // namespace

cFolderHandlerFactory::cFolderHandlerFactory(const std::string& root, const cSendRules& rules,
                                             const std::vector<cRequiredHeader>& required)
    : mRoot(root), mRules(rules), mRequired(required)
{
}

Poco::Net::HTTPRequestHandler* cFolderHandlerFactory::createRequestHandler(const HTTPServerRequest&)
{
    return new cFolderHandler(mRoot, mRules, mRequired);
}

void cFolderHandlerFactory::abortRequests() { serverStopped(this, true); }

// The canonical path, or nothing when it does not exist.
std::optional<std::string> canonicalPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return std::nullopt;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

#include "tools/HeaderGate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocketImpl.h>

// A connection whose request header the gate has already read from the
// kernel. Its reads give those bytes first, then read the socket, so the
// request thread's HTTP session finds the whole request as if it had read
// it itself. The gate fills the header while it holds the connection; the
// dispatcher's queue hands it to one request thread, the only user after.
class cHeaderGate::cGateSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit cGateSocketImpl(poco_socket_t fd) : StreamSocketImpl(fd) {}

    using StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags) override
    {
        const size_t left = mHeader.size() - mTaken;
        if (left == 0 || length <= 0) {
            return StreamSocketImpl::receiveBytes(buffer, length, flags);
        }
        const size_t count = std::min(left, static_cast<size_t>(length));
        std::memcpy(buffer, mHeader.data() + mTaken, count);
        if ((flags & MSG_PEEK) == 0) {
            mTaken += count;
        }
        return static_cast<int>(count);
    }
    int available() override
    {
        return static_cast<int>(mHeader.size() - mTaken) + StreamSocketImpl::available();
    }
    bool poll(const Poco::Timespan& timeout, int mode) override
    {
        if ((mode & Poco::Net::Socket::SELECT_READ) != 0 && mTaken < mHeader.size()) {
            return true;
        }
        return StreamSocketImpl::poll(timeout, mode);
    }

    std::string mHeader; // the bytes the gate read: gate thread, then the request thread
    size_t mTaken = 0;   // how many of them the request thread has read
};

namespace {

// Best effort: a short answer to a connection about to be closed. What the
// client already sent is read first, so that closing does not turn into a
// reset that could swallow the answer.
void answerAndClose(Poco::Net::StreamSocket& socket, const char* statusLine)
{
    const int fd = socket.impl()->sockfd();
    char scratch[4096];
    for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; ++i) {
    }
    const std::string answer = std::string("HTTP/1.1 ") + statusLine +
                               "\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
    [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

} // namespace

cHeaderGate::cHeaderGate(Poco::Net::ServerSocket& listener, Poco::Net::TCPServerDispatcher& dispatcher,
                         const cServerLimits& limits)
    : mListener(listener), mDispatcher(dispatcher), mLimits(limits)
{
    mScratch.resize(std::min<size_t>(mLimits.maxHeaderBytes, 16 * 1024));
    mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    mWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mEpoll < 0 || mWake < 0) {
        const int error = errno;
        for (const int fd : {mEpoll, mWake}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw Poco::SystemException("cannot watch connections", std::strerror(error));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = mWake;
    ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &event);
    event.data.fd = mListener.impl()->sockfd();
    ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, event.data.fd, &event);
}

cHeaderGate::~cHeaderGate()
{
    ::close(mEpoll);
    ::close(mWake);
}

void cHeaderGate::start()
{
    if (!mThread.joinable()) {
        mThread = std::thread([this] { run(); });
    }
}

void cHeaderGate::stop()
{
    if (mThread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(mWake, &one, sizeof(one));
        mThread.join();
    }
    mWaiting.clear();
}

cServerCounters cHeaderGate::counters() const
{
    cServerCounters counters;
    counters.accepted = mAccepted;
    counters.served = mServed;
    counters.headerTimeouts = mHeaderTimeouts;
    counters.evicted = mEvicted;
    counters.hungUp = mHungUp;
    counters.busy = mBusy;
    counters.tooLarge = mTooLarge;
    counters.headerBytes = mHeaderBytes;
    return counters;
}

void cHeaderGate::forget(int fd)
{
    ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
    mWaiting.erase(fd); // closes the socket with the last reference
}

// The connection that has waited longest, or none.
cHeaderGate::tWaitingMap::iterator cHeaderGate::oldestWaiting()
{
    while (!mArrivals.empty()) {
        const auto [serial, fd] = mArrivals.front();
        const auto found = mWaiting.find(fd);
        if (found != mWaiting.end() && found->second.serial == serial) {
            return found;
        }
        mArrivals.pop_front();
    }
    return mWaiting.end();
}

void cHeaderGate::dropOldest()
{
    const auto oldest = oldestWaiting();
    if (oldest != mWaiting.end()) {
        ++mEvicted; // counted first: the closing is what others observe
        forget(oldest->first);
    }
}

// Reads what the connection has sent since the gate last looked and keeps
// it; only the new bytes (and the three before them) are searched for the
// end of the header. Edge-triggered: reads until the kernel has nothing
// more.
void cHeaderGate::examine(int fd, uint32_t events)
{
    auto found = mWaiting.find(fd);
    if (found == mWaiting.end()) {
        return;
    }
    std::string& header = found->second.connection->mHeader;
    bool whole = false;
    for (;;) {
        if (header.size() >= mLimits.maxHeaderBytes) {
            ++mTooLarge;
            answerAndClose(found->second.socket, "431 Request Header Fields Too Large");
            forget(fd);
            return;
        }
        const size_t room = std::min(mScratch.size(), mLimits.maxHeaderBytes - header.size());
        const ssize_t got = ::recv(fd, mScratch.data(), room, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The client stopped sending before its header was whole.
            ++mHungUp;
            forget(fd);
            return;
        }
        if (got < 0) {
            break; // nothing more for now
        }
        mHeaderBytes += static_cast<uint64_t>(got);
        const size_t from = header.size() >= 3 ? header.size() - 3 : 0;
        header.append(mScratch.data(), static_cast<size_t>(got));
        const std::string_view fresh(header.data() + from, header.size() - from);
        if (fresh.find("\r\n\r\n") != std::string_view::npos || fresh.find("\n\n") != std::string_view::npos) {
            whole = true;
            break;
        }
    }
    if (!whole) {
        if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
            ++mHungUp;
            forget(fd);
        }
        return;
    }
    Poco::Net::StreamSocket socket = found->second.socket;
    forget(fd);
    if (mDispatcher.queuedConnections() >= mLimits.queue) {
        ++mBusy;
        answerAndClose(socket, "503 Service Unavailable");
        return;
    }
    try {
        socket.setBlocking(true);
        socket.setNoDelay(true);
        mDispatcher.enqueue(socket);
        ++mServed;
    } catch (const Poco::Exception&) {
        // The client went away meanwhile.
        ++mHungUp;
    }
}

// While accepting is paused the listener is not watched: it would wake the
// gate at once, again and again.
void cHeaderGate::watchListener(bool watch)
{
    const int listenFd = mListener.impl()->sockfd();
    epoll_event event{};
    event.events = watch ? uint32_t(EPOLLIN) : 0u;
    event.data.fd = listenFd;
    ::epoll_ctl(mEpoll, EPOLL_CTL_MOD, listenFd, &event);
}

void cHeaderGate::acceptAll()
{
    const int listenFd = mListener.impl()->sockfd();
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: make room, or wait a moment when none
                // of ours can go.
                if (mWaiting.empty()) {
                    mAcceptPausedUntil = tClock::now() + std::chrono::milliseconds(50);
                    watchListener(false);
                    return;
                }
                dropOldest();
                continue;
            }
            return; // EAGAIN: all taken; ECONNABORTED and the like: nothing to do
        }
        ++mAccepted;
        if (static_cast<int>(mWaiting.size()) >= mLimits.pendingConnections) {
            dropOldest();
        }
        const uint64_t serial = ++mSerials;
        auto* connection = new cGateSocketImpl(fd);
        cWaiting waiting{Poco::Net::StreamSocket(connection), connection, tClock::now(), serial};
        mWaiting.emplace(fd, std::move(waiting));
        mArrivals.emplace_back(serial, fd);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = fd;
        ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event);
        examine(fd, 0);
    }
}

void cHeaderGate::run()
{
    const int listenFd = mListener.impl()->sockfd();
    std::vector<epoll_event> events(256);
    for (;;) {
        // Wake for the next header deadline at the latest.
        const tClock::time_point now = tClock::now();
        tClock::time_point next = now + std::chrono::seconds(1);
        const auto oldest = oldestWaiting();
        if (oldest != mWaiting.end()) {
            next = std::min(next, oldest->second.accepted + mLimits.headerTimeout);
        }
        if (mAcceptPausedUntil > now) {
            next = std::min(next, mAcceptPausedUntil);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        const int ready = ::epoll_wait(mEpoll, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(std::max<long long>(0, wait)));
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == mWake) {
                return;
            }
            if (fd == listenFd) {
                acceptAll();
                continue;
            }
            examine(fd, events[static_cast<size_t>(i)].events);
        }
        const tClock::time_point after = tClock::now();
        if (mAcceptPausedUntil != tClock::time_point{} && after >= mAcceptPausedUntil) {
            mAcceptPausedUntil = {};
            watchListener(true);
        }
        for (auto oldest = oldestWaiting();
             oldest != mWaiting.end() && after - oldest->second.accepted >= mLimits.headerTimeout;
             oldest = oldestWaiting()) {
            ++mHeaderTimeouts;
            forget(oldest->first);
        }
    }
}

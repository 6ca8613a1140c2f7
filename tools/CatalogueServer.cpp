#include "tools/CatalogueServer.h"
#include "tools/FolderHandler.h"
#include "tools/HeaderGate.h"

#include <algorithm>
#include <climits>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnectionFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>


long raiseOpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

// The parts of a running server, all POCO's: the listener, the handler
// factory and the dispatcher (the queue of complete requests and its
// request threads). The header gate stands in front of the dispatcher.
struct cCatalogueServer::cParts {
    Poco::Net::ServerSocket listener;                         // the gate's thread while running
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers;       // set at construction
    cFolderHandlerFactory* folderHandlers = nullptr;          // the same object
    Poco::Net::HTTPServerParams::Ptr params;                  // set at construction
    std::unique_ptr<Poco::ThreadPool> threads;                // owner's thread only
    Poco::Net::TCPServerDispatcher* dispatcher = nullptr;     // counted reference, ours released by stop()
};

namespace {

constexpr int ListenBacklog = 1024;
// Descriptors kept free beyond the waiting connections: the request
// threads' sockets and files, and the process's own.
constexpr long ReservedDescriptors = 64;

} // namespace

cCatalogueServer::cCatalogueServer(const std::string& root, const std::string& host, uint16_t port,
                                   const cServerLimits& limits)
    : mLimits(limits)
{
    const std::optional<std::string> folder = canonicalPath(root);
    struct stat info;
    if (!folder || ::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw Poco::FileNotFoundException("no such folder", root);
    }
    mRoot = *folder == "/" ? "" : *folder;

    mLimits.threads = std::max(1, mLimits.threads);
    mLimits.queue = std::max(1, mLimits.queue);
    mLimits.maxHeaderBytes = std::max<size_t>(1024, mLimits.maxHeaderBytes);
    if (mLimits.headerTimeout.count() <= 0 || mLimits.ioTimeout.count() <= 0 || mLimits.sendWindow.count() <= 0) {
        throw Poco::InvalidArgumentException("time-outs must be positive");
    }
    // Each waiting connection is one descriptor; the rest of the process
    // needs its own.
    long room = 1024;
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        room = static_cast<long>(files.rlim_cur);
    } else {
        room = LONG_MAX;
    }
    room -= ReservedDescriptors + 2L * mLimits.threads;
    mLimits.pendingConnections =
        static_cast<int>(std::max<long>(16, std::min<long>(room, std::max(1, mLimits.pendingConnections))));

    mParts = std::make_unique<cParts>();
    mParts->listener = Poco::Net::ServerSocket(Poco::Net::SocketAddress(host, port), ListenBacklog);
    mPort = mParts->listener.address().port();
    mParts->listener.setBlocking(false);

    mParts->params = new Poco::Net::HTTPServerParams();
    mParts->params->setMaxThreads(mLimits.threads);
    mParts->params->setMaxQueued(mLimits.queue);
    mParts->params->setThreadIdleTime(Poco::Timespan(10, 0));
    // Reads and writes of a request being served: no progress for this long
    // ends the connection. The header has already arrived when a request
    // reaches its thread.
    const auto io = std::chrono::duration_cast<std::chrono::microseconds>(mLimits.ioTimeout).count();
    mParts->params->setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(io)));
    mParts->params->setKeepAlive(false);
    cSendRules rules;
    rules.window = mLimits.sendWindow;
    rules.minBytes = mLimits.minSendBytes;
    rules.ioTimeout = mLimits.ioTimeout;
    rules.slowReaders = &mSlowReaders;
    mParts->folderHandlers = new cFolderHandlerFactory(mRoot, rules, mRequired);
    mParts->handlers = mParts->folderHandlers;
    mParts->threads = std::make_unique<Poco::ThreadPool>(std::min(2, mLimits.threads), mLimits.threads);
    mParts->dispatcher = new Poco::Net::TCPServerDispatcher(
        new Poco::Net::HTTPServerConnectionFactory(mParts->params, mParts->handlers), *mParts->threads,
        mParts->params);

    try {
        mGate = std::make_unique<cHeaderGate>(mParts->listener, *mParts->dispatcher, mLimits);
    } catch (...) {
        mParts->dispatcher->release();
        mParts->dispatcher = nullptr;
        throw;
    }
}

cCatalogueServer::~cCatalogueServer() { stop(); }

void cCatalogueServer::requireHeader(const cRequiredHeader& rule)
{
    if (!mRunning && !mStopped) {
        mRequired.push_back(rule);
    }
}

void cCatalogueServer::start()
{
    if (!mRunning && !mStopped) {
        mGate->start();
        mRunning = true;
    }
}

void cCatalogueServer::stop()
{
    if (mStopped) {
        return;
    }
    mStopped = true;
    // The gate first: no connection reaches the dispatcher after this.
    mGate->stop();
    mRunning = false;
    mParts->listener.close();
    // Requests still queued are dropped; transfers in progress are broken
    // off (their sockets shut down), then the request threads are joined.
    mParts->dispatcher->stop();
    mParts->folderHandlers->abortRequests();
    mParts->threads->joinAll();
    mParts->dispatcher->release();
    mParts->dispatcher = nullptr;
}

cServerCounters cCatalogueServer::counters() const
{
    cServerCounters counters = mGate->counters();
    counters.slowReaders = mSlowReaders;
    return counters;
}

#pragma once
// The catalogue server's header gate: the one thread that accepts
// connections and holds each one, without a thread of its own, until its
// whole request header has arrived; then it hands the connection to the
// server's dispatcher (POCO's queue of complete requests and its request
// threads, CatalogueServer.cpp), which finds the header as if it had read
// it itself.
//
// What it does with a connection, by the server's limits:
//   - its header whole: handed to the dispatcher, or answered 503 when the
//     dispatcher's queue holds `queue` requests already;
//   - its header reaching maxHeaderBytes first: answered 431;
//   - its header not whole headerTimeout after it connected: closed;
//   - the client hanging up first: closed;
//   - pendingConnections waiting already when a new one comes, or the
//     process out of descriptors: the one that has waited longest is
//     closed for it (while none is waiting, accepting pauses a moment).
// Each of these is counted (see counters()).
//
// The gate owns its thread, its epoll and wake descriptors and the
// connections it holds. It borrows the server's listening socket and
// dispatcher, which must stay open until stop() has returned.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerDispatcher.h>

#include "tools/CatalogueServer.h"

class cHeaderGate {
public:
    // Watches the listener for the dispatcher, by limits (as the server
    // keeps them in force). Throws Poco::SystemException when the
    // descriptors it watches with cannot be made.
    cHeaderGate(Poco::Net::ServerSocket& listener, Poco::Net::TCPServerDispatcher& dispatcher,
                const cServerLimits& limits);
    // Closes the gate's descriptors; stop() must have been called if the
    // gate was started.
    ~cHeaderGate();
    cHeaderGate(const cHeaderGate&) = delete;
    cHeaderGate& operator=(const cHeaderGate&) = delete;

    // Starts the gate's thread. Owner's thread, once.
    void start();
    // Wakes the gate's thread and joins it, then closes every connection
    // still waiting for its header. Owner's thread; harmless without
    // start() and when called again.
    void stop();

    // What the gate has done since the start; slowReaders is not the
    // gate's (the request threads count it) and stays 0. Any thread.
    cServerCounters counters() const;

private:
    using tClock = std::chrono::steady_clock;
    // A connection whose reads give the header the gate read first.
    class cGateSocketImpl;
    struct cWaiting {
        Poco::Net::StreamSocket socket;
        cGateSocketImpl* connection = nullptr; // socket's own implementation
        tClock::time_point accepted;
        uint64_t serial = 0; // tells a reused descriptor from its earlier holder
    };
    using tWaitingMap = std::map<int, cWaiting>;

    // The gate's thread, until stop() wakes it.
    void run();
    // Everything below runs on the gate's thread.
    void forget(int fd);
    tWaitingMap::iterator oldestWaiting();
    void dropOldest();
    void examine(int fd, uint32_t events);
    void watchListener(bool watch);
    void acceptAll();

    Poco::Net::ServerSocket& mListener;                 // the server's; read by the gate's thread while it runs
    Poco::Net::TCPServerDispatcher& mDispatcher;        // the server's; fed by the gate's thread
    const cServerLimits mLimits;                        // set at construction
    int mEpoll = -1;                                    // set at construction
    int mWake = -1;                                     // eventfd; written by stop(), read by the gate's thread
    std::thread mThread;                                // owner's thread only
    // The gate watches every connection whose header has not arrived yet,
    // edge-triggered, so that one holding half a header wakes it only when
    // more bytes arrive.
    tWaitingMap mWaiting;                               // gate's thread, then stop(); by descriptor
    // The waiting connections in order of arrival, which is also the order
    // of their deadlines; entries of connections gone meanwhile are skipped.
    std::deque<std::pair<uint64_t, int>> mArrivals;     // gate's thread only; serial, descriptor
    uint64_t mSerials = 0;                              // gate's thread only
    std::vector<char> mScratch;                         // gate's thread only
    tClock::time_point mAcceptPausedUntil{};            // gate's thread only; none while accepting

    // Written by the gate's thread, read by anyone.
    std::atomic<uint64_t> mAccepted{0};
    std::atomic<uint64_t> mServed{0};
    std::atomic<uint64_t> mHeaderTimeouts{0};
    std::atomic<uint64_t> mEvicted{0};
    std::atomic<uint64_t> mHungUp{0};
    std::atomic<uint64_t> mBusy{0};
    std::atomic<uint64_t> mTooLarge{0};
    std::atomic<uint64_t> mHeaderBytes{0};
};

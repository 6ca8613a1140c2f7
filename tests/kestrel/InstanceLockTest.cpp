// One program per folder: the lock, its release by the kernel when the
// holder dies, and the messages a later start hands to the first.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestrel/InstanceLock.h"
#include "tests/support/TempFolder.h"

using kestrel::cInstanceLock;
using testsupport::cTempFolder;

TEST(InstanceLock, TheFirstHoldsTheFolderAndHearsLaterStarts)
{
    cTempFolder folder;
    cTempFolder other;
    std::mutex lock;
    std::vector<std::vector<std::string>> received;
    {
        cInstanceLock first;
        ASSERT_TRUE(first.acquire(folder.path()));
        first.listen([&](const std::vector<std::string>& lines) {
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(lines);
        });
        cInstanceLock second;
        EXPECT_FALSE(second.acquire(folder.path()));
        EXPECT_FALSE(second.held());
        // Another folder is another player's.
        cInstanceLock elsewhere;
        EXPECT_TRUE(elsewhere.acquire(other.path()));

        EXPECT_TRUE(cInstanceLock::send(folder.path(), {"--list", "/a b.m3u", ""}, 2000));
        EXPECT_TRUE(cInstanceLock::send(folder.path(), {}, 2000));
        // Too long a message is not sent at all.
        EXPECT_FALSE(cInstanceLock::send(folder.path(), {std::string(cInstanceLock::MaxMessageBytes, 'x')}, 2000));
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], (std::vector<std::string>{"--list", "/a b.m3u", ""}));
        EXPECT_TRUE(received[1].empty());
    }
    // The first has ended: the folder is free, and nobody answers.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cInstanceLock::send(folder.path(), {"x"}, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    cInstanceLock again;
    EXPECT_TRUE(again.acquire(folder.path()));
}

TEST(InstanceLock, AHolderThatDiesLeavesNoStaleLock)
{
    cTempFolder folder;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cInstanceLock held;
        const char answer = held.acquire(folder.path()) ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    cInstanceLock second;
    EXPECT_FALSE(second.acquire(folder.path()));
    // As a crash would: no chance to clean up.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    cInstanceLock after;
    EXPECT_TRUE(after.acquire(folder.path()));
    close(ready[0]);
    close(ready[1]);
}

// The socket's name can be worked out by any user: a later start hands its
// message (lists with a provider's password in their address) only to a
// listener of its own user. Here another user (a child that drops to
// "nobody") took the name first and reads whatever comes: nothing does.
TEST(InstanceLock, ALaterStartSendsNothingToAListenerOfAnotherUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs to switch to another user";
    }
    cTempFolder folder;
    const std::string name = cInstanceLock::socketName(folder.path());
    int ready[2];
    int heard[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(heard), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        char answer = 'n';
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (setresgid(nobody, nobody, nobody) == 0 && setresuid(nobody, nobody, nobody) == 0 &&
            bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(listener, 8) == 0) {
            answer = 'y';
        }
        (void)!write(ready[1], &answer, 1);
        for (;;) {
            const int connection = accept(listener, nullptr, nullptr);
            char byte = 0;
            if (connection >= 0 && read(connection, &byte, 1) == 1) {
                (void)!write(heard[1], "!", 1);
            }
            if (connection >= 0) {
                close(connection);
            }
        }
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_FALSE(cInstanceLock::send(folder.path(), {"--list", "http://me:secret@tv.example/list.m3u"}, 1000));
    pollfd message{heard[0], POLLIN, 0};
    EXPECT_EQ(poll(&message, 1, 300), 0) << "the other user's listener read the message";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    for (int end : {ready[0], ready[1], heard[0], heard[1]}) {
        close(end);
    }
}

namespace {

// The address of the listening local socket among the process's
// descriptors (a forked child holds its parent's): what a sender connects
// to, found without the sender's side of the lock.
bool listenerAddress(sockaddr_un& address, socklen_t& length)
{
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) {
            continue;
        }
        length = sizeof(address);
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sun_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path) + 1 &&
            address.sun_path[0] == '\0' && std::strncmp(address.sun_path + 1, "lumivex-", 8) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// The listener hears only processes of its own user: a sender that runs
// as another user (here its effective id switched to nobody's) reaches the
// socket, but its message is dropped unanswered and the receiver never
// hears of it; the holder's own user is still heard afterwards.
TEST(InstanceLock, ASenderOfAnotherUserIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "switching to another user needs root";
    }
    cTempFolder folder;
    std::atomic<int> heard{0};
    cInstanceLock first;
    ASSERT_TRUE(first.acquire(folder.path()));
    first.listen([&heard](const std::vector<std::string>&) { ++heard; });

    // The child's answer: 0 refused, 1 heard and answered, more: the test
    // could not be set up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sockaddr_un address{};
        socklen_t length = 0;
        if (!listenerAddress(address, length)) {
            _exit(2);
        }
        if (setresuid(-1, 65534, -1) != 0) {
            _exit(3);
        }
        const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0 || connect(connection, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            _exit(4);
        }
        const char message[] = "--list\0/foreign.m3u\0";
        (void)!send(connection, message, sizeof(message) - 1, MSG_NOSIGNAL);
        shutdown(connection, SHUT_WR);
        pollfd waiting{connection, POLLIN, 0};
        char answer[3] = {};
        const bool answered = poll(&waiting, 1, 3000) > 0 && read(connection, answer, sizeof(answer)) == 3 &&
                              std::memcmp(answer, "ok\n", 3) == 0;
        _exit(answered ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int outcome = WEXITSTATUS(status);
    ASSERT_LT(outcome, 2) << "the foreign sender could not be set up (" << outcome << ")";
    EXPECT_EQ(outcome, 0) << "the foreign sender was answered";
    EXPECT_EQ(heard, 0);

    EXPECT_TRUE(cInstanceLock::send(folder.path(), {"--list", "/own.m3u"}, 2000));
    EXPECT_EQ(heard, 1);
}

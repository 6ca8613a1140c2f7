// One program per folder: the lock, its release by the kernel when the
// holder dies, and the messages a later start hands to the first.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <chrono>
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

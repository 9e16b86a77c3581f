// The channel a second start uses to reach the first: another local user who takes its name first
// and never answers must not hold that second start.
#include "platform/instance_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_environment.h"
#include "util/fnv1a.h"

namespace quenra::platform {
namespace {

namespace fs = std::filesystem;

// The abstract name the patcher gives the channel of `channelFile` for the user `userId`.
sockaddr_un channelAddress(const fs::path& channelFile, unsigned userId, socklen_t& length) {
    const std::string name =
        fmt::format("QuenraPatcher.SingleInstance.v2.{}.{:016x}", userId, util::fnv1a64(channelFile.native()));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

TEST(InstanceChannel, AnotherUsersListenerThatNeverAnswersIsNotWaitedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody'";
    const fs::path channel = instanceChannelFile(test::makeTempFolder("channel") / "instance.lock");

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // Another user takes this user's name, accepts nothing and fills its one-place queue.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        socklen_t length = 0;
        const sockaddr_un address = channelAddress(channel, 0, length);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 0) != 0) {
            ::_exit(3);
        }
        const int filler = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), length) != 0) ::_exit(4);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(::poll(&wait, 1, 10000), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    // Both questions come back at once, answered "no one", instead of hanging in connect.
    EXPECT_FALSE(existingWindowIsVisible(channel));
    EXPECT_FALSE(requestRaiseOfExistingWindow(channel));

    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

TEST(InstanceChannel, TheOwnersInstanceAnswersOnItsName) {
    const fs::path channel = instanceChannelFile(test::makeTempFolder("channel") / "instance.lock");
    InstanceChannelServer server;
    ASSERT_TRUE(server.start(channel));
    EXPECT_FALSE(existingWindowIsVisible(channel));
    server.setWindowVisible(true);
    EXPECT_TRUE(requestRaiseOfExistingWindow(channel));
    EXPECT_TRUE(server.takeRaiseRequest());

    // Another user's instance uses another name: it never answers for this one.
    socklen_t length = 0;
    const sockaddr_un address = channelAddress(channel, ::geteuid() + 1, length);
    const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_NE(::connect(probe, reinterpret_cast<const sockaddr*>(&address), length), 0);
    ::close(probe);
}

}  // namespace
}  // namespace quenra::platform

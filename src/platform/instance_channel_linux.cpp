#include "platform/instance_channel.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.h"
#include "util/fnv1a.h"

namespace quenra::platform {
namespace {

constexpr int kAnswerTimeoutMs = 1000;

// The channel is a socket in the abstract namespace, named after its address: no file is left
// behind (an elevated copy would leave one the user cannot remove), and the name has a fixed
// length however deep the folder of the lock file is (a socket file's path must fit in 108 bytes).
// The name carries the user id (the player's, in an elevated copy acting for them, which shares the
// lock), so users do not meet on one name; abstract names belong to no one, though, so the peer is
// still checked and never waited on for long.
socklen_t fillAddress(const std::filesystem::path& channelAddress, sockaddr_un& address) {
    if (channelAddress.empty()) return 0;
    const std::optional<InvokingUser> player = invokingUser();
    const unsigned userId = player ? player->userId : static_cast<unsigned>(::geteuid());
    const std::string name = fmt::format("QuenraPatcher.SingleInstance.v2.{}.{:016x}", userId,
                                         util::fnv1a64(channelAddress.native()));
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: that marks an abstract name.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Abstract names belong to no one, so another user could take ours first: only an instance of this
// user, or its elevated copy, is believed.
bool peerIsTrusted(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    const std::optional<InvokingUser> player = invokingUser();
    return peer.uid == ::geteuid() || peer.uid == 0 || (player && peer.uid == player->userId);
}

// Connects without blocking: a listener that never accepts (its queue full) is answered at once
// with EAGAIN instead of holding the second start for ever.
bool connectPromptly(int fd, const sockaddr_un& address, socklen_t length) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd wait{fd, POLLOUT, 0};
    int failure = 0;
    socklen_t size = sizeof failure;
    return ::poll(&wait, 1, kAnswerTimeoutMs) > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 &&
           failure == 0;
}

// One question, one line of answer; a peer that does not answer in time counts as absent.
std::string ask(const std::filesystem::path& channelAddress, std::string_view question) {
    sockaddr_un address{};
    const socklen_t length = fillAddress(channelAddress, address);
    if (length == 0) return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {};
    std::string answer;
    if (connectPromptly(fd, address, length) && peerIsTrusted(fd) &&
        ::send(fd, question.data(), question.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(question.size())) {
        pollfd wait{fd, POLLIN, 0};
        char buffer[64];
        while (answer.find('\n') == std::string::npos && ::poll(&wait, 1, kAnswerTimeoutMs) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace

std::filesystem::path instanceChannelFile(const std::filesystem::path& lockFile) {
    auto socketFile = lockFile;
    socketFile.replace_extension(".sock");
    return socketFile;
}

InstanceChannelServer::~InstanceChannelServer() { stop(); }

bool InstanceChannelServer::start(const std::filesystem::path& socketFile) {
    stop();
    sockaddr_un address{};
    const socklen_t length = fillAddress(socketFile, address);
    if (length == 0) return false;
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    // An abstract name disappears with the last descriptor, so a crashed holder leaves nothing stale.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listenFd_, 4) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socketFile_ = socketFile;
    thread_ = Thread([this] { serve(); });
    return true;
}

void InstanceChannelServer::stop() {
    if (thread_.joinable()) {
        const char wake = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFds_[1], &wake, 1);
        thread_.join();
    }
    for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    socketFile_.clear();
}

void InstanceChannelServer::serve() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string question;
        pollfd wait{client, POLLIN, 0};
        char buffer[64];
        while (question.find('\n') == std::string::npos && question.size() < 64 &&
               ::poll(&wait, 1, kAnswerTimeoutMs) > 0) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            question.append(buffer, static_cast<std::size_t>(n));
        }
        const bool visible = windowVisible_.load();
        if (visible && question == "raise\n") raiseRequested_.store(true);
        const std::string_view answer = visible ? "visible\n" : "hidden\n";
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
    }
}

bool requestRaiseOfExistingWindow(const std::filesystem::path& socketFile) {
    return ask(socketFile, "raise\n") == "visible\n";
}

bool existingWindowIsVisible(const std::filesystem::path& socketFile) {
    return ask(socketFile, "visible?\n") == "visible\n";
}

}  // namespace quenra::platform

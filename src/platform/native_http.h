#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

// One HTTPS GET into memory through the system's HTTP stack: here a libcurl transfer set up the way
// the desktop's own programs work (the desktop's proxy, the system trust store), separate from the
// program's other libcurl settings. First transport of every CDN document.
namespace quenra::platform {

// The limits of a network exchange beyond its own timeouts: an overall deadline, after which a
// stalled or trickling server counts as failed, and a stop request (closing the window), after which
// the exchange ends as soon as the transport notices (libcurl checks at least once a second).
struct TransferBounds {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::time_point::max();
    std::stop_token stop;

    static TransferBounds within(std::chrono::milliseconds budget, std::stop_token stop = {}) {
        return {Clock::now() + budget, std::move(stop)};
    }
    bool hasDeadline() const { return deadline != Clock::time_point::max(); }
    // Time left before the deadline (0 once it passed); `cap` when there is none or more is left.
    std::chrono::milliseconds remaining(std::chrono::milliseconds cap) const {
        if (!hasDeadline()) return cap;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return std::max(std::chrono::milliseconds(0), std::min(left, cap));
    }
    bool expired() const { return hasDeadline() && Clock::now() >= deadline; }
    bool stopped() const { return stop.stop_requested(); }
};

// GETs `url` (UTF-8, https only) and answers true with the whole body (1 to `maxBytes` bytes), or
// false with one error text and an empty body. Redirects are followed except to plain HTTP. Times
// out after 15 s without a connection or 20 s without receiving a byte, and at `bounds`. Never
// throws; blocks the calling thread; needs libcurl's global initialisation; callable from several
// threads at once.
bool nativeHttpGet(std::string_view url, std::size_t maxBytes, std::string& body, std::string& error,
                   const TransferBounds& bounds = {});

}  // namespace quenra::platform

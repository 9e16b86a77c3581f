#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Points where the engine's downloads consult the outside world, so that tests can make retry
// pauses short and stand in for the system proxy configuration.
namespace quenra::patch {

// Pause in milliseconds after the failed attempt with this number.
using RetryDelayFunction = std::function<std::uint64_t(int failedAttempt)>;

// The system proxy for a URL ("scheme://host:port"), or nothing for a direct connection.
using ProxyLookupFunction = std::function<std::optional<std::string>(const std::string& url)>;

}  // namespace quenra::patch

#pragma once

#include <functional>
#include <future>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/alternate_signal_stack.h"

// The one way the patcher starts a thread: a std::jthread whose body first makes the thread's
// alternate signal stack, so that a stack overflow on any thread still reaches the crash handler
// with room to write its FATAL line. Start no std::thread, std::jthread or std::async thread
// directly.
namespace quenra::platform {

class Thread {
public:
    Thread() noexcept = default;

    // Runs `function(args...)`, or `function(stopToken, args...)` when it takes the thread's stop
    // token first, as std::jthread does. Throws std::system_error when no thread can be started.
    template <typename Function, typename... Args>
        requires(!std::is_same_v<std::remove_cvref_t<Function>, Thread>)
    explicit Thread(Function&& function, Args&&... args)
        : thread_(
              [](std::stop_token stop, std::decay_t<Function> body, std::decay_t<Args>... values) {
                  const AlternateSignalStack signalStack;
                  if constexpr (std::is_invocable_v<std::decay_t<Function>, std::stop_token, std::decay_t<Args>...>) {
                      std::invoke(std::move(body), std::move(stop), std::move(values)...);
                  } else {
                      std::invoke(std::move(body), std::move(values)...);
                  }
              },
              std::forward<Function>(function), std::forward<Args>(args)...) {}

    Thread(Thread&&) noexcept = default;
    // Like std::jthread: a running thread being replaced is asked to stop and joined first.
    Thread& operator=(Thread&&) noexcept = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Asks the thread to stop and joins it, as std::jthread does.
    ~Thread() = default;

    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    bool request_stop() noexcept { return thread_.request_stop(); }
    std::stop_token get_stop_token() const noexcept { return thread_.get_stop_token(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }

private:
    std::jthread thread_;
};

// std::async(std::launch::async, function) on a thread with its alternate signal stack: the
// result's future waits for the thread when it goes, as std::async's does. Throws
// std::system_error when no thread can be started.
template <typename Function>
std::future<std::invoke_result_t<std::decay_t<Function>>> runAsync(Function&& function) {
    return std::async(std::launch::async, [body = std::decay_t<Function>(std::forward<Function>(function))]() mutable {
        const AlternateSignalStack signalStack;
        return std::invoke(body);
    });
}

}  // namespace quenra::platform

/*
 * Reads three test environment variables, each once per process through function-local statics: a
 * step count or name that stops the process, a signing-clock offset, and a cap on reported free
 * space. Unset, none changes behavior.
 */
#include "test_hook.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string>

#include "platform/process_info.h"

namespace quenra::cdn {

void testHookStep(std::string_view what) {
    static const std::string stopAt = platform::environmentVariable("QUENRA_CDN_STOP_AT_STEP").value_or("");
    if (stopAt.empty()) {
        return;
    }
    // push reaches some steps from several upload threads at once.
    static std::atomic<long> step = 0;
    // The atomic increment gives concurrent steps distinct numbers, so step N stops once.
    const long current = ++step;
    long count = 0;
    const auto [end, fault] = std::from_chars(stopAt.data(), stopAt.data() + stopAt.size(), count);
    // The whole text must be digits, so "3x" is matched as a step name.
    const bool isCount = fault == std::errc() && end == stopAt.data() + stopAt.size();
    if (isCount ? current == count : what == stopAt) {
        platform::stopCurrentProcess();
    }
}

long testClockOffsetSeconds() {
    static const long offset = [] {
        const std::string text = platform::environmentVariable("QUENRA_CDN_TEST_CLOCK_OFFSET_SECONDS").value_or("");
        long value = 0;
        // A failed parse leaves 0; "30s" still yields 30.
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }();
    return offset;
}

std::uint64_t testHookFreeSpace(std::uint64_t available) {
    static const std::string limitText = platform::environmentVariable("QUENRA_CDN_TEST_FREE_BYTES").value_or("");
    std::uint64_t limit = 0;
    const auto [end, fault] = std::from_chars(limitText.data(), limitText.data() + limitText.size(), limit);
    // Unusable text keeps `available`; limit 1000 with 5000 available reports 1000.
    if (limitText.empty() || fault != std::errc() || end != limitText.data() + limitText.size()) return available;
    return std::min(available, limit);
}

}  // namespace quenra::cdn

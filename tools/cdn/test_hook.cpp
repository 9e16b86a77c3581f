#include "test_hook.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/process_info.h"

namespace quenra::cdn {

void testHookStep(std::string_view what) {
    static const std::string stopAt = platform::environmentVariable("QUENRA_CDN_STOP_AT_STEP").value_or("");
    if (stopAt.empty()) {
        return;
    }
    static long step = 0;
    ++step;
    long count = 0;
    const auto [end, fault] = std::from_chars(stopAt.data(), stopAt.data() + stopAt.size(), count);
    const bool isCount = fault == std::errc() && end == stopAt.data() + stopAt.size();
    if (isCount ? step == count : what == stopAt) {
        platform::stopCurrentProcess();
    }
}

std::uint64_t testHookFreeSpace(std::uint64_t available) {
    static const std::string limitText = platform::environmentVariable("QUENRA_CDN_TEST_FREE_BYTES").value_or("");
    std::uint64_t limit = 0;
    const auto [end, fault] = std::from_chars(limitText.data(), limitText.data() + limitText.size(), limit);
    if (limitText.empty() || fault != std::errc() || end != limitText.data() + limitText.size()) return available;
    return std::min(available, limit);
}

}  // namespace quenra::cdn

#include "test_hook.h"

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
    const long current = ++step;
    long count = 0;
    const auto [end, fault] = std::from_chars(stopAt.data(), stopAt.data() + stopAt.size(), count);
    const bool isCount = fault == std::errc() && end == stopAt.data() + stopAt.size();
    if (isCount ? current == count : what == stopAt) {
        platform::stopCurrentProcess();
    }
}

}  // namespace quenra::cdn

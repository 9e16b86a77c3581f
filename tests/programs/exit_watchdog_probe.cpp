// Started by the exit watchdog's test as a real process: "hang" arms the watchdog and never finishes
// its shutdown, "orderly" finishes in time. Exits 7 when the watchdog ended it.
#include <chrono>
#include <string_view>
#include <thread>

#include "app/exit_watchdog.h"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "hang") {
        const quenra::app::ExitWatchdog watchdog(7, 200ms);
        std::this_thread::sleep_for(1h);  // a transfer that never returns
    } else if (mode == "orderly") {
        {
            const quenra::app::ExitWatchdog watchdog(7, 5s);
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
    }
    return 0;
}

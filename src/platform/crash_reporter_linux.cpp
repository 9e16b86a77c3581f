/*
 * Writes one timestamped FATAL line for SIGSEGV, SIGBUS, SIGILL and SIGFPE and then lets the
 * signal end the process. installCrashReporter does ahead of time whatever is not
 * async-signal-safe, copying the log path, reading the UTC offset and setting up an alternate
 * stack; onFatalSignal then builds the line in a fixed buffer with plain arithmetic and raw system
 * calls.
 */
#include "platform/crash_reporter.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quenra::platform {
namespace {

// Everything the handler touches is prepared beforehand: it may only use async-signal-safe calls.
char gLogPath[4096];
std::atomic<long> gUtcOffsetSeconds{0};
alignas(16) char gAlternateStack[64 * 1024];

struct Writer {
    char buffer[512];
    std::size_t length = 0;

    // Characters beyond the 512-byte buffer are dropped rather than written past it.
    void text(const char* s) {
        while (*s && length < sizeof buffer) buffer[length++] = *s++;
    }
    void unsignedNumber(std::uint64_t value, int minDigits = 1) {
        char digits[24];
        int count = 0;
        // Digits come out least significant first and are copied back in reverse; minDigits pads
        // with zeros, so 7 with minDigits 2 becomes "07".
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < minDigits) digits[count++] = '0';
        while (count > 0 && length < sizeof buffer) buffer[length++] = digits[--count];
    }
    void hex(std::uintptr_t value) {
        text("0x");
        char digits[20];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0 && length < sizeof buffer) buffer[length++] = digits[--count];
    }
};

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm): no library call needed.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        default: return "signal";
    }
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t local = static_cast<std::int64_t>(now.tv_sec) + gUtcOffsetSeconds.load();
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Floor division keeps negative times on the right day: -1 second gives day -1, not 0.
    civilFromDays(local >= 0 ? local / 86400 : (local - 86399) / 86400, year, month, day);
    // Adding 86400 before the second modulo keeps the remainder in 0..86399; -1 gives 86399, which
    // prints as 23:59:59.
    const std::int64_t secondOfDay = ((local % 86400) + 86400) % 86400;

    // Same thread number as ordinary lines: FNV-1a over the 4 little-endian bytes of the id.
    const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    std::uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        hash ^= (id >> (8 * i)) & 0xFF;
        hash *= 1099511628211ull;
    }

    Writer line;
    line.text("[");
    line.unsignedNumber(static_cast<std::uint64_t>(year), 4);
    line.text("-");
    line.unsignedNumber(month, 2);
    line.text("-");
    line.unsignedNumber(day, 2);
    line.text(" ");
    line.unsignedNumber(static_cast<std::uint64_t>(secondOfDay / 3600), 2);
    line.text(":");
    line.unsignedNumber(static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
    line.text(":");
    line.unsignedNumber(static_cast<std::uint64_t>(secondOfDay % 60), 2);
    line.text(".");
    line.unsignedNumber(static_cast<std::uint64_t>(now.tv_nsec / 1000000), 3);
    line.text("] [FATAL] [thread ");
    line.unsignedNumber(hash);
    line.text("] Unhandled fatal signal ");
    line.unsignedNumber(static_cast<std::uint64_t>(signal));
    line.text(" (");
    line.text(signalName(signal));
    line.text(") at ");
    // si_addr is the faulting address reported with the signal; without info the line shows 0x0.
    line.hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    line.text("\n");

    // An empty path, which installCrashReporter leaves for a path too long for the buffer, means
    // the line goes only to standard error.
    if (gLogPath[0] != '\0') {
        // Without O_CREAT a log file that does not exist yet is not created; O_APPEND writes at
        // its end even while other threads use it.
        const int fd = ::open(gLogPath, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] auto ignored = ::write(fd, line.buffer, line.length);
            ::close(fd);
        }
    }
    [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, line.buffer, line.length);
    // SA_RESETHAND restored the default action: re-raise so the process ends as the signal says.
    ::raise(signal);
}

}  // namespace

void installCrashReporter(const std::filesystem::path& logFile) {
    const std::string& native = logFile.native();
    // A path that does not fit with its terminating zero becomes empty rather than cut short, so
    // the handler never opens a truncated path.
    const std::size_t length = native.size() < sizeof gLogPath - 1 ? native.size() : 0;
    std::memcpy(gLogPath, native.data(), length);
    gLogPath[length] = '\0';

    std::time_t seconds = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    gUtcOffsetSeconds.store(local.tm_gmtoff);

    stack_t stack{};
    stack.ss_sp = gAlternateStack;
    stack.ss_size = sizeof gAlternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_ONSTACK puts the handler on the alternate stack so a stack overflow can still be
    // reported; SA_RESETHAND also means a second fault inside the handler gets the default action
    // instead of looping.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(signal, &action, nullptr);
}

bool hasDesktopSession() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A DISPLAY or WAYLAND_DISPLAY that is set but empty counts as no session.
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace quenra::platform

#include <sys/mman.h>

#include <csignal>
#include <cstddef>

#include "platform/alternate_signal_stack.h"

namespace quenra::platform {
namespace {

// The handler formats one line in a fixed buffer; this leaves ample room for the dynamic loader
// and for sanitizer run-times that run their own handler first.
constexpr std::size_t kStackBytes = 64 * 1024;

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    void* memory = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kStackBytes);
        return;
    }
    memory_ = memory;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (!memory_) return;
    // Switched off before the memory goes: a signal between the two must not land on freed pages.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, kStackBytes);
}

}  // namespace quenra::platform

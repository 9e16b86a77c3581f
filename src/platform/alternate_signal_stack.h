#pragma once

// A stack of its own for the crash handler on the calling thread: a thread that overflows its stack
// has none left for the handler, which then could not write the FATAL line. Each thread the
// patcher starts makes one first thing in its body; it lives as long as the thread's work. The
// main thread has its own, made when the crash reporter is installed.
namespace quenra::platform {

class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    // False when the stack could not be made; the thread runs the same, without last words.
    bool active() const { return memory_ != nullptr; }

private:
    void* memory_ = nullptr;
};

}  // namespace quenra::platform

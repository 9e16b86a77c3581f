#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "patch/manifest.h"
#include "patch/run_summary.h"

// The record shared by the UI thread and the two patch workers for one run. It lives on the UI
// thread's stack for the whole main loop; the workers get a reference and are joined before it goes.
namespace quenra::patch {

struct PatchRunState {
    // The main loop runs while this is true; fail() and the shut-down sequence clear it.
    std::atomic<bool> running{true};
    // Set once, last, by the manifest worker when its stage has ended; the download worker waits for it.
    std::atomic<bool> manifestStageDone{false};
    // Set by the UI thread ("Verify game files") before it starts a manifest stage; that stage
    // takes it and hashes every file whatever the record of verified files says.
    std::atomic<bool> fullVerificationRequested{false};
    // Guards fatalMessage only.
    std::mutex lock;
    // The first fatal message reported by a worker; empty when none.
    std::string fatalMessage;

    // Keeps `message` only when no fatal message was stored before (the first report wins), then
    // ends the run. Callable from any thread.
    void fail(std::string message) {
        {
            std::lock_guard guard(lock);
            if (fatalMessage.empty()) fatalMessage = std::move(message);
        }
        running.store(false);
    }

    // The figures of the run for its summary line; the manifest worker fills the checking part and
    // the start, the download worker the rest and writes the line.
    std::mutex summaryLock;
    RunSummary summary;
    std::chrono::steady_clock::time_point stageStartedAt{};
    std::chrono::steady_clock::time_point planReadyAt{};
    bool summaryPending = false;
    // The run's manifest and release name, kept for the installed-release record written when the
    // run ends complete (guarded by summaryLock; null when the run plays without the server).
    std::shared_ptr<const Manifest> manifest;
    std::string releaseName;

    // A copy of the first fatal message (empty when none).
    std::string firstFatalMessage() {
        std::lock_guard guard(lock);
        return fatalMessage;
    }
};

}  // namespace quenra::patch

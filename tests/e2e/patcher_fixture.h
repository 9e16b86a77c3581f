#pragma once

// The end-to-end fixture: a sample game build published with quenra-cdn, nginx serving it on the
// loopback port compiled into the test patcher, and the real patcher started in a fresh install
// folder under the test's display, driven with xdotool.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/nginx_server.h"

namespace quenra::test {

class PatcherEndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes `build` to `cdn` (config.json included), with `publishArguments` added.
    void publish();
    // From now on the game folder holds the patcher that trusts only releases signed with the suite's
    // test key (tests/e2e/keys/), and every publish signs with it.
    void useSignedPatcher();
    // A copy of a test key (tests/e2e/keys/NAME), readable by its owner only as the tool requires.
    std::filesystem::path testKey(const std::string& name) const;
    bool startCdn();
    void stopCdn();

    struct Running {
        int pid = -1;
        std::filesystem::path output;  // standard output and error
    };
    // Starts the patcher in `game`; `asNobody` drops to the unprivileged user first.
    Running startPatcher(const std::map<std::string, std::string>& environment = {}, bool asNobody = false);
    // Waits for the end; answers the exit code (-1 on timeout, after which the patcher is killed).
    int waitForExit(Running& patcher, std::chrono::seconds timeout = std::chrono::seconds(120));
    // Sends the signal that closing the window also ends the run with.
    void requestClose(const Running& patcher);
    std::string output(const Running& patcher) const;

    std::string log() const;
    bool waitForLog(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) const;
    // Windows are looked for among this test's patchers only (those started with its state folder).
    std::optional<std::string> findWindow(const std::string& titlePattern) const;
    std::optional<std::string> waitForWindow(const std::string& titlePattern,
                                             std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    // The same for windows that are mapped (shown on the screen, not minimised or hidden).
    std::optional<std::string> findVisibleWindow(const std::string& titlePattern) const;
    std::optional<std::string> waitForVisibleWindow(const std::string& titlePattern,
                                                    std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    void clickInWindow(const std::string& window, int x, int y) const;
    void saveScreenshot(const std::string& name) const;
    // Dismisses message boxes a desktop with X core fonts would show; the text also goes to stderr.
    void dismissMessageBoxes() const;

    // Every file of `build` is present in `game` with the same bytes.
    ::testing::AssertionResult gameMatchesBuild() const;
    bool waitForGameToMatchBuild(std::chrono::seconds timeout = std::chrono::seconds(90)) const;

    static std::filesystem::path cdnTool();
    static std::string readFile(const std::filesystem::path& file);

    std::filesystem::path root, build, cdn, game, state, cache, runtime;
    std::string ownEnvironmentEntry() const;
    std::vector<std::string> publishArguments;
    std::unique_ptr<NginxServer> nginx;
};

// Where the play button sits in the window (page pixels).
inline constexpr int kPlayButtonX = 1015;
inline constexpr int kPlayButtonY = 645;

}  // namespace quenra::test

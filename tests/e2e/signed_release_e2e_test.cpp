// The real patcher built with release keys, against releases signed with the real operator tool and
// served by nginx: a release nobody signed is refused with the player told and the game playable,
// and a self-update installs only a signed build whose bytes the signed release pins.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/patcher_fixture.h"
#include "support/child_process.h"

namespace quenra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeText(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// `image` (a patcher executable) with its version note changed from 1.4.8.0 to 1.4.9.0.
std::string asVersion149(std::string image) {
    const std::string note("Quenra\0\0\x01\0\0\0\x04\0\0\0\x08\0\0\0", 20);
    const auto at = image.find(note);
    if (at == std::string::npos) return {};
    image[at + 16] = '\x09';
    return image;
}

class SignedReleaseEndToEnd : public PatcherEndToEnd {
protected:
    void SetUp() override {
        PatcherEndToEnd::SetUp();
        if (IsSkipped()) return;
        useSignedPatcher();
    }

    // Waits until the game folder matches the build, answering message boxes meanwhile.
    bool installedWhileAnsweringBoxes() {
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (!gameMatchesBuild() && std::chrono::steady_clock::now() < deadline) {
            dismissMessageBoxes();
            std::this_thread::sleep_for(200ms);
        }
        return gameMatchesBuild();
    }

    // Offers `image` as the 1.4.9 patcher: announced, published and pinned by a signed release.
    void announce(const std::string& image) {
        const fs::path offered = root / "offered" / "QuenraPatcher";
        fs::create_directories(offered.parent_path());
        writeText(offered, image);
        auto config = nlohmann::json::parse(readFile(root / "config.json"));
        config["version"] = "1.4.9";
        writeText(root / "config.json", config.dump());
        publishArguments = {"--sign-key", testKey("release.key").string(), "--patcher", offered.string()};
        publish();
    }

    // `image` with the trailer signature of the suite's update key.
    std::string signedWithUpdateKey(const std::string& image) {
        const fs::path file = root / "to-sign";
        writeText(file, image);
        const auto result = runProgram(cdnTool(), {"sign", file.string(), "--key", testKey("update.key").string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return readFile(file);
    }
};

TEST_F(SignedReleaseEndToEnd, ARefusedReleaseKeepsTheInstalledOnePlayableAndSaysSo) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto first = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    requestClose(first);
    ASSERT_EQ(waitForExit(first), 0) << output(first);

    // Whoever writes the CDN changes one byte of the signed configuration.
    std::string config = readFile(cdn / "config.json");
    const auto at = config.find("End-to-end realm");
    ASSERT_NE(at, std::string::npos);
    config[at + 7] = 'E';
    writeText(cdn / "config.json", config);
    const std::string patcherBefore = readFile(game / "QuenraPatcher");

    auto second = startPatcher();
    const auto window = waitForWindow("^Quenra Patcher");
    ASSERT_TRUE(window) << output(second);
    ASSERT_TRUE(waitForLog("release refused: bad signature", 60s)) << log();
    ASSERT_TRUE(waitForLog("The card tells the player: Update check refused an unsigned or altered release", 60s))
        << log();
    std::this_thread::sleep_for(1s);
    saveScreenshot("e2e-refused-release.png");
    for (int attempt = 0; attempt < 60 && !fs::exists(game / "started.txt"); ++attempt) {
        clickInWindow(*window, kPlayButtonX, kPlayButtonY);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(waitForExit(second), 0) << output(second);
    EXPECT_TRUE(fs::exists(game / "started.txt")) << "PLAY works on the installed release";
    EXPECT_TRUE(gameMatchesBuild());
    EXPECT_EQ(readFile(game / "QuenraPatcher"), patcherBefore);
}

TEST_F(SignedReleaseEndToEnd, SelfUpdateTakesOnlyASignedBuildThatTheReleasePins) {
    const std::string running = readFile(game / "QuenraPatcher");
    const std::string newer = asVersion149(running);
    ASSERT_FALSE(newer.empty());
    ASSERT_TRUE(startCdn()) << nginx->error();

    // An unsigned build, even one the signed release pins, never runs.
    announce(newer);
    auto unsignedRun = startPatcher();
    ASSERT_TRUE(waitForLog("Unsigned patcher update rejected", 60s)) << log();
    ASSERT_TRUE(installedWhileAnsweringBoxes()) << log();
    // The player learns on the card why this patcher stays as it is.
    EXPECT_TRUE(waitForLog("Automatic patcher update refused for its signature", 30s)) << log();
    EXPECT_TRUE(waitForLog("The card tells the player:", 30s)) << log();
    requestClose(unsignedRun);
    EXPECT_EQ(waitForExit(unsignedRun), 0) << output(unsignedRun);
    EXPECT_EQ(readFile(game / "QuenraPatcher"), running);

    // A signed build that is not the one pinned (swapped on the CDN after the release was signed).
    const std::string pinned = signedWithUpdateKey(newer);
    announce(pinned);
    std::string other = newer;
    other.append(4096, '\0');
    writeText(cdn / "QuenraPatcher.linux-x86_64", signedWithUpdateKey(other));
    auto swappedRun = startPatcher();
    ASSERT_TRUE(waitForLog("is not the build the signed release pins", 60s)) << log();
    ASSERT_TRUE(installedWhileAnsweringBoxes()) << log();
    requestClose(swappedRun);
    EXPECT_EQ(waitForExit(swappedRun), 0) << output(swappedRun);
    EXPECT_EQ(readFile(game / "QuenraPatcher"), running);

    // The signed, pinned build replaces the patcher and acknowledges its start.
    writeText(cdn / "QuenraPatcher.linux-x86_64", pinned);
    auto updating = startPatcher();
    EXPECT_EQ(waitForExit(updating), 0) << output(updating);
    ASSERT_TRUE(waitForLog("Successful updated startup acknowledged", 90s)) << log();
    EXPECT_EQ(readFile(game / "QuenraPatcher"), pinned);
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    runProgram("/usr/bin/pkill", {"-TERM", "-f", (game / "QuenraPatcher").string()});
}

}  // namespace
}  // namespace quenra::test

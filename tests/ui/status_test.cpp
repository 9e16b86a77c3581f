/*
 * Drives the patcher page through the fixture with progress snapshots. It checks what the status
 * card, progress bar, detail line and buttons show for each kind of run. Each snapshot goes
 * through applyStatus and then a frame, so element queries read the drawn page. Most tests build
 * their snapshots by hand. The pause and disk-space tests instead run the real download worker
 * against a file served by the fixture's HTTPS server, poll its snapshots, and read back the
 * requests the server received.
 */
#include <xxhash.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "patch/patch_run_state.h"
#include "patch/patch_workers.h"
#include "support/small_file_system.h"
#include "ui/transfer_details.h"
#include "ui/ui_fixture.h"

namespace quenra::ui {
namespace {

using test::PatcherUiFixture;

// A snapshot of a run that has a plan (not idle), with `completed` of `total` files done.
patch::ProgressSnapshot planned(std::uint64_t total, std::uint64_t completed) {
    patch::ProgressSnapshot snapshot;
    snapshot.idle = false;
    snapshot.totalFiles = total;
    snapshot.completedFiles = completed;
    return snapshot;
}

// A planned run that has failed. The message and the blocking process list default to empty, which
// selects the generic texts in the tests below.
patch::ProgressSnapshot failed(std::uint64_t total, std::uint64_t completed, std::string message = "",
                               std::vector<std::string> processes = {}) {
    auto snapshot = planned(total, completed);
    snapshot.hasFailures = true;
    snapshot.lastError = std::move(message);
    snapshot.blockingProcesses = std::move(processes);
    return snapshot;
}

class StatusTest : public PatcherUiFixture {
protected:
    // The frame after applyStatus lets the page take in the snapshot, so each check that follows
    // reads what was drawn.
    void apply(const patch::ProgressSnapshot& snapshot) {
        ui_->applyStatus(snapshot);
        frame();
    }
    // Which of the three card states the card and the dot carry.
    std::string cardState(std::string_view id) {
        // Every class found is listed, space-separated. A card that carries two states at once
        // therefore compares unequal to either single name instead of passing.
        std::string state;
        for (const char* name : {"working", "ready", "error"}) {
            if (element(id).hasClass(name)) state += state.empty() ? name : std::string(" ") + name;
        }
        return state;
    }
};

TEST_F(StatusTest, BeforeAnySnapshotThePlayButtonIsDisabled) {
    start();
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
    EXPECT_EQ(element("status_text").text(), "Initializing...");
    EXPECT_EQ(element("version-label").text(), "v1.4.8");
    EXPECT_EQ(element("chapter-title").text(), "Chapter Two");
    EXPECT_EQ(element("chapter-text").text(), "The ember gates are open.");
}

// Idle means files are being checked: the percent of 80 is ignored, the bar shows no fill and the
// label reads 0%.
TEST_F(StatusTest, IdleShowsAnIndeterminateEmptyBarWhateverThePercent) {
    start();
    auto idle = planned(4, 4);
    idle.percent = 80.0f;
    idle.idle = true;
    apply(idle);

    EXPECT_EQ(element("progress-fill").property("width"), "0%");
    EXPECT_TRUE(element("progress_bar").hasClass("indeterminate"));
    EXPECT_EQ(element("progress-percent").text(), "0%");
    EXPECT_EQ(element("status_text").text(), "Checking files...");
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
    EXPECT_FALSE(element("launch_button").hasClass("ready"));
    EXPECT_EQ(cardState("status-card"), "working");
    EXPECT_EQ(cardState("status-dot"), "working");
}

TEST_F(StatusTest, DownloadingCountsTheFileBeingWorkedOn) {
    start();
    apply(patch::ProgressSnapshot());
    // Sizes are binary multiples but are shown in decimal units: 50 << 20 is 52,428,800 bytes,
    // shown as 52.4 MB, and 20 << 20 is 20,971,520, shown as 21.0 MB. The bar width keeps 37.5%
    // while the label rounds to 38%. With 2 files done, the text counts the third, the one in
    // progress.
    auto running = planned(5, 2);
    running.bytesTotal = 50u << 20;
    running.bytesDone = 20u << 20;
    running.percent = 37.5f;
    apply(running);

    EXPECT_FALSE(element("progress_bar").hasClass("indeterminate"));
    EXPECT_EQ(element("progress-fill").property("width"), "37.5%");
    EXPECT_EQ(element("progress-percent").text(), "38%");
    EXPECT_EQ(element("status_text").text().rfind("Downloading: 3 of 5 files (", 0), 0u)
        << element("status_text").text();
    // The sizes stand once, on the line below, in the page's one unit system.
    EXPECT_EQ(element("status_text").text(), "Downloading: 3 of 5 files (37.5%)");
    EXPECT_EQ(element("transfer-details").text(), "21.0 MB of 52.4 MB");
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
    EXPECT_EQ(cardState("status-card"), "working");
}

TEST_F(StatusTest, TransferDetailsFollowTheDownloadAndVanishWhenItEnds) {
    start();
    auto running = planned(5, 2);
    // 3.4 GB left at 12.4 MB/s is about 274 s, which rounds up to 5 min.
    running.bytesTotal = 4'600'000'000;
    running.bytesDone = 1'200'000'000;
    running.bytesPerSecond = 12'400'000.0;
    apply(running);
    EXPECT_EQ(element("transfer-details").text(), "1.2 GB of 4.6 GB \u00b7 12.4 MB/s \u00b7 5 min left");
    screenshot("status_download_speed");

    auto done = planned(5, 5);
    done.bytesTotal = running.bytesTotal;
    done.bytesDone = running.bytesTotal;
    done.bytesPerSecond = running.bytesPerSecond;
    apply(done);
    EXPECT_EQ(element("transfer-details").text(), "");

    // The running snapshot first brings the line back, so the checking snapshot has to clear a
    // line that is already shown.
    apply(running);
    auto checking = running;
    checking.idle = true;
    apply(checking);
    EXPECT_EQ(element("transfer-details").text(), "") << "nothing of it while files are checked";
}

TEST_F(StatusTest, NothingToDownloadFillsTheBarAndEnablesPlay) {
    start();
    // No files planned at all means there is nothing to fetch: the bar is full and play is
    // allowed.
    apply(planned(0, 0));

    EXPECT_EQ(element("status_text").text(), "No updates needed!");
    EXPECT_EQ(element("progress-fill").property("width"), "100%");
    EXPECT_EQ(element("progress-percent").text(), "100%");
    EXPECT_FALSE(element("launch_button").hasAttribute("disabled"));
    EXPECT_TRUE(element("launch_button").hasClass("ready"));
    EXPECT_EQ(cardState("status-card"), "ready");
    EXPECT_EQ(cardState("status-dot"), "ready");

    // Back to a failure: the button is disabled again.
    apply(failed(0, 0));
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
    EXPECT_FALSE(element("launch_button").hasClass("ready"));
}

TEST_F(StatusTest, AllFilesDownloadedIsComplete) {
    start();
    auto done = planned(3, 3);
    done.percent = 100.0f;
    apply(done);
    EXPECT_EQ(element("status_text").text(), "Download complete!");
    EXPECT_FALSE(element("launch_button").hasAttribute("disabled"));
    EXPECT_EQ(cardState("status-card"), "ready");
}

TEST_F(StatusTest, FailuresNameTheirCategoryAndOfferTryAgain) {
    struct Case {
        patch::FailureKind kind;
        std::string_view shown;
    };
    const Case cases[] = {
        {patch::FailureKind::NetworkUnreachable,
         "Cannot reach the update server. Check your Internet connection and try again."},
        {patch::FailureKind::ServerRefused, "The update server refused a download. Try again later."},
        {patch::FailureKind::NotFoundOnServer,
         "A game file is missing on the update server. Try again later; if this persists, contact support."},
        {patch::FailureKind::DiskFull, "The disk is full. Free some space and try again."},
        {patch::FailureKind::FileInUse, "A game file is in use by another program. Close the game and try again."},
        {patch::FailureKind::VerificationFailed, "A downloaded file was damaged on the way. Try again."},
        {patch::FailureKind::Other, "Patching failed after several attempts. Close the game and try again."},
    };
    start();
    // One page serves every case, so each kind is also checked as a change from the kind before
    // it. The raw message stays the same while only the category text changes.
    for (const Case& c : cases) {
        auto snapshot = failed(5, 4, "Network transfer failed: Couldn't connect to server");
        snapshot.failedFiles = 1;
        snapshot.lastErrorKind = c.kind;
        apply(snapshot);
        EXPECT_EQ(element("status_text").text(), c.shown);
        // The engine's own words stay available below the card, and the log has them.
        EXPECT_EQ(element("transfer-details").text(), "Network transfer failed: Couldn't connect to server");
        EXPECT_EQ(element("retry-button").property("display"), "block");
        EXPECT_EQ(cardState("status-card"), "error");
    }
}

TEST_F(StatusTest, TryAfterAFailureAsksForANewRun) {
    start();
    auto snapshot = failed(2, 1, "Server returned HTTP 503");
    snapshot.failedFiles = 1;
    snapshot.lastErrorKind = patch::FailureKind::ServerRefused;
    apply(snapshot);
    // takeRetryRequest reports the press and clears it, so a second call after one click returns
    // false.
    EXPECT_FALSE(ui_->takeRetryRequest());
    click("retry-button");
    EXPECT_TRUE(ui_->takeRetryRequest());
    EXPECT_FALSE(ui_->takeRetryRequest()) << "asked once per press";
}

TEST_F(StatusTest, TheDetailLineIsCutToOneLineUntilClickedAndShowsMarkupLiterally) {
    start();
    // Markup and entities come first, then padding with x up to 300 bytes, well past both cut
    // lengths.
    std::string message = "<b>bold</b> & \"quoted\" ";
    while (message.size() < 300) message += 'x';
    apply(failed(5, 1, message));

    // Collapsed, the line keeps 69 bytes and adds three dots, 72 bytes in all. The first click
    // widens it to 237 bytes plus the dots, and the second click returns it to the short form.
    EXPECT_EQ(element("transfer-details").text(), message.substr(0, 69) + "...");
    EXPECT_EQ(element("transfer-details").text().rfind("<b>bold</b>", 0), 0u) << "the tag is text, not markup";
    click("transfer-details");
    EXPECT_EQ(element("transfer-details").text(), message.substr(0, 237) + "...");
    click("transfer-details");
    EXPECT_EQ(element("transfer-details").text(), message.substr(0, 69) + "...");
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
}

TEST_F(StatusTest, ADetailOfExactly72BytesIsNotCut) {
    start();
    // 69 bytes plus the three dots make 72, so a text of exactly 72 bytes already fits and is
    // shown whole.
    const std::string message(72, 'e');
    apply(failed(1, 0, message));
    EXPECT_EQ(element("transfer-details").text(), message);
}

TEST_F(StatusTest, BlockingProcessesAreJoinedAndEscaped) {
    start();
    apply(failed(5, 4, "ignored while processes block", {"kolmar", "<editor>"}));

    const std::string text = element("status_text").text();
    EXPECT_EQ(text, "Patching failed: close kolmar, <editor> and restart the patcher.");
    EXPECT_EQ(text.find("ignored"), std::string::npos);
    EXPECT_EQ(cardState("status-card"), "error");
}

TEST_F(StatusTest, FailureWithoutMessageUsesTheGenericText) {
    start();
    apply(failed(5, 2));
    EXPECT_EQ(element("status_text").text(), "Patching failed after several attempts. Close the game and try again.");
    EXPECT_EQ(cardState("status-card"), "error");
    EXPECT_EQ(cardState("status-dot"), "error");
}

}  // namespace
}  // namespace quenra::ui

namespace quenra::ui {
namespace {

TEST_F(StatusTest, CutNeverSplitsACharacter) {
    start();
    // 68 ASCII bytes, then a three-byte character across the 69-byte mark.
    std::string message(68, 'a');
    while (message.size() < 300) message += "\xE2\x82\xAC";
    // The first multi-byte character occupies bytes 68 to 70, so keeping 69 bytes would split it.
    // The cut falls back to 68 bytes before the dots.
    apply(failed(1, 0, message));
    EXPECT_EQ(element("transfer-details").text(), std::string(68, 'a') + "...");
}

TEST_F(StatusTest, OnlyAChangedSnapshotAsksForAFrame) {
    start();
    apply(planned(12, 2));
    EXPECT_FALSE(ui_->needsDraw()) << "the frame showed everything";
    // update() takes in the snapshot without drawing a frame, so needsDraw shows whether the page
    // itself changed.
    ui_->applyStatus(planned(12, 2));
    ui_->update();
    EXPECT_FALSE(ui_->needsDraw()) << "the same snapshot again changes nothing on the page";
    ui_->applyStatus(planned(12, 3));
    ui_->update();
    EXPECT_TRUE(ui_->needsDraw());
    frame();
    EXPECT_FALSE(ui_->needsDraw());
}

// The pause button with a real download behind it: the download worker on its own thread, a
// slowly served file, and presses that arrive as SDL events.
class PauseButtonTest : public StatusTest {
protected:
    // Polls the engine like the main loop until `done` holds for its snapshot (or 30 s pass).
    template <typename Condition>
    patch::ProgressSnapshot showUntil(Condition done) {
        // The snapshot is applied even when the deadline passes without the condition holding, so
        // callers check the returned snapshot themselves.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        patch::ProgressSnapshot snapshot = downloads_->snapshot();
        while (!done(snapshot) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            snapshot = downloads_->snapshot();
        }
        apply(snapshot);
        return snapshot;
    }
};

TEST_F(PauseButtonTest, PausesAndResumesTheRunningDownload) {
    start();
    ASSERT_TRUE(downloads_->initialize());
    // 1 MiB served 8192 bytes at a time, with 20 ms between pieces, takes at least 128 pauses,
    // about 2.6 s. That leaves time to pause in the middle of the file.
    const std::string bytes = test::HttpsTestServer::generatedBytes(0, 1024 * 1024);
    const patch::ManifestFile file{"data/big.pak", "manifest/data/big.pak", bytes.size(),
                                   XXH64(bytes.data(), bytes.size(), 0)};
    server_.serve("/manifest/data/big.pak",
                  test::TestResponse{.body = bytes, .dripBytes = 8192, .dripPause = std::chrono::milliseconds(20)});
    EXPECT_FALSE(element("pause-button").property("display").has_value()) << "no button before anything downloads";

    downloads_->preparePlan({file}, {});
    ASSERT_TRUE(downloads_->queueDownloadsParallel({file}));
    patch::PatchRunState state;
    // The worker is told the manifest stage is over, so it works through the queued download. The
    // jthread asks the worker to stop and joins it when the test ends.
    state.manifestStageDone.store(true);
    std::jthread worker([&](std::stop_token stop) { patch::runDownloadWorker(*downloads_, state, stop); });

    // 32 KiB is four served pieces: the download has started but is far from done.
    showUntil([](const patch::ProgressSnapshot& snapshot) { return snapshot.bytesDone >= 32 * 1024; });
    frame();
    // The bar's width when the button does not share its row, checked again after the download
    // ends.
    const int fullBarWidth = 471;
    EXPECT_EQ(element("pause-button").text(), "Pause");
    const auto button = element("pause-button").box();
    EXPECT_GT(button.width, 40);
    // A hit test at the button's centre confirms that it is on top and reachable, not only laid
    // out.
    EXPECT_EQ(ui_->elementIdAt(button.x + button.width / 2, button.y + button.height / 2), "pause-button");
    EXPECT_LT(element("progress_bar").box().width, fullBarWidth) << "the bar makes room for the button";
    EXPECT_LE(element("progress_bar").box().x + element("progress_bar").box().width, element("pause-button").box().x);

    click("pause-button");
    EXPECT_TRUE(downloads_->paused());
    EXPECT_EQ(element("status_text").text(), "Download paused");
    EXPECT_EQ(element("pause-button").text(), "Resume");
    EXPECT_TRUE(element("pause-button").hasClass("paused"));
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
    // The byte count at the pause is expected not to grow over half a second of waiting.
    const std::uint64_t kept = downloads_->snapshot().bytesDone;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(showUntil([](const patch::ProgressSnapshot&) { return true; }).bytesDone, kept);
    EXPECT_EQ(element("transfer-details").text().find("/s"), std::string::npos) << "no speed while paused";
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
    screenshot("status_download_paused");

    // The file is now served at full speed, so the resumed transfer ends quickly.
    server_.serve("/manifest/data/big.pak", test::TestResponse{.body = bytes});
    click("pause-button");
    EXPECT_FALSE(downloads_->paused());
    EXPECT_EQ(element("pause-button").text(), "Pause");
    EXPECT_FALSE(element("pause-button").hasClass("paused"));

    const auto done = showUntil([](const patch::ProgressSnapshot& snapshot) { return snapshot.complete(); });
    ASSERT_TRUE(done.complete()) << done.lastError;
    frame();
    EXPECT_NE(ui_->elementIdAt(button.x + button.width / 2, button.y + button.height / 2), "pause-button")
        << "the button goes with the download";
    EXPECT_EQ(element("progress_bar").box().width, fullBarWidth);
    EXPECT_FALSE(element("launch_button").hasAttribute("disabled"));
    EXPECT_EQ(test::readText(install_ / "data" / "big.pak"), bytes);
    const auto requests = server_.requestsFor("/manifest/data/big.pak");
    // The first request was cut off by the pause. The second asks only for the bytes from the kept
    // count on, so nothing already fetched is downloaded again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range").value_or(""), fmt::format("bytes={}-", kept));
}

// A game folder on a file system too small for the update (made for the test): the card names
// the shortfall and where, offers "Try again", and the press starts the download once it fits.
TEST_F(PauseButtonTest, ShortDiskNamesTheShortfallAndTryAgainStartsTheDownload) {
    // A 1 MiB file system cannot hold the 2,000,000-byte file. If one cannot be mounted, the test
    // is skipped.
    test::SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    // canonical gives the path the card is expected to name in the shortfall text.
    const std::filesystem::path mount = std::filesystem::canonical(disk.folder());
    install_ = mount / "install";
    temp_ = mount / "temp";
    std::filesystem::create_directories(install_);
    std::filesystem::create_directories(temp_);
    start();
    ASSERT_TRUE(downloads_->initialize());
    const std::string bytes = test::HttpsTestServer::generatedBytes(0, 2'000'000);
    const patch::ManifestFile file{"data/big.pak", "manifest/data/big.pak", bytes.size(),
                                   XXH64(bytes.data(), bytes.size(), 0)};
    server_.serve("/manifest/data/big.pak", test::TestResponse{.body = bytes});
    downloads_->preparePlan({file}, {});
    ASSERT_TRUE(downloads_->queueDownloadsParallel({file}));
    patch::PatchRunState state;
    state.manifestStageDone.store(true);
    std::jthread worker([&](std::stop_token stop) { patch::runDownloadWorker(*downloads_, state, stop); });

    const auto short_ = showUntil([](const patch::ProgressSnapshot& s) { return s.diskSpaceMoreNeeded > 0; });
    ASSERT_GT(short_.diskSpaceMoreNeeded, 0u);
    frame();
    EXPECT_EQ(element("status_text").text(),
              "Not enough disk space: " + formatByteSize(short_.diskSpaceMoreNeeded) + " more needed on " + mount.string());
    EXPECT_EQ(element("retry-button").text(), "Try again");
    EXPECT_TRUE(element("launch_button").hasAttribute("disabled"));
    EXPECT_EQ(cardState("status-card"), "error");
    // The shortfall is found before any request reaches the server.
    EXPECT_EQ(server_.requestCount("/manifest/data/big.pak"), 0u);
    screenshot("status_disk_space_short");

    // Growing the disk to 16 MiB before the press makes room, so the new run downloads the whole
    // file.
    ASSERT_TRUE(disk.resize(16 << 20));
    click("retry-button");
    const auto done = showUntil([](const patch::ProgressSnapshot& s) { return s.complete(); });
    ASSERT_TRUE(done.complete()) << done.lastError;
    frame();
    const auto retry = element("retry-button").box();
    // With the run complete, the retry button no longer covers its old place.
    EXPECT_NE(ui_->elementIdAt(retry.x + retry.width / 2, retry.y + retry.height / 2), "retry-button");
    EXPECT_EQ(test::readText(install_ / "data" / "big.pak"), bytes);
}

}  // namespace
}  // namespace quenra::ui

namespace quenra::ui {
namespace {

TEST_F(StatusTest, AVerificationIsQueuedDuringADownloadThenCountsAndIsNamedWhenItEnds) {
    start();
    auto running = planned(5, 2);
    running.bytesTotal = 50u << 20;
    running.bytesDone = 20u << 20;
    apply(running);
    // Asked for during a download, the verification is only queued, and the card says so with the
    // next snapshot.
    ui_->requestVerification();
    apply(running);
    EXPECT_NE(element("status_text").text().find("Verification will start when the download ends"), std::string::npos)
        << element("status_text").text();

    // A snapshot with checking counts and no plan shows the verification's progress.
    patch::ProgressSnapshot checking;
    checking.checkingTotal = 10;
    checking.checkedFiles = 3;
    apply(checking);
    EXPECT_EQ(element("status_text").text(), "Checking files: 3 of 10");

    // After a verification, nothing left to fetch reads as its completion, not as no updates
    // needed.
    apply(planned(0, 0));
    EXPECT_EQ(element("status_text").text(), "Verification complete!");
}

TEST_F(StatusTest, AfterARestartTheCardCountsTheWholeRelease) {
    start();
    // 186 MB of a 314 MB release were in place; this run fetches the other 128 MB.
    auto running = planned(100, 40);
    // 186 MB already in place plus 4 MB from this run gives 190 MB of 314 MB, or 60.5%, labelled
    // 61%. The card does not show the snapshot's own 3.125% of this run, and the file count names
    // the 41st file as the one in progress.
    running.releaseBytes = 314'000'000;
    running.bytesTotal = 128'000'000;
    running.bytesDone = 4'000'000;
    running.percent = 3.125f;
    apply(running);
    EXPECT_EQ(element("transfer-details").text(), "190 MB of 314 MB");
    EXPECT_EQ(element("progress-percent").text(), "61%");
    EXPECT_EQ(element("status_text").text(), "Downloading: 41 of 100 files (60.5%)");
}

// A patcher update refused for its signature is told on the card once the game files are ready,
// as a warning, whichever of the two reasons it was.
TEST_F(StatusTest, AnUpdateRefusedForItsSignatureIsToldOnTheCard) {
    start();
    ui_->showUpdateRefusal("update_refused_signature");
    // While files are still downloading, the refusal stays off the card.
    apply(planned(3, 1));
    EXPECT_EQ(element("status_text").text().find("Patcher update refused"), std::string::npos);
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"update_refused_signature", "its signature is not trusted"},
        {"update_refused_signature_unchecked", "its signature could not be checked"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.key);
        ui_->showUpdateRefusal(item.key);
        auto done = planned(3, 3);
        done.percent = 100.0f;
        apply(done);
        EXPECT_NE(element("status_text").text().find(item.text), std::string::npos) << element("status_text").text();
        // After completion the card carries the warning class while play stays enabled.
        EXPECT_TRUE(element("status-card").hasClass("warning"));
        EXPECT_FALSE(element("launch_button").hasAttribute("disabled"));
    }
}

}  // namespace
}  // namespace quenra::ui

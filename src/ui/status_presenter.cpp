// The status card: progress bar, pause button, percentage, status line, card colour state and the
// play button, all derived from one progress snapshot per frame.
#include <fmt/format.h>

#include "diag/log.h"
#include "patch/download_manager.h"
#include "remote/config_store.h"
#include "ui/document/page_document.h"
#include "ui/localization.h"
#include "ui/patcher_ui.h"
#include "ui/transfer_details.h"
#include "util/text.h"

namespace quenra::ui {
namespace {

// The technical detail under a failure: one line until the player clicks it, then a few.
constexpr std::size_t kMaxErrorBytes = 240;
// Both limits include the three-byte "..." ending.
constexpr std::size_t kCollapsedErrorBytes = 72;

std::string joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

// The first `limit` bytes of `text`, moved back to the start of a character when the cut would
// split a UTF-8 sequence (the page must never receive a broken character).
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    // For example, with limit 5 and é at bytes 4 and 5, text[5] is a continuation byte, so the cut
    // moves back to 4. Indexing text[limit] stays in range because the text is longer than the
    // limit.
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Ready means no failure, not checking, and every planned file done; 0 of 0 counts as ready.
bool isReady(const patch::ProgressSnapshot& snapshot) {
    return !snapshot.hasFailures && !snapshot.idle && snapshot.completedFiles == snapshot.totalFiles;
}

// The progress bar's width while the pause button stands beside it (the style sheet's width
// otherwise).
constexpr std::string_view kBarWidthBesideButton = "339px";

}  // namespace

std::string escapeStatusText(std::string_view text) { return util::escapeMarkup(text); }

// Checked in order: checking, success paths, disk shortfall, blocking programs, then the failure
// kind. The result is markup, and snapshot text is escaped before insertion. The downloading line
// names the file in progress, so 3 done of 10 reads as file 4 of 10.
std::string statusText(const patch::ProgressSnapshot& snapshot) {
    if (snapshot.idle) {
        if (snapshot.checkingTotal == 0) return localize("checking_files");
        // The checked count is capped at the total.
        return localizeFormatted("checking_progress", std::min(snapshot.checkedFiles, snapshot.checkingTotal),
                                 snapshot.checkingTotal);
    }
    if (!snapshot.hasFailures) {
        if (snapshot.totalFiles == 0) return localize("no_updates");
        if (snapshot.completedFiles == snapshot.totalFiles) return localize("download_complete");
        if (snapshot.paused) return localize("download_paused");
        // The amounts stand on the line below, in the one unit system of the page.
        return localizeFormatted("downloading_files", snapshot.completedFiles + 1, snapshot.totalFiles,
                                 formatDecimal(shownProgress(snapshot).percent, 1));
    }
    if (snapshot.diskSpaceMoreNeeded > 0) {
        return localizeFormatted("disk_space_short", formatByteSize(snapshot.diskSpaceMoreNeeded),
                                 escapeStatusText(snapshot.diskSpaceWhere));
    }
    if (!snapshot.blockingProcesses.empty()) {
        return localizeFormatted("download_error_blocked", escapeStatusText(joinNames(snapshot.blockingProcesses)));
    }
    return escapeStatusText(localize(failureKey(snapshot.lastErrorKind)));
}

std::string_view failureKey(patch::FailureKind kind) {
    // Other, and any value not listed here, falls back to "download_error".
    switch (kind) {
        case patch::FailureKind::NetworkUnreachable:
            return "failure_network";
        case patch::FailureKind::ServerRefused:
            return "failure_server_refused";
        case patch::FailureKind::NotFoundOnServer:
            return "failure_not_found";
        case patch::FailureKind::DiskFull:
            return "failure_disk_full";
        case patch::FailureKind::FileInUse:
            return "failure_file_in_use";
        case patch::FailureKind::VerificationFailed:
            return "failure_verification";
        case patch::FailureKind::Other:
            break;
    }
    return "download_error";
}

std::string failureDetailText(const patch::ProgressSnapshot& snapshot, bool expanded) {
    // Empty for a disk shortfall, because statusText already explains it. For example, a 300-byte
    // error collapsed shows at most 69 bytes plus "...".
    if (!snapshot.hasFailures || snapshot.lastError.empty() || snapshot.diskSpaceMoreNeeded > 0) return {};
    const std::size_t limit = expanded ? kMaxErrorBytes : kCollapsedErrorBytes;
    if (snapshot.lastError.size() <= limit) return snapshot.lastError;
    return std::string(utf8Prefix(snapshot.lastError, limit - 3)) + "...";
}

std::string_view releaseRefusalKey(remote::ReleaseRefusal refusal, bool withoutInstalledRelease) {
    // Each refusal has two keys, and the "_no_cache" one is used when no release is installed.
    // UnsignedOrAltered, and any value not listed, gets the unsigned keys.
    switch (refusal) {
        case remote::ReleaseRefusal::OtherChannel:
            return withoutInstalledRelease ? "release_refused_channel_no_cache" : "release_refused_channel";
        case remote::ReleaseRefusal::Rollback:
            return withoutInstalledRelease ? "release_refused_rollback_no_cache" : "release_refused_rollback";
        case remote::ReleaseRefusal::Expired:
            return withoutInstalledRelease ? "release_refused_expired_no_cache" : "release_refused_expired";
        case remote::ReleaseRefusal::UnsignedOrAltered:
            break;
    }
    return withoutInstalledRelease ? "release_refused_unsigned_no_cache" : "release_refused_unsigned";
}

// Priority: an offline installation, then a refused update, then a refusal recorded by a cached
// configuration, otherwise empty.
std::string PatcherUi::releaseNotice(const patch::ProgressSnapshot& snapshot) const {
    if (!snapshot.offlineRelease.empty()) {
        return localizeFormatted("offline_installed", escapeStatusText(snapshot.offlineRelease));
    }
    if (!updateRefusalKey_.empty()) return escapeStatusText(localize(updateRefusalKey_));
    if (!configuration_ || !configuration_->usedCachedConfiguration() || !configuration_->refusedRelease()) return {};
    return escapeStatusText(localize(releaseRefusalKey(*configuration_->refusedRelease(), false)));
}

// With every part set, the whole card is drawn.
void PatcherUi::applyStatus(const patch::ProgressSnapshot& snapshot) { applyStatus(snapshot, StatusParts{}); }

void PatcherUi::applyStatus(const patch::ProgressSnapshot& snapshot, StatusParts parts) {
    if (!page_ || !page_->loaded()) return;
    // The address check avoids copying when the caller passes the stored snapshot itself.
    if (!shownSnapshot_ || &*shownSnapshot_ != &snapshot) shownSnapshot_ = snapshot;
    if (parts.bar) {
        auto bar = page_->elementById("progress_bar");
        auto fill = page_->elementById("progress-fill");
        auto percentText = page_->elementById("progress-percent");
        // While checking, the bar is indeterminate at 0%.
        if (snapshot.idle) {
            if (fill) fill.setProperty("width", "0%");
            if (bar) bar.addClass("indeterminate");
            if (percentText) percentText.setInnerMarkup("0%");
        } else {
            if (bar) bar.removeClass("indeterminate");
            // With no planned files, the bar shows 100%. The fill gets the raw float, and the text
            // is rounded to a whole percent.
            const float percent = snapshot.totalFiles != 0 ? shownProgress(snapshot).percent : 100.0f;
            if (fill) fill.setProperty("width", fmt::format("{}%", percent));
            if (percentText) percentText.setInnerMarkup(fmt::format("{:.0f}%", percent));
        }
        if (!snapshot.idle && !snapshot.hasFailures && snapshot.totalFiles == 0 && fill) {
            fill.setProperty("width", "100%");
        }
    }

    const bool ready = isReady(snapshot);
    // A notice is shown only when ready. It is logged once per PatcherUi, because nothing here
    // resets the flag.
    const std::string notice = ready ? releaseNotice(snapshot) : std::string();
    if (!notice.empty() && !releaseNoticeLogged_) {
        releaseNoticeLogged_ = true;
        diag::logWarn("The card tells the player: {}", notice);
    }
    // A verification the player asked for: queued while files download, running from the moment
    // the new check begins (the plan is gone), and named when it ends.
    if (verificationState_ == VerificationState::Queued && snapshot.idle) {
        verificationState_ = VerificationState::Running;
    }
    if (parts.text) {
        if (auto status = page_->elementById("status_text")) {
            // A notice replaces the status line. "Queued" is appended only while downloads run,
            // and completion is reported once ready with no notice.
            std::string text = notice.empty() ? statusText(snapshot) : notice;
            if (verificationState_ == VerificationState::Queued && downloadsRunning(snapshot)) {
                text += "<br>" + escapeStatusText(localize("verification_queued"));
            } else if (verificationState_ == VerificationState::Running && ready && notice.empty()) {
                text = escapeStatusText(localize("verification_complete"));
            }
            status.setInnerMarkup(text);
        }
        if (auto details = page_->elementById("transfer-details")) {
            const std::string failure = failureDetailText(snapshot, failureDetailsExpanded_);
            // A failure detail takes the place of the transfer details, and the class marks which
            // one is shown.
            details.setInnerMarkup(escapeStatusText(failure.empty() ? transferDetailsText(snapshot) : failure));
            details.setClass("failure-detail", !failure.empty());
        }
    }
    // The buttons and colour classes change only with the state part.
    if (!parts.state) return;

    showPauseButton(snapshot);
    if (auto button = page_->elementById("launch_button")) {
        if (ready) {
            button.removeAttribute("disabled");
            button.addClass("ready");
        } else {
            button.setAttribute("disabled", "");
            button.removeClass("ready");
        }
    }
    // For example, while checking, only "working" is set. Ready with a notice sets "warning"
    // instead of "ready".
    for (const char* id : {"status-card", "status-dot"}) {
        if (auto element = page_->elementById(id)) {
            element.setClass("working", !ready && !snapshot.hasFailures);
            element.setClass("ready", ready && notice.empty());
            element.setClass("warning", ready && !notice.empty());
            element.setClass("error", snapshot.hasFailures);
        }
    }
}

// A paused download still counts as running, so the pause button stays to resume it.
bool downloadsRunning(const patch::ProgressSnapshot& snapshot) {
    return !snapshot.idle && !snapshot.hasFailures && snapshot.totalFiles > 0 &&
           snapshot.completedFiles < snapshot.totalFiles;
}

void PatcherUi::showPauseButton(const patch::ProgressSnapshot& snapshot) {
    auto button = page_->elementById("pause-button");
    auto retry = page_->elementById("retry-button");
    auto bar = page_->elementById("progress_bar");
    const bool running = downloadsRunning(snapshot);
    // "Try again": after the disk lacked room, to reach the update server again while offline, and
    // after a failure once nothing runs any more.
    const bool settledFailure = snapshot.hasFailures && !snapshot.idle && snapshot.queuedJobs == 0 &&
                                snapshot.completedFiles + snapshot.failedFiles >= snapshot.totalFiles;
    const bool diskShort = snapshot.diskSpaceMoreNeeded > 0 || !snapshot.offlineRelease.empty() || settledFailure;
    if (button) {
        if (running) {
            button.setProperty("display", "block");
            button.setText(localize(snapshot.paused ? "resume_download" : "pause_download"));
            button.setClass("paused", snapshot.paused);
        } else {
            button.removeProperty("display");
        }
    }
    if (retry) {
        if (diskShort) {
            retry.setProperty("display", "block");
            retry.setText(localize("try_again"));
        } else {
            retry.removeProperty("display");
        }
    }
    if (bar) {
        // The bar narrows only when a button element exists to stand beside it.
        if ((running && button) || (diskShort && retry)) {
            bar.setProperty("width", kBarWidthBesideButton);
        } else {
            bar.removeProperty("width");
        }
    }
}

// One-shot: returns the request and clears it.
bool PatcherUi::takeRetryRequest() { return std::exchange(retryRequested_, false); }

void PatcherUi::checkDiskSpaceAgain() {
    // Acts only while the engine reports a disk shortfall, then redraws the whole card.
    if (!patchEngine_ || patchEngine_->snapshot().diskSpaceMoreNeeded == 0) return;
    patchEngine_->checkDiskSpaceAgain();
    applyStatus(patchEngine_->snapshot());
}

void PatcherUi::togglePause() {
    if (!patchEngine_) return;
    const patch::ProgressSnapshot before = patchEngine_->snapshot();
    // Pausing applies only while downloads run; otherwise the press is ignored.
    if (!downloadsRunning(before)) return;
    patchEngine_->setPaused(!before.paused);
    // The button and the status answer the press at once, not at the next progress report.
    applyStatus(patchEngine_->snapshot());
}

}  // namespace quenra::ui

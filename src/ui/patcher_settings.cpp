/*
 * Loads and stores the patcher's own settings as a JSON object. readDocument serves both
 * directions: it sorts the file into missing, unusable (with a reason) or read. The reader takes
 * each known key on its own, keeping the default and logging a warning for a value out of range.
 * The writer starts from a usable existing object so that unknown keys survive, then writes a
 * staged copy beside the file and swaps it in with platform::atomicReplace.
 */
#include "ui/patcher_settings.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diag/log.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::ui {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFormatKey = "format";
constexpr const char* kDownloadLimitKey = "download_limit";
constexpr const char* kUiScaleKey = "ui_scale";
constexpr int kSmallestUiScale = 100;
constexpr int kLargestUiScale = 200;
// Far above any line a player has; a larger figure is a damaged file, not a wish.
constexpr std::uint64_t kLargestDownloadLimit = 1'000'000'000'000;
// A settings file is a few dozen bytes; anything this large is not one.
constexpr std::uintmax_t kLargestFileBytes = 65'536;

// Missing is kept apart from Unusable so that a first run, with no file yet, logs nothing.
enum class ReadOutcome { Missing, Unusable, Read };

// The file's JSON object, or why there is none.
ReadOutcome readDocument(const fs::path& file, nlohmann::json& document, std::string& reason) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // Tested before the error code, so a missing file counts as missing rather than unusable.
    if (status.type() == fs::file_type::not_found) return ReadOutcome::Missing;
    if (error || !fs::is_regular_file(status)) {
        reason = "not a regular file";
        return ReadOutcome::Unusable;
    }
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > kLargestFileBytes) {
        reason = error ? error.message() : fmt::format("{} bytes is too large", size);
        return ReadOutcome::Unusable;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A stream that failed to open or to read is refused; stopping at the end of the file is
    // normal.
    if (!in.good() && !in.eof()) {
        reason = "it cannot be read";
        return ReadOutcome::Unusable;
    }
    // With exceptions off, invalid JSON gives a discarded value instead of throwing.
    document = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (document.is_discarded()) {
        reason = "not valid JSON";
        return ReadOutcome::Unusable;
    }
    if (!document.is_object()) {
        reason = "not a JSON object";
        return ReadOutcome::Unusable;
    }
    return ReadOutcome::Read;
}

}  // namespace

// An empty path makes writePatcherSettings fail with its no-folder reason.
fs::path patcherSettingsPath(const std::optional<fs::path>& configBase) {
    if (!configBase || configBase->empty()) return {};
    return *configBase / "QuenraPatcher" / "settings.json";
}

PatcherSettings readPatcherSettings(const fs::path& file) {
    PatcherSettings settings;
    nlohmann::json document;
    std::string reason;
    const ReadOutcome outcome = readDocument(file, document, reason);
    if (outcome == ReadOutcome::Missing) return settings;
    if (outcome == ReadOutcome::Unusable) {
        diag::logWarn("Patcher settings file '{}' is unusable ({}); using the defaults", util::pathText(file), reason);
        return settings;
    }
    if (const auto limit = document.find(kDownloadLimitKey); limit != document.end()) {
        // Only a non-negative integer up to the cap passes. A value such as -5, 1.5 or a string is
        // refused, and the limit stays 0 (no limit).
        if (limit->is_number_unsigned() && limit->get<std::uint64_t>() <= kLargestDownloadLimit) {
            settings.downloadLimit = limit->get<std::uint64_t>();
        } else {
            diag::logWarn("Patcher settings file '{}' holds an unusable download limit ({}); no limit applies",
                          util::pathText(file), limit->dump());
        }
    }
    if (const auto scale = document.find(kUiScaleKey); scale != document.end()) {
        // 0 means the desktop's scale; otherwise the value must lie between 100 and 200. Example:
        // 150 passes, while 50 and 250 are refused and leave 0. A refused scale does not undo an
        // accepted limit.
        const bool usable = scale->is_number_unsigned() &&
                            (scale->get<std::uint64_t>() == 0 || (scale->get<std::uint64_t>() >= kSmallestUiScale &&
                                                                  scale->get<std::uint64_t>() <= kLargestUiScale));
        if (usable) {
            settings.uiScalePercent = static_cast<int>(scale->get<std::uint64_t>());
        } else {
            diag::logWarn("Patcher settings file '{}' holds an unusable UI scale ({}); the desktop's scale applies",
                          util::pathText(file), scale->dump());
        }
    }
    return settings;
}

bool writePatcherSettings(const fs::path& file, const PatcherSettings& settings, std::string* error) {
    auto fail = [&](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (file.empty()) return fail("no folder for the patcher's settings");

    nlohmann::json document = nlohmann::json::object();
    nlohmann::json existing;
    std::string ignored;
    // An unusable existing file is replaced by a fresh object, so none of its contents, unknown
    // keys included, are kept.
    if (readDocument(file, existing, ignored) == ReadOutcome::Read) document = std::move(existing);
    const auto format = document.find(kFormatKey);
    // A format number above this version's is left alone so that the newer patcher still
    // recognises its file. A missing, older or non-integer one becomes kPatcherSettingsFormat.
    const bool newerFormat = format != document.end() && format->is_number_integer() &&
                             format->get<std::int64_t>() > kPatcherSettingsFormat;
    if (!newerFormat) document[kFormatKey] = kPatcherSettingsFormat;
    document[kDownloadLimitKey] = settings.downloadLimit;
    document[kUiScaleKey] = settings.uiScalePercent;

    std::error_code created;
    fs::create_directories(file.parent_path(), created);
    // A folder that already exists is not an error.
    if (created) return fail(fmt::format("cannot create the folder: {}", created.message()));

    // The staged copy sits in the same folder under the file name plus .new, for example
    // settings.json.new.
    fs::path staged = file;
    staged += ".new";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out << document.dump(2) << '\n';
        out.flush();
        // A failed write removes the staged copy and leaves the real file unchanged.
        if (!out) {
            std::error_code removeError;
            fs::remove(staged, removeError);
            return fail("cannot write the new contents");
        }
    }
    std::string replaceError;
    if (!platform::atomicReplace(staged, file, &replaceError)) {
        std::error_code removeError;
        fs::remove(staged, removeError);
        // A generic reason is used when the platform call gave none.
        return fail(replaceError.empty() ? std::string("cannot replace the file") : replaceError);
    }
    return true;
}

}  // namespace quenra::ui

#include "render/renderer_memory.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "diag/log.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::render {
namespace fs = std::filesystem;

namespace {

constexpr int kFormat = 1;
// The record is a few hundred bytes; anything this large is not one.
constexpr std::uintmax_t kLargestFileBytes = 65'536;

nlohmann::json readDocument(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return {};
    const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(file, error) : 0;
    if (error || !fs::is_regular_file(status) || size > kLargestFileBytes) {
        diag::logWarn("Renderer record '{}' is unusable; every renderer gets a try", util::pathText(file));
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    nlohmann::json document = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        diag::logWarn("Renderer record '{}' is not a JSON object; every renderer gets a try", util::pathText(file));
        return {};
    }
    return document;
}

}  // namespace

RendererMemory::RendererMemory(fs::path file, std::string system, std::int64_t nowSeconds)
    : file_(std::move(file)), system_(std::move(system)), now_(nowSeconds) {
    if (file_.empty()) return;
    const nlohmann::json document = readDocument(file_);
    // Another system's failures (a new patcher, system or adapter) say nothing about this one.
    const auto recordedSystem = document.find("system");
    if (recordedSystem == document.end() || !recordedSystem->is_string() ||
        recordedSystem->get<std::string>() != system_) {
        return;
    }
    const auto failed = document.find("failed");
    if (failed == document.end() || !failed->is_object()) return;
    for (const auto& [name, when] : failed->items()) {
        if (when.is_number_integer()) failedAt_[name] = when.get<std::int64_t>();
    }
}

std::vector<std::string> RendererMemory::worthTrying(const std::vector<std::string>& preferred) const {
    std::vector<std::string> names;
    for (std::size_t index = 0; index < preferred.size(); ++index) {
        const auto failed = failedAt_.find(preferred[index]);
        // A time in the future is a clock set back: the failure's age is unknown, so it gets a try.
        const bool recent = failed != failedAt_.end() && failed->second <= now_ &&
                            now_ - failed->second < kRendererRetrySeconds;
        if (!recent || index + 1 == preferred.size()) names.push_back(preferred[index]);
    }
    return names;
}

void RendererMemory::recordFailure(const std::string& renderer) {
    failedAt_[renderer] = now_;
    changed_ = true;
}

void RendererMemory::recordSuccess(const std::string& renderer) {
    if (failedAt_.erase(renderer) > 0) changed_ = true;
}

bool RendererMemory::save(std::string* error) {
    if (!changed_ || file_.empty()) return true;
    nlohmann::json failed = nlohmann::json::object();
    for (const auto& [name, when] : failedAt_) failed[name] = when;
    const nlohmann::json document{{"format", kFormat}, {"system", system_}, {"failed", failed}};
    // An elevated copy writes as the player it acts for, as it does every file of theirs.
    if (!platform::replaceFileContents(file_, document.dump(), platform::invokingUser().has_value(), error)) {
        return false;
    }
    changed_ = false;
    return true;
}

}  // namespace quenra::render

#include "remote/release_trust.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diag/log.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::remote {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSerialFileBytes = 64;

std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

ReleaseTrust::ReleaseTrust(std::vector<ReleaseKey> keys, fs::path serialFile, Clock now)
    : keys_(std::move(keys)), serialFile_(std::move(serialFile)), now_(now ? std::move(now) : Clock(systemNow)) {}

std::optional<std::vector<ReleaseKey>> ReleaseTrust::parseKeyList(std::string_view text) {
    std::vector<ReleaseKey> keys;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = text.find_first_not_of(",; \t\r\n", position);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(text.find_first_of(",; \t\r\n", start), text.size());
        const auto key = parseReleaseKeyHex(text.substr(start, end - start));
        if (!key) return std::nullopt;
        keys.push_back(*key);
        position = end;
    }
    if (keys.size() > 2) return std::nullopt;
    return keys;
}

bool ReleaseTrust::verifySignature(std::string_view message, std::string_view signatureText,
                                   std::string& reason) const {
    std::string error;
    const std::optional<DetachedSignature> signature = parseDetachedSignature(signatureText, error);
    if (!signature) {
        reason = fmt::format("bad signature ({})", error);
        return false;
    }
    const auto key = std::find_if(keys_.begin(), keys_.end(),
                                  [&](const ReleaseKey& candidate) { return keyNumberOf(candidate) == signature->keyNumber; });
    if (key == keys_.end()) {
        reason = fmt::format("unknown key {}", hexText(signature->keyNumber.data(), signature->keyNumber.size()));
        return false;
    }
    if (!platform::verifyEd25519Signature(bytesOf(message), signature->signature, *key)) {
        reason = "bad signature (it does not match the configuration's bytes)";
        return false;
    }
    return true;
}

std::optional<ReleaseInfo> ReleaseTrust::checkRelease(const nlohmann::json& document, std::string& reason) const {
    std::string error;
    std::optional<ReleaseInfo> info = readReleaseInfo(document, error);
    if (!info) {
        reason = fmt::format("unsigned release data ({})", error);
        return std::nullopt;
    }
    const std::uint64_t highest = highestAcceptedSerial();
    if (info->serial < highest) {
        reason = fmt::format("rollback from serial {} to {}", highest, info->serial);
        return std::nullopt;
    }
    if (info->expiresAt && *info->expiresAt + kClockAllowanceSeconds < now_()) {
        reason = fmt::format("expired at {}", formatUtcTimestamp(*info->expiresAt));
        return std::nullopt;
    }
    return info;
}

std::uint64_t ReleaseTrust::highestAcceptedSerial() const {
    std::error_code code;
    if (!fs::exists(fs::symlink_status(serialFile_, code))) return 0;
    std::ifstream in(serialFile_, std::ios::binary);
    std::string text(kMaxSerialFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::uint64_t serial = 0;
    const auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), serial);
    if (!in.is_open() || in.bad() || text.empty() || result != std::errc() || end != text.data() + text.size()) {
        diag::logWarn("The record of the highest accepted release serial ({}) is unreadable or corrupted; "
                      "treating it as serial 0",
                      util::pathText(serialFile_));
        return 0;
    }
    return serial;
}

void ReleaseTrust::recordAcceptedSerial(std::uint64_t serial) const {
    if (serial <= highestAcceptedSerial()) return;
    fs::path temporary = serialFile_;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << serial << '\n';
        if (!out.flush()) {
            diag::logWarn("Unable to write the release serial record {}", util::pathText(temporary));
            return;
        }
    }
    std::string error;
    if (!platform::atomicReplace(temporary, serialFile_, &error)) {
        diag::logWarn("Unable to commit the release serial record {}: {}", util::pathText(serialFile_), error);
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
}

}  // namespace quenra::remote

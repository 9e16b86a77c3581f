#include "release_signing.h"

#include <fmt/format.h>

#include <system_error>

#include "cdn_files.h"
#include "cdn_layout.h"
#include "release_history.h"
#include "remote/release_info.h"
#include "remote/release_signature.h"
#include "signing_keys.h"
#include "update/signature_trailer.h"

namespace quenra::cdn {
namespace fs = std::filesystem;

std::uint64_t liveReleaseSerial(const fs::path& cdnRoot) {
    std::string ignored;
    const std::optional<nlohmann::ordered_json> config = readJsonObject(cdnRoot / layout::kConfigName, ignored);
    if (!config) return 0;
    const auto release = config->find(remote::kReleaseKey);
    if (release == config->end() || !release->is_object()) return 0;
    const auto serial = release->find("serial");
    return serial != release->end() && serial->is_number_unsigned() ? serial->get<std::uint64_t>() : 0;
}

bool liveReleaseIsSigned(const fs::path& cdnRoot) {
    std::error_code code;
    return fs::exists(fs::symlink_status(cdnRoot / kSignatureName, code));
}

bool checkSigningContinues(const fs::path& cdnRoot, const ReleaseSigning& signing, std::string& error) {
    if (signing.enabled() || !liveReleaseIsSigned(cdnRoot)) return true;
    error = fmt::format(
        "the live release is signed ({} exists): pass --sign-key, or remove {} first to stop signing releases",
        kSignatureName, kSignatureName);
    return false;
}

std::optional<SignedConfiguration> signConfiguration(nlohmann::ordered_json config, std::uint64_t manifestSize,
                                                     const std::string& manifestSha256, std::uint64_t previousSerial,
                                                     const ReleaseSigning& signing, std::string& error) {
    const std::optional<std::vector<unsigned char>> privateKey = readPrivateKeyFile(signing.keyFile, error);
    if (!privateKey) return std::nullopt;
    const std::optional<update::Ed25519PublicKey> publicKey = update::publicKeyOf(*privateKey);
    if (!publicKey) {
        error = fmt::format("'{}' is not a usable Ed25519 private key", signing.keyFile.string());
        return std::nullopt;
    }
    const std::uint64_t serial = signing.serial.value_or(previousSerial + 1);
    if (serial <= previousSerial) {
        error = fmt::format("the serial {} is not higher than the live release's {}; patchers would refuse it",
                            serial, previousSerial);
        return std::nullopt;
    }
    nlohmann::ordered_json release{{"serial", serial}};
    if (signing.expiresInDays) {
        release["expires"] = remote::formatUtcTimestamp(secondsNow() + std::int64_t{*signing.expiresInDays} * 86400);
    }
    release["manifest"] = nlohmann::ordered_json{{"size", manifestSize}, {"sha256", manifestSha256}};
    config[remote::kReleaseKey] = std::move(release);

    SignedConfiguration result;
    result.serial = serial;
    try {
        result.configText = config.dump(2) + "\n";
    } catch (const nlohmann::json::exception& exception) {
        error = fmt::format("the configuration cannot be written: {}", exception.what());
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(result.configText.data());
    const auto signature = update::signEd25519({bytes, result.configText.size()}, *privateKey, &error);
    if (!signature) return std::nullopt;
    remote::ReleaseKey key{};
    std::copy(publicKey->begin(), publicKey->end(), key.begin());
    remote::DetachedSignature detached{remote::keyNumberOf(key), *signature};
    result.signatureText = remote::formatDetachedSignature(
        detached, fmt::format("quenra release {} signed with key {}", serial, update::publicKeyHex(*publicKey)));
    return result;
}

}  // namespace quenra::cdn

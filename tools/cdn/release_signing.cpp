/*
 * Builds and checks the signed "release" object of a CDN folder's config.json. signConfiguration
 * reads the private key and derives its public key. It compares that key and the requested channel
 * with the folder's recorded signer, picks a serial above the previous one and writes the manifest
 * and patcher pins into the configuration. It then serializes the configuration and signs those
 * exact bytes. checkPresignedConfiguration takes a configuration signed when its release was
 * staged and checks it again against the folder as it is now. Both paths compare patcher pins made
 * by patcherFilesIn and pinsOf. recordSigningIdentity writes the record that recordedSigner reads
 * back on the next signing.
 */
#include "release_signing.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include "cdn_files.h"
#include "cdn_layout.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "release_history.h"
#include "remote/release_info.h"
#include "remote/release_signature.h"
#include "signing_keys.h"
#include "update/patcher_updater.h"
#include "update/signature_trailer.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// recordedSigner and recordSigningIdentity both take the record's path from here, so the record
// written is the record read.
fs::path signingFile(const fs::path& cdnRoot) { return cdnRoot / layout::kToolFolder / layout::kSigningName; }

// Who signed the folder so far: its record, or for a folder signed before the record existed, the
// key number of the live signature and the live release's channel. Nothing for an unsigned folder.
struct RecordedSigner {
    std::string publicKeyHex;  // empty when only the key number is known
    // Taken from the recorded public key, or only from the live detached signature when no usable
    // record exists.
    remote::KeyNumber keyNumber{};
    std::string channel;
};

// A record counts only when its key parses and its channel is a valid name. Otherwise the live
// config.json.sig is used. Read errors are ignored, so an unreadable file behaves like an absent
// one. An unparsable signature makes the folder count as having no signer at all.
std::optional<RecordedSigner> recordedSigner(const fs::path& cdnRoot) {
    std::string ignored;
    if (const auto record = readJsonObject(signingFile(cdnRoot), ignored)) {
        const std::string key = record->value("public_key", "");
        const std::string channel = record->value("channel", "");
        const std::optional<remote::ReleaseKey> parsed = remote::parseReleaseKeyHex(key);
        if (parsed && remote::isValidChannelName(channel)) return RecordedSigner{key, remote::keyNumberOf(*parsed), channel};
    }
    const std::optional<std::string> signatureText = readSmallFile(cdnRoot / kSignatureName, ignored);
    if (!signatureText) return std::nullopt;
    const std::optional<remote::DetachedSignature> signature = remote::parseDetachedSignature(*signatureText, ignored);
    if (!signature) return std::nullopt;
    // Without a record the public key is unknown, so it stays empty and the refusal message names
    // the key number instead. The channel starts at the default in case config.json names none.
    RecordedSigner signer{{}, signature->keyNumber, std::string(remote::kDefaultReleaseChannel)};
    if (const auto config = readJsonObject(cdnRoot / layout::kConfigName, ignored)) {
        const auto release = config->find(remote::kReleaseKey);
        if (release != config->end() && release->is_object()) {
            // A channel in config.json that is not a valid name leaves the default in place.
            const std::string channel = release->value("channel", signer.channel);
            if (remote::isValidChannelName(channel)) signer.channel = channel;
        }
    }
    return signer;
}

}  // namespace

// Only the two known patcher objects are looked for. symlink_status makes a symlink, or an entry
// that cannot be examined, count as absent.
PatcherFiles patcherFilesIn(const fs::path& cdnRoot) {
    PatcherFiles files;
    for (const std::string_view object : {update::kLinuxPatcherCdnObject, update::kWindowsPatcherCdnObject}) {
        std::error_code code;
        if (fs::is_regular_file(fs::symlink_status(cdnRoot / object, code))) {
            files.emplace(std::string(object), cdnRoot / object);
        }
    }
    return files;
}

// Streams the file in 64 KiB chunks, so a large patcher build never has to fit in memory. The size
// is the number of bytes actually read, which is the same byte stream that was hashed.
std::optional<remote::PinnedFile> pinOfFile(const fs::path& file, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::openFile(file, "rb"), &std::fclose);
    if (!in) {
        error = fmt::format("cannot read '{}'", file.string());
        return std::nullopt;
    }
    platform::Sha256Stream stream;
    std::array<unsigned char, 1 << 16> buffer{};
    remote::PinnedFile pin;
    std::size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
        stream.update(buffer.data(), read);
        pin.size += read;
    }
    const std::optional<platform::Sha256Digest> digest = stream.finish();
    // A read error also ends the fread loop, just as end of file does, so ferror is what keeps a
    // partial hash from being returned as a pin.
    if (std::ferror(in.get()) || !digest) {
        error = fmt::format("cannot read '{}'", file.string());
        return std::nullopt;
    }
    pin.sha256 = remote::hexText(digest->data(), digest->size());
    return pin;
}

// Stops at the first file that cannot be read, leaving pinOfFile's reason in `error`. The map is
// keyed by object name, so the pins come out in a fixed order.
std::optional<PatcherPins> pinsOf(const PatcherFiles& files, std::string& error) {
    PatcherPins pins;
    for (const auto& [object, file] : files) {
        std::optional<remote::PinnedFile> pin = pinOfFile(file, error);
        if (!pin) return std::nullopt;
        pins.emplace(object, std::move(*pin));
    }
    return pins;
}

// A missing or unreadable config.json, a missing "release" object, or a serial that is not an
// unsigned integer all give 0. For example, a folder's first signed release then gets serial 1 by
// default.
std::uint64_t liveReleaseSerial(const fs::path& cdnRoot) {
    std::string ignored;
    const std::optional<nlohmann::ordered_json> config = readJsonObject(cdnRoot / layout::kConfigName, ignored);
    if (!config) return 0;
    const auto release = config->find(remote::kReleaseKey);
    if (release == config->end() || !release->is_object()) return 0;
    const auto serial = release->find("serial");
    return serial != release->end() && serial->is_number_unsigned() ? serial->get<std::uint64_t>() : 0;
}

// symlink_status makes even a dangling config.json.sig symlink count as a signature. An error
// while checking counts as no signature.
bool liveReleaseIsSigned(const fs::path& cdnRoot) {
    std::error_code code;
    return fs::exists(fs::symlink_status(cdnRoot / kSignatureName, code));
}

bool checkSigningContinues(const fs::path& cdnRoot, const ReleaseSigning& signing, std::string& error) {
    // Only an unsigned release over a signed one is refused. Signed over anything, and unsigned
    // over unsigned, both pass.
    if (signing.enabled() || !liveReleaseIsSigned(cdnRoot)) return true;
    error = fmt::format(
        "the live release is signed ({} exists): pass --sign-key, or remove {} first to stop signing releases",
        kSignatureName, kSignatureName);
    return false;
}

// The record holds exactly the two fields recordedSigner reads. A failure to create the folder is
// not reported here; it surfaces as replaceTextFile's error.
bool recordSigningIdentity(const fs::path& cdnRoot, const SigningIdentity& identity, std::string& error) {
    const nlohmann::ordered_json record{{"public_key", identity.publicKeyHex}, {"channel", identity.channel}};
    std::error_code code;
    fs::create_directories(signingFile(cdnRoot).parent_path(), code);
    return replaceTextFile(signingFile(cdnRoot), record.dump(2) + "\n", error);
}

// `config` is taken by value because its "release" object is replaced. The caller's copy is left
// as it was.
std::optional<SignedConfiguration> signConfiguration(const fs::path& cdnRoot, nlohmann::ordered_json config,
                                                     std::uint64_t manifestSize, const std::string& manifestSha256,
                                                     std::uint64_t previousSerial, const PatcherPins& patchers,
                                                     const ReleaseSigning& signing, std::string& error) {
    const std::optional<std::vector<unsigned char>> privateKey = readPrivateKeyFile(signing.keyFile, error);
    if (!privateKey) return std::nullopt;
    // The public key is derived from the private key, so the recorded identity and the signature
    // always belong to the same key.
    const std::optional<update::Ed25519PublicKey> publicKey = update::publicKeyOf(*privateKey);
    if (!publicKey) {
        error = fmt::format("'{}' is not a usable Ed25519 private key", signing.keyFile.string());
        return std::nullopt;
    }
    remote::ReleaseKey key{};
    std::copy(publicKey->begin(), publicKey->end(), key.begin());
    const std::string keyHex = update::publicKeyHex(*publicKey);

    // Patchers trust only the keys built into them and keep one serial floor per channel: a release
    // signed with another key or for another channel fails for every player who was not prepared.
    const std::optional<RecordedSigner> signer = recordedSigner(cdnRoot);
    if (!signing.channel.empty() && !remote::isValidChannelName(signing.channel)) {
        error = fmt::format("'{}' is not a channel name (a-z, 0-9, '-', '_', '.', at most 32, starting with a letter "
                            "or digit)",
                            signing.channel);
        return std::nullopt;
    }
    // An explicit channel wins, then the folder's recorded one, then the default. For example,
    // with no --channel given and a folder recorded as "beta", the release is signed for "beta".
    // The channel check below therefore trips only when a differing channel is given by hand.
    const std::string channel = !signing.channel.empty() ? signing.channel
                                : signer                 ? signer->channel
                                                         : std::string(remote::kDefaultReleaseChannel);
    // Keys are compared by key number, because a folder signed before the record existed knows
    // only the number from its signature.
    if (signer && signer->keyNumber != remote::keyNumberOf(key) && !signing.rotateKey) {
        error = fmt::format(
            "this CDN folder's releases are signed with {}, not with the key of '{}' ({}); players' patchers trust only "
            "the keys built into them. Pass --rotate-key once every patcher in use carries both keys",
            signer->publicKeyHex.empty()
                ? fmt::format("the key numbered {}", remote::hexText(signer->keyNumber.data(), signer->keyNumber.size()))
                : fmt::format("key {}", signer->publicKeyHex),
            signing.keyFile.string(), keyHex);
        return std::nullopt;
    }
    if (signer && signer->channel != channel && !signing.newChannel) {
        error = fmt::format("this CDN folder publishes the channel '{}', not '{}'; patchers of one channel refuse the "
                            "other's releases. Pass --new-channel to switch the folder to '{}'",
                            signer->channel, channel, channel);
        return std::nullopt;
    }

    // With previousSerial 41 the default is 42, and a hand-given 41 is refused. If previousSerial
    // is the largest uint64, adding 1 wraps to 0, and 0 is refused by the same test.
    const std::uint64_t serial = signing.serial.value_or(previousSerial + 1);
    if (serial <= previousSerial) {
        error = fmt::format("the serial {} is not higher than the live release's {}; patchers would refuse it",
                            serial, previousSerial);
        return std::nullopt;
    }
    if (serial > remote::kMaxReleaseSerial) {
        error = fmt::format("the serial {} is above 2^53 ({}), which patchers refuse", serial, remote::kMaxReleaseSerial);
        return std::nullopt;
    }
    nlohmann::ordered_json release{{"serial", serial}, {"channel", channel}};
    // No value, or 0 days, leaves out "expires" altogether. 30 days puts the expiry 2,592,000
    // seconds after now.
    if (signing.expiresInDays && *signing.expiresInDays > 0) {
        release["expires"] = remote::formatUtcTimestamp(secondsNow() + std::int64_t{*signing.expiresInDays} * 86400);
    }
    release["manifest"] = nlohmann::ordered_json{{"size", manifestSize}, {"sha256", manifestSha256}};
    // "patchers" is left out when the folder offers no patcher builds.
    if (!patchers.empty()) {
        nlohmann::ordered_json pins = nlohmann::ordered_json::object();
        for (const auto& [object, pin] : patchers) {
            pins[object] = nlohmann::ordered_json{{"size", pin.size}, {"sha256", pin.sha256}};
        }
        release["patchers"] = std::move(pins);
    }
    // Any "release" object already in the configuration is replaced as a whole.
    config[remote::kReleaseKey] = std::move(release);

    SignedConfiguration result;
    result.serial = serial;
    result.identity = SigningIdentity{keyHex, channel};
    // nlohmann's dump throws for strings that are not valid UTF-8. That failure is reported here
    // instead of escaping.
    try {
        result.configText = config.dump(2) + "\n";
    } catch (const nlohmann::json::exception& exception) {
        error = fmt::format("the configuration cannot be written: {}", exception.what());
        return std::nullopt;
    }
    // The signature covers configText byte for byte. That text is what must be published;
    // serializing the JSON again could change the bytes and break verification.
    const auto* bytes = reinterpret_cast<const unsigned char*>(result.configText.data());
    const auto signature = update::signEd25519({bytes, result.configText.size()}, *privateKey, &error);
    if (!signature) return std::nullopt;
    remote::DetachedSignature detached{remote::keyNumberOf(key), *signature};
    result.signatureText = remote::formatDetachedSignature(
        detached, fmt::format("quenra release {} ({}) signed with key {}", serial, channel, keyHex));
    return result;
}

// The checks run in this order: signature, release data, manifest pin, serial, expiry, folder
// signer, then patcher builds. The first failure ends the check.
std::optional<SignedConfiguration> checkPresignedConfiguration(const fs::path& cdnRoot, const std::string& configText,
                                                               const std::string& signatureText,
                                                               const std::string& signerHex, std::uint64_t manifestSize,
                                                               const std::string& manifestSha256, std::string& error) {
    // Every refusal gets the same message, which points to signing again at promote. The lambda
    // returns nullopt, which converts to the function's return type.
    const auto refuse = [&](const std::string& why) {
        error = fmt::format("the signature made when it was staged cannot be used: {}; promote --sign-key signs it "
                            "again",
                            why);
        return std::nullopt;
    };
    const std::optional<update::Ed25519PublicKey> publicKey = update::parsePublicKeyHex(signerHex);
    const std::optional<remote::DetachedSignature> signature = remote::parseDetachedSignature(signatureText, error);
    if (!publicKey || !signature) return refuse("the staged signature is unreadable");
    remote::ReleaseKey key{};
    std::copy(publicKey->begin(), publicKey->end(), key.begin());
    const auto* bytes = reinterpret_cast<const unsigned char*>(configText.data());
    // A signature whose key number is not the staged signer's is refused before any cryptographic
    // check.
    if (signature->keyNumber != remote::keyNumberOf(key) ||
        !update::verifyEd25519({bytes, configText.size()}, signature->signature, *publicKey)) {
        return refuse("it does not verify for the staged configuration");
    }
    // Parsed without exceptions. A document that does not parse is discarded and reported as
    // unreadable release data.
    const nlohmann::json document = nlohmann::json::parse(configText, nullptr, false);
    std::string why;
    const std::optional<remote::ReleaseInfo> release =
        document.is_discarded() ? std::nullopt : remote::readReleaseInfo(document, why);
    if (!release) return refuse(fmt::format("its release data is unreadable ({})", why));
    if (release->manifestSize != manifestSize || release->manifestSha256 != manifestSha256) {
        return refuse("it pins another manifest");
    }
    // The serial is compared with the live release at promote time. If another release went live
    // after staging, the staged one can no longer be used.
    const std::uint64_t liveSerial = liveReleaseSerial(cdnRoot);
    if (release->serial <= liveSerial) {
        return refuse(fmt::format("its serial {} is not above the live release's {}, so patchers would refuse it",
                                  release->serial, liveSerial));
    }
    // An expiry at or before now refuses the configuration, even though it verified.
    if (release->expiresAt && *release->expiresAt <= secondsNow()) {
        return refuse(fmt::format("it expired at {}", remote::formatUtcTimestamp(*release->expiresAt)));
    }
    // Only a folder that already has a signer constrains the key and channel. A folder's first
    // signed release is not checked here.
    if (const std::optional<RecordedSigner> signer = recordedSigner(cdnRoot)) {
        if (signer->keyNumber != remote::keyNumberOf(key)) return refuse("the folder is signed with another key now");
        if (signer->channel != release->channel) return refuse("the folder publishes another channel now");
    }
    // Pins are recomputed from the files now on disk. A read failure returns pinsOf's own reason
    // rather than the staged-signature message.
    const std::optional<PatcherPins> pins = pinsOf(patcherFilesIn(cdnRoot), error);
    if (!pins) return std::nullopt;
    // The signed pins are copied into a PatcherPins map so the two sets can be compared whole. A
    // build that was added, removed or changed since staging refuses the configuration.
    if (PatcherPins(release->patchers.begin(), release->patchers.end()) != *pins) {
        return refuse("the patcher builds in the folder changed since");
    }
    // The staged text and signature are returned unchanged, so the published bytes are exactly the
    // ones that were signed.
    return SignedConfiguration{configText, signatureText, release->serial, SigningIdentity{signerHex, release->channel}};
}

}  // namespace quenra::cdn

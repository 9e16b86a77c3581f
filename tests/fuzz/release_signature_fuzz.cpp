// Release signature objects and the signed cache: the detached signature and the embedded form
// are parsed strictly, what is accepted formats back to the same bytes, and nothing made up ever
// verifies. The input also stands for a configuration's "release" object.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "remote/release_info.h"
#include "remote/release_signature.h"
#include "remote/release_trust.h"
#include "util/base64.h"

using namespace quenra;

namespace {

const remote::ReleaseKey kKey = *remote::parseReleaseKeyHex(
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    std::string error;
    if (const auto signature = remote::parseDetachedSignature(text, error)) {
        const std::size_t commentEnd = text.find('\n');
        const std::string_view comment = text.substr(19, commentEnd - 19);
        const bool plainComment = comment.find('\r') == std::string_view::npos;
        fuzz::require(!plainComment || remote::formatDetachedSignature(*signature, comment) == text,
                      "an accepted signature formats back to its own bytes");
    }
    if (const auto embedded = remote::splitEmbeddedSignature(text, error)) {
        fuzz::require(embedded->signatureText.size() + embedded->message.size() == size,
                      "the embedded form is split without losing bytes");
        // Only the key's own signature verifies; the fuzzer cannot make one.
        const remote::ReleaseTrust trust({kKey}, "/nonexistent/serial");
        std::string reason;
        fuzz::require(!trust.verifySignature(embedded->message, embedded->signatureText, reason),
                      "a made-up signature never verifies");
    }
    if (const auto bytes = util::decodeBase64(text)) {
        fuzz::require(util::encodeBase64(*bytes) == text, "Base64 has one text per byte sequence");
    }
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_discarded()) {
        if (const auto info = remote::readReleaseInfo(document, error)) {
            fuzz::require(info->serial > 0 && info->manifestSize > 0 && remote::isSha256Hex(info->manifestSha256),
                          "an accepted release has a serial and a manifest pin");
            if (info->expiresAt) {
                fuzz::require(remote::parseUtcTimestamp(remote::formatUtcTimestamp(*info->expiresAt)) == info->expiresAt,
                              "an expiry time formats back to itself");
            }
        }
    }
    (void)remote::ReleaseTrust::parseKeyList(text);
    return 0;
}

// Downloaded patcher executables: the signature trailer is split and judged without reading past
// the image, and a random image never counts as signed.
#include <span>

#include "fuzz_support.h"
#include "update/signature_trailer.h"

using namespace quenra;

namespace {

// Any valid key will do: nothing the fuzzer writes can carry its signature.
constexpr std::string_view kPublicKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> image(data, size);
    const auto split = update::splitSignatureTrailer(image);
    if (split) {
        fuzz::require(split->signature.size() == update::kSignatureBytes, "a trailer holds one signature");
        fuzz::require(split->content.size() + update::kTrailerBytes == size, "the content is the image less the trailer");
    }
    const auto state = update::signatureStateOf(image, kPublicKey);
    fuzz::require(state != update::SignatureState::Signed, "a made-up image is never signed");
    fuzz::require((state == update::SignatureState::Unsigned) == !split, "unsigned exactly when there is no trailer");

    (void)update::parsePublicKeyHex(fuzz::asText(data, size));
    return 0;
}

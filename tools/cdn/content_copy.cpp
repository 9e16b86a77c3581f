#include "content_copy.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBlockBytes = 4 * 1024 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct XxhFree {
    void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
};

std::string errnoText() { return std::error_code(errno == 0 ? EIO : errno, std::generic_category()).message(); }

}  // namespace

std::optional<ContentHashes> hashAndCopy(const fs::path& from, const fs::path& to, ProgressReporter& progress,
                                         std::string& error) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(from.c_str(), "rb"));
    if (!in) {
        error = fmt::format("cannot read '{}': {}", from.string(), errnoText());
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, FileCloser> out;
    if (!to.empty()) {
        out.reset(std::fopen(to.c_str(), "wb"));
        if (!out) {
            error = fmt::format("cannot write '{}': {}", to.string(), errnoText());
            return std::nullopt;
        }
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
    }
    std::setvbuf(in.get(), nullptr, _IONBF, 0);
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    std::unique_ptr<XXH64_state_t, XxhFree> xxh(XXH64_createState());
    if (!digest || !xxh || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1 ||
        XXH64_reset(xxh.get(), 0) != XXH_OK) {
        error = "cannot set up hashing";
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(kBlockBytes);
    ContentHashes hashes;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got > 0) {
            EVP_DigestUpdate(digest.get(), buffer.data(), got);
            XXH64_update(xxh.get(), buffer.data(), got);
            if (out && std::fwrite(buffer.data(), 1, got, out.get()) != got) {
                error = fmt::format("cannot write '{}': {}", to.string(), errnoText());
                return std::nullopt;
            }
            hashes.size += got;
            progress.advance(got);
        }
        if (got < buffer.size()) {
            break;
        }
    }
    if (std::ferror(in.get())) {
        error = fmt::format("cannot read '{}': {}", from.string(), errnoText());
        return std::nullopt;
    }
    if (out && std::fclose(out.release()) != 0) {
        error = fmt::format("cannot write '{}': {}", to.string(), errnoText());
        return std::nullopt;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), value, &length);
    for (unsigned int i = 0; i < length; ++i) hashes.sha256 += fmt::format("{:02x}", value[i]);
    hashes.xxh64 = XXH64_digest(xxh.get());
    return hashes;
}

}  // namespace quenra::cdn

/*
 * Hashes a build file with SHA-256 and XXH64, optionally building its chunk index on the same
 * read, and then copies it with the system's file copy. hashAndCopy records the source's size and
 * write time, hashes it through hashFile while reporting progress per byte, and lets copyIf decide
 * from the hashes whether to copy at all. After copying, it compares the stamps again and checks
 * the copy's size, and it fails when either shows a change. The destination must not exist yet,
 * because copy_options::none refuses to overwrite.
 */
#include "content_copy.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "patch/content_chunker.h"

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

namespace {

std::optional<ContentHashes> hashFile(const fs::path& from, ProgressReporter& progress, ReadOptions options,
                                      std::string& error) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(from.c_str(), "rb"));
    if (!in) {
        error = fmt::format("cannot read '{}': {}", from.string(), errnoText());
        return std::nullopt;
    }
    // Unbuffered reads go straight into the 4 MiB buffer or the chunker's blocks, without first
    // passing through a second stdio buffer.
    std::setvbuf(in.get(), nullptr, _IONBF, 0);
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    std::unique_ptr<XXH64_state_t, XxhFree> xxh(XXH64_createState());
    if (!digest || !xxh || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1 ||
        XXH64_reset(xxh.get(), 0) != XXH_OK) {
        error = "cannot set up hashing";
        return std::nullopt;
    }
    ContentHashes hashes;
    // Both branches pass every byte through take, so the recorded size, the progress and the
    // SHA-256 always cover the same bytes.
    const auto take = [&](const unsigned char* data, std::size_t length) {
        EVP_DigestUpdate(digest.get(), data, length);
        hashes.size += length;
        progress.advance(length);
    };
    const auto readError = [&] { return fmt::format("cannot read '{}': {}", from.string(), errnoText()); };
    if (options.chunkIndex) {
        // The chunker reads and keeps the XXH64 of the whole file itself; SHA-256 sees each block
        // on its way.
        const auto read = [&](std::uint8_t* into, std::size_t most) -> std::optional<std::size_t> {
            const std::size_t got = std::fread(into, 1, most, in.get());
            // Zero bytes with the error flag set is a failed read; zero bytes without it is end of
            // file, which ends the chunking.
            if (got == 0 && std::ferror(in.get())) return std::nullopt;
            return got;
        };
        const auto observe = [&](const std::uint8_t* data, std::size_t length, std::string&) {
            take(data, length);
            return true;
        };
        hashes.chunks =
            patch::chunkReadStream(read, patch::kDefaultChunking, patch::kDefaultBlockSize, observe, error);
        if (!hashes.chunks) {
            // When the chunker failed because of a read, its message is replaced by the system's
            // read error; other faults keep the chunker's own message.
            if (std::ferror(in.get())) error = readError();
            return std::nullopt;
        }
        hashes.xxh64 = hashes.chunks->fileHash;
    } else {
        std::vector<unsigned char> buffer(kBlockBytes);
        for (;;) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
            if (got > 0) {
                take(buffer.data(), got);
                XXH64_update(xxh.get(), buffer.data(), got);
            }
            // A short read means end of file or an error, and ferror below tells which. A 9 MiB
            // file reads 4, 4 and then 1 MiB; a file of exactly 8 MiB needs a third read that
            // returns 0.
            if (got < buffer.size()) {
                break;
            }
        }
        if (std::ferror(in.get())) {
            error = readError();
            return std::nullopt;
        }
        hashes.xxh64 = XXH64_digest(xxh.get());
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), value, &length);
    for (unsigned int i = 0; i < length; ++i) hashes.sha256 += fmt::format("{:02x}", value[i]);
    return hashes;
}

// Size and last write time: what shows that a file was written to meanwhile.
std::optional<std::pair<std::uintmax_t, fs::file_time_type>> stampOf(const fs::path& file) {
    std::error_code code;
    const std::uintmax_t size = fs::file_size(file, code);
    // The write time is asked only when the size succeeded, so a missing file gives nullopt rather
    // than a default time.
    const fs::file_time_type written = code ? fs::file_time_type() : fs::last_write_time(file, code);
    if (code) return std::nullopt;
    return std::make_pair(size, written);
}

}  // namespace

std::optional<ContentHashes> hashAndCopy(const fs::path& from, const fs::path& to, ProgressReporter& progress,
                                         std::string& error, const CopyDecision& copyIf, ReadOptions options) {
    const auto before = stampOf(from);
    std::optional<ContentHashes> hashes = hashFile(from, progress, options, error);
    // With no destination, or when copyIf declines, the hashes are returned without any copy;
    // copied is set true only further down.
    if (!hashes || to.empty() || (copyIf && !copyIf(*hashes))) {
        return hashes;
    }
    // The copy itself is left to the system's in-kernel copy, which is much cheaper than writing
    // the bytes read for hashing; a file that changed in between would get a name its bytes do
    // not prove, so that is refused.
    std::error_code code;
    // copy_file can return false without an error code; that case is reported below as "it
    // exists".
    if (!fs::copy_file(from, to, fs::copy_options::none, code) || code) {
        // The in-kernel copy reports a full disk as a short copy, which arrives here as an
        // input/output error; the free space tells which it was.
        std::error_code spaceError;
        const fs::space_info space = fs::space(to.parent_path(), spaceError);
        // The disk counts as full only when the copy failed with a code, the space query worked,
        // and less room is left than the file's size. For example, a 500 MB file with 200 MB free
        // gives the ENOSPC message.
        const bool full = code && !spaceError && space.available < hashes->size;
        std::error_code removeError;
        fs::remove(to, removeError);
        error = fmt::format("cannot copy to '{}': {}", to.string(),
                            full   ? std::error_code(ENOSPC, std::generic_category()).message()
                            : code ? code.message()
                                   : "it exists");
        return std::nullopt;
    }
    const auto after = stampOf(from);
    const auto copied = stampOf(to);
    // Matching stamps before and after catch writes made during hashing or copying, and the copy's
    // size must equal the number of bytes hashed, so a short copy is refused as well.
    if (!before || before != after || !copied || copied->first != hashes->size) {
        error =
            fmt::format("'{}' changed while it was published; publish again once the build is complete", from.string());
        return std::nullopt;
    }
    // copied tells the caller that `to` now holds the bytes these hashes name.
    hashes->copied = true;
    return hashes;
}

}  // namespace quenra::cdn

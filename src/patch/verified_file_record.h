#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "patch/manifest.h"
#include "platform/files.h"

// The record of verified files: for every managed file whose contents were last proven by hashing,
// the stamp that shows it unchanged since (size, modification and change times, inode, device) and
// the manifest hash it matched. A later start trusts a file whose stamp and hash still match
// instead of reading it again. A small text file in the state folder, replaced atomically; a
// trailing checksum rejects a truncated or altered copy. Built and read on the manifest worker.
namespace quenra::patch {

// One file as it was when its contents were proven to match `hash`.
struct VerifiedFile {
    std::string localPath;  // generic UTF-8 text relative to the game folder, as the manifest lists it
    std::uint64_t hash = 0;
    platform::FileStamp stamp;
};

class VerifiedFileRecord {
public:
    static constexpr int kFormat = 1;
    // A stamp whose modification or change time lies less than this before the moment it was
    // taken (or before the record was written) proves nothing: the file may change again within
    // the same tick of the file system's clock, and some file systems keep only whole seconds.
    static constexpr std::int64_t kSettleNs = 2'000'000'000;

    VerifiedFileRecord() = default;
    VerifiedFileRecord(std::string gameFolder, std::string manifestVersion, std::int64_t lastFullPassNs);

    // Adds a file whose stamp was taken at `observedNs` (system time, just before the stamp). A
    // stamp that had not settled by then is left out, so that file is hashed again next time.
    void add(VerifiedFile file, std::int64_t observedNs);
    // Adds a file installed by this run, its stamp taken after the install. Its stamp may be fresh:
    // trusts() still refuses it while it is not settled before the record file's own time.
    void addInstalled(VerifiedFile file);
    // Makes room for `count` files at once (a game has tens of thousands).
    void reserve(std::size_t count) {
        files_.reserve(count);
        index_.reserve(count);
    }

    // Whether `file` may count as valid without being read: an entry verified against the same
    // hash and size whose stamp equals `current`, with times older than the record file itself.
    bool trusts(const ManifestFile& file, const platform::FileStamp& current) const;
    // The same for a caller that already holds the file's generic text (util::genericText).
    bool trusts(const ManifestFile& file, std::string_view genericPath, const platform::FileStamp& current) const;

    // The whole record as text, the checksum line last.
    std::string serialize() const;
    // Parses serialize()'s text; nothing with `error` set for a truncated, altered or unknown text.
    static std::optional<VerifiedFileRecord> parse(std::string_view text, std::string& error);

    // Writes the record to `file` through a temporary file and one rename.
    bool write(const std::filesystem::path& file, std::string* error = nullptr) const;
    // Reads `file`. Nothing with `error` empty when there is no record; nothing with `error` set when
    // it cannot be read, is damaged, has a future format or belongs to another user.
    static std::optional<VerifiedFileRecord> read(const std::filesystem::path& file, std::string& error);

    const std::string& gameFolder() const { return gameFolder_; }
    const std::string& manifestVersion() const { return manifestVersion_; }
    std::int64_t lastFullPassNs() const { return lastFullPassNs_; }
    const std::vector<VerifiedFile>& files() const { return files_; }
    // The modification time of the record file as read (its own clock stamp); 0 before read().
    std::int64_t writtenNs() const { return writtenNs_; }

private:
    std::string gameFolder_;
    std::string manifestVersion_;
    std::int64_t lastFullPassNs_ = 0;
    std::int64_t writtenNs_ = 0;
    std::vector<VerifiedFile> files_;
    // Looks texts up without making a string of them first.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;  // localPath -> position in files_
};

}  // namespace quenra::patch

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

// What the last publish of a build folder read from each of its files, kept in the tool's folder
// (.quenra-cdn/builds/): a republish trusts these hashes for a file whose size and modification
// time (to the nanosecond) are unchanged, instead of reading it again. `publish --rehash` reads
// everything regardless.
namespace quenra::cdn {

struct RecordedFile {
    std::uint64_t size = 0;
    std::int64_t writtenNs = 0;  // modification time, file clock ticks
    std::string sha256;
    std::uint64_t xxh64 = 0;
};

// By published text ("data/a.pak").
using BuildRecord = std::map<std::string, RecordedFile>;

// The record of `buildRoot` (a canonical path); empty when there is none or it cannot be read.
BuildRecord loadBuildRecord(const std::filesystem::path& cdnRoot, const std::filesystem::path& buildRoot);

bool saveBuildRecord(const std::filesystem::path& cdnRoot, const std::filesystem::path& buildRoot,
                     const BuildRecord& record, std::string& error);

}  // namespace quenra::cdn

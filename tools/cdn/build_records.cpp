/*
 * Stores a BuildRecord as JSON in one file per build folder below the CDN root's tool folder. The
 * file name is the first 32 hex digits of the SHA-256 of the build path. The document holds the
 * format, the build path and a files object keyed by published text. Loading gives an empty record
 * when the file is missing or unreadable, when the format or build path differ, or when any entry
 * lacks a field or has the wrong type.
 */
#include "build_records.h"

#include <nlohmann/json.hpp>

#include "cdn_files.h"
#include "cdn_layout.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

constexpr int kFormat = 1;

// One file per build folder, named by its path's SHA-256 (paths may hold anything).
fs::path recordFile(const fs::path& cdnRoot, const fs::path& buildRoot) {
    // 32 hex digits keep 128 bits of the hash.
    return cdnRoot / layout::kToolFolder / "builds" / (sha256Hex(buildRoot.string()).substr(0, 32) + ".json");
}

}  // namespace

BuildRecord loadBuildRecord(const fs::path& cdnRoot, const fs::path& buildRoot) {
    BuildRecord record;
    std::string error;
    const fs::path file = recordFile(cdnRoot, buildRoot);
    std::error_code code;
    if (!fs::exists(file, code)) return record;
    const std::optional<nlohmann::ordered_json> document = readJsonObject(file, error);
    try {
        // Comparing the stored build path means a clash of the shortened file name can never mix
        // two builds' records.
        if (!document || document->value("format", 0) != kFormat ||
            document->value("build", std::string()) != buildRoot.string()) {
            return record;
        }
        for (const auto& [path, entry] : document->at("files").items()) {
            record[path] =
                RecordedFile{entry.at("size").get<std::uint64_t>(), entry.at("written_ns").get<std::int64_t>(),
                             entry.at("sha256").get<std::string>(), entry.at("xxh64").get<std::uint64_t>()};
        }
    } catch (const std::exception&) {
        record.clear();  // a damaged record only costs a full read
    }
    return record;
}

bool saveBuildRecord(const fs::path& cdnRoot, const fs::path& buildRoot, const BuildRecord& record,
                     std::string& error) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& [path, file] : record) {
        files[path] = {
            {"size", file.size}, {"written_ns", file.writtenNs}, {"sha256", file.sha256}, {"xxh64", file.xxh64}};
    }
    const nlohmann::ordered_json document{
        {"format", kFormat}, {"build", buildRoot.string()}, {"files", std::move(files)}};
    const fs::path file = recordFile(cdnRoot, buildRoot);
    std::error_code code;
    // A failure to create the folder is not reported here. replaceTextFile then fails and fills
    // `error`.
    fs::create_directories(file.parent_path(), code);
    return replaceTextFile(file, document.dump() + "\n", error);
}

}  // namespace quenra::cdn

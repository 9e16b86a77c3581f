#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The update manifest: the validated list of game files the patcher manages. A manifest is all or
// nothing; one bad entry rejects the whole document. Built once per patch run, then only read.
namespace quenra::patch {

struct ManifestFile {
    std::filesystem::path localPath;   // relative to the game directory, lexically normal
    std::filesystem::path remotePath;  // the published path, "manifest/" prefix included
    std::uint64_t size = 0;            // expected size in bytes
    std::uint64_t hash = 0;            // expected XXH64 (seed 0) of the contents; never 0
    // The CDN object holding the contents ("object" key, e.g. objects/ab/<sha256>); empty when the
    // entry has none and the contents are published at remotePath itself.
    std::filesystem::path objectPath{};
    // The contents' SHA-256 as 64 lower-case hexadecimal digits ("sha256" key); empty when the
    // entry has none or it is malformed. Only signed releases rely on it.
    std::string sha256{};
    // The chunk index of this version ("chunks" key, e.g. indexes/ab/<sha256>) from which a changed
    // local file can be brought up to date piece by piece; empty when the entry names none or names
    // an unusable one (the file is then downloaded whole).
    std::filesystem::path chunkIndexPath{};
};

class Manifest {
public:
    explicit Manifest(std::string version);

    // Fills `files` from a document that passed validateManifestDocument. Answers true when at
    // least one file was added; otherwise false with the list empty. Details of a refused entry go
    // to standard error only.
    bool loadFiles(const nlohmann::json& document);

    std::string version;
    std::vector<ManifestFile> files;  // document order; no two entries share a path key
};

// Strict schema check that stops at the first fault; `message` receives a text for the log.
bool validateManifestDocument(const nlohmann::json& document, std::string& message);

// Both passes. On failure answers nothing and sets `message`. Does not log; the loader does.
std::optional<Manifest> buildManifest(const nlohmann::json& document, std::string& message);

// A decimal hash text as an unsigned 64-bit value; 0 (and a line on standard error) when the text
// is not a complete decimal number in range.
std::uint64_t parseHashText(std::string_view text);

// The dotted numeric version rule of the manifest ("1", "1.4.8", "2.0.0.17").
bool isValidManifestVersion(std::string_view text);

}  // namespace quenra::patch

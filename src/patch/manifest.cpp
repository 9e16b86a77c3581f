/*
 * Turns a parsed JSON manifest document into a Manifest in two passes. validateManifestDocument
 * checks the whole schema and stops at the first bad entry with a formatted message.
 * Manifest::loadFiles then builds the ManifestFile entries: it derives local paths, parses hashes
 * and reads the optional object, sha256 and chunk index names, and it empties the list on any
 * refusal. buildManifest runs the two passes in that order. Each pass keeps a set of seen path
 * keys, so a duplicate rejects the document. Every path text that comes from the network goes
 * through isSafeManifestText, pathFromNetworkText and isSafeRelativePath.
 */
#include "patch/manifest.h"

#include <charconv>
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "patch/safe_path.h"
#include "util/text.h"

namespace quenra::patch {
namespace {

// Every published path must start with these 9 characters; the local path is what follows them.
constexpr std::string_view kManifestPrefix = "manifest/";
// A version is at most 32 characters in at most 4 dot-separated groups.
constexpr std::size_t kMaxVersionLength = 32;
constexpr int kMaxVersionGroups = 4;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text is not decimal, so an empty hash string fails here.
bool isDecimalText(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isAsciiDigit(c)) return false;
    }
    return true;
}

// The value of a complete decimal text, or nothing when it is not one or does not fit.
std::optional<std::uint64_t> decimalValue(std::string_view text) {
    // The digit check rejects signs and spaces; from_chars then fails on values past 2^64-1, e.g.
    // "18446744073709551616", which gives nothing.
    if (!isDecimalText(text)) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Answers a pointer so callers can test presence and type in one condition, without the exceptions
// at() would throw.
const nlohmann::json* findMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The CDN object an entry names, held to the rule of any path from the network: relative, no
// backslash, no "..", no device name.
std::optional<std::filesystem::path> objectPathFor(std::string_view text) {
    // Rejects empty text, any backslash and text failing isSafeManifestText before conversion; the
    // converted path must also pass isSafeRelativePath.
    if (text.empty() || text.find('\\') != std::string_view::npos || !isSafeManifestText(text)) return std::nullopt;
    auto path = pathFromNetworkText(text);
    if (!path || !isSafeRelativePath(*path)) return std::nullopt;
    return path;
}

bool isSha256Text(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    // Exactly 64 lower-case hex digits; upper-case digits fail, so the loader then leaves sha256
    // empty instead of refusing the entry.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Checks one element of "files"; on a fault answers the message format for it.
const char* checkManifestEntry(const nlohmann::json& entry, std::unordered_set<std::string>& keys) {
    // A non-object entry and a missing, non-string or empty path all get the same message.
    const nlohmann::json* path = entry.is_object() ? findMember(entry, "path") : nullptr;
    if (!path || !path->is_string() || path->get_ref<const std::string&>().empty()) {
        return "manifest files[{}] has an unsafe or invalid path";
    }
    const std::string& text = path->get_ref<const std::string&>();
    if (text.size() < kManifestPrefix.size() || !text.starts_with(kManifestPrefix) ||
        text.find('\\') != std::string::npos || !isSafeManifestText(text)) {
        return "manifest files[{}] must be a safe path below manifest/";
    }
    // Duplicates are found case-insensitively on the text after the prefix: "manifest/Data/A.pak"
    // and "manifest/data/a.pak" collide. This check comes before the size and hash checks, so a
    // duplicate is reported as such even when its other fields are bad.
    if (!keys.insert(util::asciiLower(std::string_view(text).substr(kManifestPrefix.size()))).second) {
        return "manifest files[{}] duplicates another local path";
    }
    const nlohmann::json* size = findMember(entry, "size");
    if (!size || !size->is_number_unsigned()) {
        return "manifest files[{}].size must be an unsigned integer";
    }
    const nlohmann::json* hash = findMember(entry, "hash");
    // The hash is published as a decimal string, not as a JSON number.
    if (!hash || !hash->is_string() || !isDecimalText(hash->get_ref<const std::string&>())) {
        return "manifest files[{}].hash must be a decimal string";
    }
    auto value = decimalValue(hash->get_ref<const std::string&>());
    // 0 is refused together with out-of-range values because parseHashText uses 0 as its failure
    // result, and loadFiles refuses it.
    if (!value || *value == 0) {
        return "manifest files[{}].hash is outside the valid uint64 range";
    }
    const nlohmann::json* object = findMember(entry, "object");
    // "object" is optional, but when present it must be a string naming a safe relative path.
    if (object && (!object->is_string() || !objectPathFor(object->get_ref<const std::string&>()))) {
        return "manifest files[{}].object must be a safe relative path";
    }
    return nullptr;
}

// The local path of a published path: the text after "manifest/", lexically normal; empty when
// the published path does not carry the prefix.
std::filesystem::path localPathFor(const std::filesystem::path& remotePath) {
    const std::string generic = util::genericText(remotePath);
    // A path without the prefix gives an empty local path, which the caller then judges with
    // isSafeRelativePath.
    if (generic.size() < kManifestPrefix.size() || !generic.starts_with(kManifestPrefix)) return {};
    auto local = pathFromNetworkText(std::string_view(generic).substr(kManifestPrefix.size()));
    if (!local) return {};
    // Normalizing folds "." and "x/.." steps: "manifest/data/./a.pak" becomes "data/a.pak".
    return local->lexically_normal();
}

}  // namespace

bool isValidManifestVersion(std::string_view text) {
    // "1.4.8" passes with 3 groups; ".1" and "1." fail on their ends, "1..2" fails at its second
    // dot, and "1.2.3.4.5" has 5 groups, above the limit.
    if (text.empty() || text.size() > kMaxVersionLength) return false;
    if (text.front() == '.' || text.back() == '.') return false;
    int groups = 1;
    char previous = '\0';
    for (char c : text) {
        if (c == '.') {
            if (previous == '.') return false;
            ++groups;
        } else if (!isAsciiDigit(c)) {
            return false;
        }
        previous = c;
    }
    return groups <= kMaxVersionGroups;
}

// 0 doubles as the failure result, which is why a published hash of 0 is refused.
std::uint64_t parseHashText(std::string_view text) {
    auto value = decimalValue(text);
    if (!value) {
        fmt::print(stderr, "Error parsing hash value '{}'\n", text);
        return 0;
    }
    return *value;
}

bool validateManifestDocument(const nlohmann::json& document, std::string& message) {
    const nlohmann::json* version = document.is_object() ? findMember(document, "version") : nullptr;
    if (!version || !version->is_string() ||
        !isValidManifestVersion(version->get_ref<const std::string&>())) {
        message = "manifest has no valid version";
        return false;
    }
    const nlohmann::json* files = findMember(document, "files");
    if (!files || !files->is_array() || files->empty()) {
        message = "manifest files must be a non-empty array";
        return false;
    }
    std::unordered_set<std::string> keys;
    keys.reserve(files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
        if (const char* fault = checkManifestEntry((*files)[i], keys)) {
            // Each fault text carries one {} for the entry index; fmt::runtime is needed because
            // the format is chosen at run time.
            message = fmt::format(fmt::runtime(fault), i);
            return false;
        }
    }
    return true;
}

Manifest::Manifest(std::string version) : version(std::move(version)) {}

bool Manifest::loadFiles(const nlohmann::json& document) {
    // at() and get() throw nlohmann exceptions on a type mismatch; the handler below empties the
    // list, so a throw also ends in an empty manifest.
    try {
        if (!document.is_object()) return false;
        const nlohmann::json* entries = findMember(document, "files");
        if (!entries || !entries->is_array()) return false;

        // Cleared first so a reused Manifest does not keep entries from an earlier document.
        files.clear();
        files.reserve(entries->size());
        std::unordered_set<std::string> keys;
        keys.reserve(entries->size());
        // Every refusal logs, empties the list and answers false, keeping the manifest all or
        // nothing.
        auto reject = [this](std::string line) {
            std::fputs(line.c_str(), stderr);
            files.clear();
            return false;
        };

        for (const nlohmann::json& entry : *entries) {
            if (!entry.is_object() || !entry.contains("path") || !entry.at("path").is_string() ||
                !entry.contains("size") || !entry.at("size").is_number_unsigned() ||
                !entry.contains("hash") || !entry.at("hash").is_string()) {
                return reject("Rejecting malformed manifest entry\n");
            }
            const std::string& text = entry.at("path").get_ref<const std::string&>();
            // Repeats the basic path checks of the validator and also refuses an embedded NUL, so
            // loadFiles does not depend on having been validated.
            if (text.empty() || text.find('\0') != std::string::npos ||
                text.find('\\') != std::string::npos || text.size() <= 8 ||
                !text.starts_with(kManifestPrefix)) {
                return reject(fmt::format("Rejecting unsafe manifest path: {}\n", text));
            }
            auto remotePath = util::pathFromUtf8(text);
            if (!remotePath) return reject(fmt::format("Rejecting unsafe manifest path: {}\n", text));

            ManifestFile file;
            file.remotePath = std::move(*remotePath);
            file.localPath = localPathFor(file.remotePath);
            file.size = entry.at("size").get<std::uint64_t>();
            // A bad hash text gives 0 here, and the check after the local path test refuses it.
            file.hash = parseHashText(entry.at("hash").get_ref<const std::string&>());

            // The check runs on the normalized local path, the form the file will actually be
            // written to.
            if (!isSafeRelativePath(file.localPath)) {
                return reject(fmt::format("Rejecting unsafe local manifest path: {}\n", text));
            }
            if (file.hash == 0) {
                return reject(fmt::format("Rejecting file with invalid hash: {}\n",
                                          util::genericText(file.remotePath)));
            }
            // A present but unusable "object" rejects the document, while a malformed "sha256" is
            // silently dropped and a bad "chunks" name only logs.
            if (const auto object = entry.find("object"); object != entry.end()) {
                const auto objectPath = object->is_string()
                                            ? objectPathFor(object->get_ref<const std::string&>())
                                            : std::nullopt;
                if (!objectPath) return reject(fmt::format("Rejecting unsafe object name for: {}\n", text));
                file.objectPath = *objectPath;
            }
            if (const auto sha256 = entry.find("sha256"); sha256 != entry.end() && isSha256Text(*sha256)) {
                file.sha256 = sha256->get<std::string>();
            }
            if (const auto chunks = entry.find("chunks"); chunks != entry.end()) {
                // Only an aid to a smaller download: an unusable name costs the delta, not the file.
                const auto indexPath =
                    chunks->is_string() ? objectPathFor(chunks->get_ref<const std::string&>()) : std::nullopt;
                if (indexPath) {
                    file.chunkIndexPath = *indexPath;
                } else {
                    fmt::print(stderr, "Ignoring unusable chunk index name for: {}\n", text);
                }
            }
            // A second duplicate check, this time on pathKey of the normalized local path, beside
            // the validator's lower-cased text key.
            if (!keys.insert(pathKey(file.localPath)).second) {
                return reject(fmt::format("Rejecting duplicate manifest path: {}\n",
                                          util::genericText(file.localPath)));
            }
            files.push_back(std::move(file));
        }
        // An empty "files" array gives false with nothing logged.
        return !files.empty();
    } catch (const nlohmann::json::exception& error) {
        fmt::print(stderr, "Error parsing manifest: {}\n", error.what());
        files.clear();
        return false;
    }
}

std::optional<Manifest> buildManifest(const nlohmann::json& document, std::string& message) {
    if (!validateManifestDocument(document, message)) return std::nullopt;
    // Reading the version with at() is safe here because validation already proved it is a string.
    Manifest manifest(document.at("version").get<std::string>());
    if (!manifest.loadFiles(document)) {
        // The specific reason for the refusal went to standard error inside loadFiles; the caller
        // only gets this general text.
        message = "manifest contains no usable file entries";
        return std::nullopt;
    }
    return manifest;
}

}  // namespace quenra::patch

/*
 * Tests the manifest reader over nlohmann JSON documents. buildManifest turns a document into a
 * Manifest, or stops at the first fault with a message. validateManifestDocument applies the text
 * rules alone, parseHashText converts a hash string, and Manifest::loadFiles fills the file list
 * and logs its refusals to standard error. The helpers take json arguments, so a test can put a
 * value of the wrong type in any field. The rules checked are a dotted numeric version, a
 * non-empty files array, paths below manifest/ whose remainder becomes the local path, unsigned
 * sizes, non-zero decimal uint64 hashes and an optional object path.
 */
#include "patch/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quenra::patch {
namespace {

using nlohmann::json;

// The defaults give a valid entry with size 1 and hash "42"; tests override one field at a time.
json entry(json path, json size = 1u, json hash = "42") {
    return json{{"path", std::move(path)}, {"size", std::move(size)}, {"hash", std::move(hash)}};
}

json withObject(json element, json object) {
    element["object"] = std::move(object);
    return element;
}

json document(std::vector<json> files, json version = "1.4.8") {
    return json{{"version", std::move(version)}, {"files", std::move(files)}};
}

// Asserts that the build fails and returns its message, so each table row only names the expected
// text.
std::string buildMessage(const json& doc) {
    std::string message;
    EXPECT_FALSE(buildManifest(doc, message).has_value());
    return message;
}

TEST(ManifestTest, BuildsFilesWithLocalAndRemotePaths) {
    // Size 0 and the largest uint64 hash are both accepted. The local path is the entry path with
    // manifest/ removed, while the remote path keeps it.
    const json doc = document({entry("manifest/data/a.bin", 10u, "123"),
                               entry("manifest/Game.exe", 0u, "18446744073709551615")});
    std::string message;
    auto manifest = buildManifest(doc, message);
    ASSERT_TRUE(manifest.has_value()) << message;
    EXPECT_EQ(manifest->version, "1.4.8");
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[0].localPath, std::filesystem::path("data/a.bin"));
    EXPECT_EQ(manifest->files[0].remotePath, std::filesystem::path("manifest/data/a.bin"));
    EXPECT_EQ(manifest->files[0].size, 10u);
    EXPECT_EQ(manifest->files[0].hash, 123u);
    EXPECT_EQ(manifest->files[1].localPath, std::filesystem::path("Game.exe"));
    EXPECT_EQ(manifest->files[1].size, 0u);
    EXPECT_EQ(manifest->files[1].hash, 18446744073709551615ULL);
}

TEST(ManifestTest, AnObjectKeyNamesWhereTheBytesAreFetchedAndIsOptional) {
    // Only the first entry has an object key. Its remote path still comes from path, and the
    // second entry's object path stays empty.
    const json doc =
        document({withObject(entry("manifest/data/a.bin"), "objects/ab/ab12"), entry("manifest/b.bin")});
    std::string message;
    const auto manifest = buildManifest(doc, message);
    ASSERT_TRUE(manifest.has_value()) << message;
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[0].objectPath.generic_string(), "objects/ab/ab12");
    EXPECT_EQ(manifest->files[0].remotePath.generic_string(), "manifest/data/a.bin");
    EXPECT_TRUE(manifest->files[1].objectPath.empty());
}

TEST(ManifestTest, ParsedDocumentBuilds) {
    // The note field with nested values is skipped, a size at the uint64 maximum is read exactly,
    // and a non-ASCII name carries through into the local path.
    const json doc = json::parse(R"({"version": "2.0.0.17", "files": [
        {"path": "manifest/bin/Game.exe", "size": 0, "hash": "1", "note": {"x": [1, 2]}},
        {"path": "manifest/data/ümlaut.bin", "size": 18446744073709551615, "hash": "99"}]})");
    std::string message;
    auto manifest = buildManifest(doc, message);
    ASSERT_TRUE(manifest.has_value()) << message;
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[1].localPath, std::filesystem::path(u8"data/ümlaut.bin"));
    EXPECT_EQ(manifest->files[1].size, 18446744073709551615ULL);
}

TEST(ManifestTest, UnknownKeysAreIgnoredEverywhere) {
    json file = entry("manifest/a.bin");
    file["extra"] = json{{"nested", {1, 2, 3}}};
    json doc = document({file});
    doc["comment"] = "anything";
    std::string message;
    EXPECT_TRUE(buildManifest(doc, message).has_value()) << message;
}

struct VersionCase {
    json version;
    bool valid;
};

TEST(ManifestTest, VersionRule) {
    // Valid versions have one to four parts of digits joined by single dots, with at most 32
    // characters: 32 nines pass and 33 ones fail. Non-strings, null, empty parts, a fifth part and
    // suffixes such as -beta all fail.
    const std::vector<VersionCase> cases = {
        {"1", true},          {"1.4", true},         {"1.4.8", true},
        {"2.0.0.17", true},   {std::string(32, '9'), true},
        {1, false},           {"", false},           {"1..2", false},
        {".1", false},        {"1.", false},         {"1.2.3.4.5", false},
        {"1.0-beta", false},  {std::string(33, '1'), false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        std::string message;
        const bool valid = validateManifestDocument(document({entry("manifest/a.bin")}, c.version),
                                                    message);
        EXPECT_EQ(valid, c.valid) << c.version.dump();
        if (!c.valid) {
            // Every version fault reports the same text, whatever made the version invalid.
            EXPECT_EQ(message, "manifest has no valid version") << c.version.dump();
        }
    }
    std::string message;
    // A document that is not an object fails with the version message, so the version is checked
    // before anything else.
    EXPECT_FALSE(validateManifestDocument(json::array(), message));
    EXPECT_EQ(message, "manifest has no valid version");
}

TEST(ManifestTest, FilesMustBeNonEmptyArray) {
    // A missing key, a string, an object and an empty array all fail with one message.
    for (const json& doc : {json{{"version", "1"}}, json{{"version", "1"}, {"files", "x"}},
                            json{{"version", "1"}, {"files", json::object()}},
                            json{{"version", "1"}, {"files", json::array()}}}) {
        EXPECT_EQ(buildMessage(doc), "manifest files must be a non-empty array") << doc.dump();
    }
}

struct EntryCase {
    json element;
    std::string message;
};

TEST(ManifestTest, EntryFaultsNameTheirIndex) {
    // Each faulty element is the second file, after a valid data/a.bin, so every message names
    // index 1. A missing, empty or non-string path is reported as invalid. A path that is present
    // but does not start with the lower-case manifest/ prefix fails the prefix rule, as does one
    // with empty, . or .. parts, a back slash, a trailing slash or an embedded NUL.
    const std::vector<EntryCase> cases = {
        {"manifest/a.bin", "manifest files[1] has an unsafe or invalid path"},
        {json{{"size", 1u}, {"hash", "1"}}, "manifest files[1] has an unsafe or invalid path"},
        {entry(""), "manifest files[1] has an unsafe or invalid path"},
        {entry(7), "manifest files[1] has an unsafe or invalid path"},
        {entry("Manifest/a.bin"), "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest/"), "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest"), "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest//a.bin"), "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest/a\\b.bin"), "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest/../a.bin"), "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest/./a.bin"), "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest/a/"), "manifest files[1] must be a safe path below manifest/"},
        {entry(std::string("manifest/a\0b", 12)),
         "manifest files[1] must be a safe path below manifest/"},
        {entry("manifest/Data/A.bin"), "manifest files[1] duplicates another local path"},
        {entry("manifest/b.bin", -1), "manifest files[1].size must be an unsigned integer"},
        {entry("manifest/b.bin", 1.5), "manifest files[1].size must be an unsigned integer"},
        {entry("manifest/b.bin", 1e3), "manifest files[1].size must be an unsigned integer"},
        {entry("manifest/b.bin", "3"), "manifest files[1].size must be an unsigned integer"},
        {json{{"path", "manifest/b.bin"}, {"hash", "1"}},
         "manifest files[1].size must be an unsigned integer"},
        {entry("manifest/b.bin", 1u, ""), "manifest files[1].hash must be a decimal string"},
        {entry("manifest/b.bin", 1u, "12a"), "manifest files[1].hash must be a decimal string"},
        {entry("manifest/b.bin", 1u, "+12"), "manifest files[1].hash must be a decimal string"},
        {entry("manifest/b.bin", 1u, "-12"), "manifest files[1].hash must be a decimal string"},
        {entry("manifest/b.bin", 1u, " 12"), "manifest files[1].hash must be a decimal string"},
        {entry("manifest/b.bin", 1u, "0x12"), "manifest files[1].hash must be a decimal string"},
        {entry("manifest/b.bin", 1u, 12), "manifest files[1].hash must be a decimal string"},
        {json{{"path", "manifest/b.bin"}, {"size", 1u}},
         "manifest files[1].hash must be a decimal string"},
        {entry("manifest/b.bin", 1u, "18446744073709551616"),
         "manifest files[1].hash is outside the valid uint64 range"},
        {entry("manifest/b.bin", 1u, "0"),
         "manifest files[1].hash is outside the valid uint64 range"},
        {entry("manifest/b.bin", 1u, "000"),
         "manifest files[1].hash is outside the valid uint64 range"},
        {withObject(entry("manifest/b.bin"), 7), "manifest files[1].object must be a safe relative path"},
        {withObject(entry("manifest/b.bin"), ""), "manifest files[1].object must be a safe relative path"},
        {withObject(entry("manifest/b.bin"), "../config.json"),
         "manifest files[1].object must be a safe relative path"},
        {withObject(entry("manifest/b.bin"), "/etc/passwd"),
         "manifest files[1].object must be a safe relative path"},
        {withObject(entry("manifest/b.bin"), "objects\\ab\\cd"),
         "manifest files[1].object must be a safe relative path"},
        {withObject(entry("manifest/b.bin"), "objects//ab"),
         "manifest files[1].object must be a safe relative path"},
        {withObject(entry("manifest/b.bin"), "objects/con"),
         "manifest files[1].object must be a safe relative path"},
        {withObject(entry("manifest/b.bin"), "https://elsewhere.example/x"),
         "manifest files[1].object must be a safe relative path"},
    };
    // Data/A.bin collides with data/a.bin, so duplicates are found without regard to case. Sizes
    // must be JSON unsigned integers, which rules out 1e3 because it parses as a floating number
    // even though its value is whole. Hashes must be strings of digits only, and digit strings
    // that overflow uint64 or equal zero, such as 000, are out of range. An object path must be a
    // non-empty relative string without back slashes, empty parts or device names, and a full URL
    // is refused as well.
    for (const auto& c : cases) {
        const json doc = document({entry("manifest/data/a.bin"), c.element});
        EXPECT_EQ(buildMessage(doc), c.message) << c.element.dump();
    }
}

TEST(ManifestTest, HashEdgesThatAreAccepted) {
    // Leading zeros are accepted, so "007" reads as 7; only the value zero is refused, not a
    // leading 0.
    const json doc = document({entry("manifest/a.bin", 0u, "007"),
                               entry("manifest/b.bin", 1u, "18446744073709551615")});
    std::string message;
    auto manifest = buildManifest(doc, message);
    ASSERT_TRUE(manifest.has_value()) << message;
    EXPECT_EQ(manifest->files[0].hash, 7u);
    EXPECT_EQ(manifest->files[0].size, 0u);
    EXPECT_EQ(manifest->files[1].hash, 18446744073709551615ULL);
}

TEST(ManifestTest, ParseHashText) {
    // parseHashText returns 0 for text it cannot convert, including overflow, empty text, a
    // trailing space and a sign. A result of 0 therefore cannot tell a real hash from a failure,
    // and manifests refuse a zero hash.
    EXPECT_EQ(parseHashText("007"), 7u);
    EXPECT_EQ(parseHashText("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(parseHashText("18446744073709551616"), 0u);
    EXPECT_EQ(parseHashText(""), 0u);
    EXPECT_EQ(parseHashText("12 "), 0u);
    EXPECT_EQ(parseHashText("-1"), 0u);

    // Text that starts with a letter also prints one error line quoting the text.
    testing::internal::CaptureStderr();
    parseHashText("x1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error parsing hash value 'x1'\n");
}

TEST(ManifestTest, ReservedDeviceNamePassesTextCheckButNotTheLocalRule) {
    // con.txt passes the text rules, but the build refuses it as a local path and logs it. It then
    // reports no usable entries even though data/a.bin was valid, so one refused local path
    // discards the whole list.
    const json doc = document({entry("manifest/data/a.bin"), entry("manifest/con.txt")});
    std::string message;
    EXPECT_TRUE(validateManifestDocument(doc, message)) << message;

    testing::internal::CaptureStderr();
    EXPECT_EQ(buildMessage(doc), "manifest contains no usable file entries");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Rejecting unsafe local manifest path: manifest/con.txt\n");
}

TEST(ManifestTest, LoadFilesRejectsTheWholeListOnOneBadEntry) {
    struct Case {
        json element;
        std::string line;
    };
    // Each row pairs one bad second entry with the single line loadFiles prints; the duplicate
    // line shows the local path with manifest/ removed.
    const std::vector<Case> cases = {
        {"manifest/x.bin", "Rejecting malformed manifest entry\n"},
        {entry("manifest/x.bin", -4), "Rejecting malformed manifest entry\n"},
        {entry("other/x.bin"), "Rejecting unsafe manifest path: other/x.bin\n"},
        {entry("manifest/a\\b"), "Rejecting unsafe manifest path: manifest/a\\b\n"},
        {entry("manifest/nul"), "Rejecting unsafe local manifest path: manifest/nul\n"},
        {entry("manifest/x.bin", 1u, "0"), "Rejecting file with invalid hash: manifest/x.bin\n"},
        {entry("manifest/DATA/A.BIN"), "Rejecting duplicate manifest path: DATA/A.BIN\n"},
    };
    for (const auto& c : cases) {
        Manifest manifest("1");
        testing::internal::CaptureStderr();
        // loadFiles returns false and leaves the list empty, so the valid first entry is not kept
        // either.
        EXPECT_FALSE(manifest.loadFiles(document({entry("manifest/data/a.bin"), c.element})));
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(manifest.files.empty());
        EXPECT_EQ(output, c.line) << c.element.dump();
    }
    Manifest manifest("1");
    // A document that is not an object, or whose files value is not an array, is refused too.
    EXPECT_FALSE(manifest.loadFiles(json::array()));
    EXPECT_FALSE(manifest.loadFiles(json{{"files", 1}}));
}

TEST(ManifestTest, HostileDocumentIsRefusedAsAWhole) {
    // Deep nesting inside an entry is ignored (the parsed document is never copied or walked
    // recursively); hostile paths are refused at the first one.
    const std::vector<std::string> hostile = {
        "manifest/../../etc/passwd", "manifest/C:/Windows/x", "manifest/a/../../b",
        "manifest/a\\..\\..\\b",     "manifest/aux",          "manifest/x:y",
        "/etc/passwd",               "manifest/a<b",          "manifest/a|b"};
    for (const std::string& path : hostile) {
        // The first entry carries 20000 nested arrays in an unknown key, and the hostile path sits
        // in the second entry; the build must still fail with a message.
        const std::string text = R"({"version": "1", "files": [{"path": "manifest/ok.bin", "size": 1,
            "hash": "1", "junk": )" + std::string(20000, '[') + std::string(20000, ']') +
                                 R"(}, {"path": )" + json(path).dump() + R"(,
            "size": 1, "hash": "1"}]})";
        const json doc = json::parse(text);
        std::string message;
        EXPECT_FALSE(buildManifest(doc, message).has_value()) << path;
        EXPECT_FALSE(message.empty());
    }
}

TEST(ManifestTest, LargeManifestBuildsInOnePass) {
    std::vector<json> files;
    files.reserve(100000);
    // 100000 distinct paths, each with its own size, check that duplicate detection and building
    // cope with a large list and keep its order.
    for (int i = 0; i < 100000; ++i) {
        files.push_back(
            entry("manifest/data/f" + std::to_string(i) + ".bin", static_cast<unsigned>(i), "1"));
    }
    std::string message;
    auto manifest = buildManifest(document(std::move(files)), message);
    ASSERT_TRUE(manifest.has_value()) << message;
    EXPECT_EQ(manifest->files.size(), 100000u);
    EXPECT_EQ(manifest->files.back().localPath, std::filesystem::path("data/f99999.bin"));
}

}  // namespace
}  // namespace quenra::patch

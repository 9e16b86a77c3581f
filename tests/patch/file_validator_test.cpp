/*
 * These tests check how FileValidator sorts manifest entries against a folder.
 * validateAgainstManifestParallel puts each entry into missing, mismatched or invalid, leaves
 * matching entries out, and sums the manifest sizes of missing and mismatched entries into
 * bytesToDownload. A size that differs is enough for a mismatch, while an equal size leads to
 * hashing, which hashFile does with XXH64 and seed 0, the same hash hashOf gives. An optional
 * VerifiedFileRecord lets files the scan reached count as valid without being read, and a stop
 * token leaves missing and mismatched empty. Tests about permissions run in an unprivileged child
 * so that denied access takes effect.
 */
#include "patch/file_validator.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/test_environment.h"
#include "unprivileged_child.h"

namespace quenra::patch {
namespace {
namespace fs = std::filesystem;

// XXH64 with seed 0, the value hashFile must return for the same bytes.
std::uint64_t hashOf(const std::string& bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

// Creates the parent folders first. The temporary stream is flushed and closed at the end of the
// statement, so the file is complete on return.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Makes an entry for local with its remote path under manifest/ and the size and hash of bytes.
ManifestFile managed(const std::string& local, const std::string& bytes) {
    return {local, "manifest/" + local, bytes.size(), hashOf(bytes)};
}

// Manifest("1.0") uses the same string the record in RecordTrustsOnlyFilesTheScanReached is made
// with.
Manifest manifestOf(std::vector<ManifestFile> files) {
    Manifest manifest("1.0");
    manifest.files = std::move(files);
    return manifest;
}

// Returns sorted generic strings, so results compare equal whatever order the validation produced
// them in.
std::vector<std::string> localPaths(const std::vector<ManifestFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.localPath.generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(FileValidatorTest, EmptyFolderHasEverythingMissing) {
    const fs::path root = test::makeTempFolder("validate-empty");
    const Manifest manifest = manifestOf(
        {managed("a.bin", "aaaa"), managed("data/b.bin", std::string(1000, 'b')),
         managed("data/deep/c.bin", "")});
    const ValidationResult result =
        FileValidator(root).validateAgainstManifestParallel(manifest, {});
    EXPECT_EQ(localPaths(result.missing),
              (std::vector<std::string>{"a.bin", "data/b.bin", "data/deep/c.bin"}));
    EXPECT_TRUE(result.mismatched.empty());
    EXPECT_TRUE(result.invalid.empty());
    // 4 + 1000 + 0 = 1004: the empty c.bin is listed as missing yet adds no bytes.
    EXPECT_EQ(result.bytesToDownload, 1004u);
}

TEST(FileValidatorTest, MatchingSizeAndContentAreJudgedByHash) {
    const fs::path root = test::makeTempFolder("validate-content");
    writeFile(root / "good.bin", "same content");
    writeFile(root / "other.bin", "xxxx content");
    writeFile(root / "short.bin", "abc");
    writeFile(root / "empty.bin", "");
    // good.bin and empty.bin match. other.bin has the right 12 bytes but other content, so only
    // its hash exposes it, and short.bin is 3 bytes against 4.
    const Manifest manifest = manifestOf({managed("good.bin", "same content"),
                                          managed("other.bin", "same content"),
                                          managed("short.bin", "abcd"), managed("empty.bin", "")});
    const ValidationResult result =
        FileValidator(root).validateAgainstManifestParallel(manifest, {});
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(localPaths(result.mismatched), (std::vector<std::string>{"other.bin", "short.bin"}));
    // 12 for other.bin plus 4 for short.bin, counted from manifest sizes, not from what is on
    // disk.
    EXPECT_EQ(result.bytesToDownload, 12u + 4u);
}

TEST(FileValidatorTest, NamesDifferingOnlyByAsciiCaseAreFound) {
    const fs::path root = test::makeTempFolder("validate-case");
    writeFile(root / "Data" / "Texture.BIN", "pixels");
    writeFile(root / "MAPS" / "world.dat", "old map");
    // Both entries are found under other letter cases. texture.bin matches and is not listed,
    // while World.dat is mismatched and reported under the manifest's spelling.
    const Manifest manifest =
        manifestOf({managed("data/texture.bin", "pixels"), managed("maps/World.dat", "new map")});
    const ValidationResult result =
        FileValidator(root).validateAgainstManifestParallel(manifest, {});
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(localPaths(result.mismatched), std::vector<std::string>{"maps/World.dat"});
}

TEST(FileValidatorTest, PathsThroughLinksAreMissingInsideAndInvalidOutside) {
    const fs::path root = test::makeTempFolder("validate-links");
    const fs::path outside = test::makeTempFolder("validate-outside");
    writeFile(root / "real" / "a.bin", "aaa");
    writeFile(outside / "a.bin", "aaa");
    fs::create_directory_symlink(root / "real", root / "inner");
    fs::create_symlink(root / "real" / "a.bin", root / "file-link.bin");
    fs::create_directory_symlink(outside, root / "outer");
    // real/a.bin is reached through real folders. inner and file-link go through links inside root
    // and count as missing, while outer points outside root and is invalid.
    const Manifest manifest = manifestOf({managed("real/a.bin", "aaa"), managed("inner/a.bin", "aaa"),
                                          managed("file-link.bin", "aaa"),
                                          managed("outer/a.bin", "aaa")});
    const ValidationResult result =
        FileValidator(root).validateAgainstManifestParallel(manifest, {});
    EXPECT_EQ(localPaths(result.missing),
              (std::vector<std::string>{"file-link.bin", "inner/a.bin"}));
    EXPECT_EQ(localPaths(result.invalid), std::vector<std::string>{"outer/a.bin"});
    EXPECT_TRUE(result.mismatched.empty());
    // 3 + 3 for the two missing entries; the invalid one adds nothing.
    EXPECT_EQ(result.bytesToDownload, 6u);
}

// The record names a file by its manifest path; its stamps are taken before the scan has ended,
// yet only a file the scan reached through real folders, under its own spelling or another letter
// case, may count as valid without being read.
TEST(FileValidatorTest, RecordTrustsOnlyFilesTheScanReached) {
    const fs::path root = test::makeTempFolder("validate-record-links");
    writeFile(root / "real" / "a.bin", "aaa");
    writeFile(root / "data" / "b.bin", "bbb");
    fs::create_directory_symlink(root / "real", root / "inner");
    fs::create_symlink(root / "real" / "a.bin", root / "file-link.bin");
    // Dereferences the stamp without a check, which holds only because each of these files exists.
    const auto stampOf = [&](const char* path) { return *platform::fileStamp(root / path); };
    // One hour after now, in nanoseconds: 3,600,000,000,000.
    const std::int64_t later = platform::currentTimeNs() + 3'600'000'000'000;
    VerifiedFileRecord record(root.generic_string(), "1.0", platform::currentTimeNs());
    // The stamps the paths would show if they were looked up through the links.
    record.add({"real/a.bin", hashOf("aaa"), stampOf("real/a.bin")}, later);
    record.add({"inner/a.bin", hashOf("aaa"), stampOf("real/a.bin")}, later);
    record.add({"file-link.bin", hashOf("aaa"), stampOf("real/a.bin")}, later);
    // Recorded under a spelling that differs from data/b.bin on disk only by letter case.
    record.add({"Data/B.bin", hashOf("bbb"), stampOf("data/b.bin")}, later);
    const Manifest manifest =
        manifestOf({managed("real/a.bin", "aaa"), managed("inner/a.bin", "aaa"), managed("file-link.bin", "aaa"),
                    managed("Data/B.bin", "bbb")});

    const ValidationResult result =
        FileValidator(root).validateAgainstManifestParallel(manifest, {}, &record);
    EXPECT_EQ(localPaths(result.missing), (std::vector<std::string>{"file-link.bin", "inner/a.bin"}));
    EXPECT_TRUE(result.mismatched.empty());
    EXPECT_TRUE(result.invalid.empty());
    EXPECT_EQ(result.filesTrusted, 2u) << "real/a.bin, and Data/B.bin through its other spelling";
    // Neither trusted file was hashed, and the two link paths were not trusted despite their
    // matching record entries.
    EXPECT_EQ(result.filesHashed, 0u);
    std::vector<std::string> verified;
    for (const VerifiedFile& file : result.verified) verified.push_back(file.localPath);
    std::sort(verified.begin(), verified.end());
    EXPECT_EQ(verified, (std::vector<std::string>{"Data/B.bin", "real/a.bin"}));
}

TEST(FileValidatorTest, UnsafeLocalPathIsInvalid) {
    const fs::path root = test::makeTempFolder("validate-unsafe");
    // con.txt is judged invalid along with the path that climbs out of root. Invalid entries add
    // nothing to bytesToDownload, and nothing is written above root.
    const Manifest manifest = manifestOf({managed("../escape.bin", "x"), managed("con.txt", "x")});
    const ValidationResult result =
        FileValidator(root).validateAgainstManifestParallel(manifest, {});
    EXPECT_EQ(localPaths(result.invalid), (std::vector<std::string>{"../escape.bin", "con.txt"}));
    EXPECT_EQ(result.bytesToDownload, 0u);
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape.bin"));
}

TEST(FileValidatorTest, StopDuringScanGivesEmptyResult) {
    const fs::path root = test::makeTempFolder("validate-stop");
    writeFile(root / "a.bin", "a");
    std::stop_source stop;
    // Stopped before the call, the scan yields nothing: not a.bin, whose content is wrong, nor
    // missing.bin, which is absent.
    stop.request_stop();
    const ValidationResult result = FileValidator(root).validateAgainstManifestParallel(
        manifestOf({managed("a.bin", "b"), managed("missing.bin", "m")}), stop.get_token());
    EXPECT_TRUE(result.missing.empty());
    EXPECT_TRUE(result.mismatched.empty());
    EXPECT_TRUE(result.invalid.empty());
    EXPECT_EQ(result.bytesToDownload, 0u);
}

// Whether this process holds `file` open (its descriptors as the kernel lists them).
bool isOpenHere(const fs::path& file) {
    // Errors are ignored. If the descriptor folder cannot be listed the loop is skipped, and an
    // unreadable link gives an empty path that matches nothing.
    std::error_code error;
    for (const auto& descriptor : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        // The links name absolute resolved paths, which is why the caller canonicalizes root
        // before comparing.
        if (fs::read_symlink(descriptor.path(), linkError) == file) return true;
    }
    return false;
}

TEST(FileValidatorTest, StopWhileHashingRecordsNoMismatch) {
    const fs::path root = fs::canonical(test::makeTempFolder("validate-stop-hashing"));
    // A sparse file far too large to hash before the stop arrives; its size matches the manifest,
    // so it is opened and hashed, and its hash cannot match.
    constexpr std::uint64_t kSize = 64ull << 30;
    // 64ull << 30 is 68,719,476,736 bytes, reached with resize_file rather than by writing.
    writeFile(root / "huge.bin", "");
    fs::resize_file(root / "huge.bin", kSize);
    // The manifest gives hash 1: the size matches but the hash will not.
    const Manifest manifest = manifestOf({ManifestFile{"huge.bin", "manifest/huge.bin", kSize, 1}});

    std::stop_source stop;
    std::atomic<bool> finished{false};
    // Waits until the validator holds huge.bin open, then stops it midway. Setting finished lets
    // the thread end even if the call returns first, so the join at scope end cannot wait forever.
    std::jthread stopper([&] {
        while (!finished.load() && !isOpenHere(root / "huge.bin")) std::this_thread::yield();
        stop.request_stop();
    });
    const ValidationResult result = FileValidator(root).validateAgainstManifestParallel(manifest, stop.get_token());
    finished = true;
    EXPECT_TRUE(stop.stop_requested());
    // A hash cut short by the stop must not count as a mismatch, so nothing is listed and nothing
    // is to be downloaded.
    EXPECT_TRUE(result.mismatched.empty());
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(result.bytesToDownload, 0u);
}

TEST(FileValidatorTest, HashFileStreamsTheWholeFile) {
    const fs::path folder = test::makeTempFolder("hash");
    // The sizes are 0, 1, either side of 8192, either side of 131072, and one large odd size, each
    // compared with one-shot XXH64 of the same bytes.
    for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 131072u, 131073u, 1000003u}) {
        std::string bytes(size, '\0');
        // A byte pattern that varies with position, so a chunk read twice or skipped changes the
        // hash.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
        writeFile(folder / "f.bin", bytes);
        EXPECT_EQ(hashFile(folder / "f.bin", {}), hashOf(bytes)) << size;
    }
    std::stop_source stop;
    stop.request_stop();
    // A stopped token gives 0 instead of a hash.
    EXPECT_EQ(hashFile(folder / "f.bin", stop.get_token()), 0u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(hashFile(folder / "absent.bin", {}), 0u);
    // A file that cannot be opened gives 0 and exactly this line on standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open file for hashing: " + (folder / "absent.bin").generic_string() + "\n");
    EXPECT_EQ(hashFile(folder, {}), 0u);  // a directory opens but cannot be read
}

TEST(FileValidatorTest, UnreadableFilesAreMismatchedAndWrongSizeIsNeverOpened) {
    const fs::path root = test::makeTempFolder("validate-unreadable");
    writeFile(root / "right-size.bin", "1234");
    writeFile(root / "wrong-size.bin", "123");
    // Both files lose all permissions, and the child runs unprivileged so the denial holds.
    fs::permissions(root / "right-size.bin", fs::perms::none);
    fs::permissions(root / "wrong-size.bin", fs::perms::none);
    test::openPathForOthers(root);
    const Manifest manifest =
        manifestOf({managed("right-size.bin", "1234"), managed("wrong-size.bin", "1234")});

    const test::ChildOutput child = test::runUnprivileged([&] {
        const ValidationResult result =
            FileValidator(root).validateAgainstManifestParallel(manifest, {});
        std::string text;
        for (const auto& path : localPaths(result.mismatched)) text += path + ";";
        return text + std::to_string(result.bytesToDownload);
    });
    ASSERT_EQ(child.exitCode, 0) << child.errors;
    // Both files are mismatched: 4 + 4 = 8 bytes, the manifest size counted for each.
    EXPECT_EQ(child.text, "right-size.bin;wrong-size.bin;8");
    // Only the file whose size matched was opened for hashing.
    EXPECT_EQ(child.errors, "Failed to open file for hashing: " +
                                (root / "right-size.bin").generic_string() + "\n");
}

// A folder the player may not list is left out without a word, and the scan goes on past it.
TEST(FileValidatorTest, UnlistableFolderIsSkippedAndTheScanGoesOn) {
    const fs::path root = test::makeTempFolder("validate-unlistable");
    writeFile(root / "a" / "one.bin", "1");
    writeFile(root / "locked" / "two.bin", "2");
    writeFile(root / "z" / "three.bin", "3");
    // owner_exec alone lets the folder be passed through but not listed.
    fs::permissions(root / "locked", fs::perms::owner_exec);
    test::openPathForOthers(root);
    const Manifest manifest =
        manifestOf({managed("a/one.bin", "1"), managed("locked/two.bin", "2"), managed("z/three.bin", "3")});

    const test::ChildOutput child = test::runUnprivileged([&] {
        const ValidationResult result = FileValidator(root).validateAgainstManifestParallel(manifest, {});
        std::string text = "missing:";
        for (const auto& path : localPaths(result.missing)) text += path + ";";
        text += " invalid:";
        for (const auto& path : localPaths(result.invalid)) text += path + ";";
        return text + " hashed:" + std::to_string(result.filesHashed) + " mismatched:" +
               std::to_string(result.mismatched.size());
    });
    ASSERT_EQ(child.exitCode, 0) << child.errors;
    // locked/two.bin is reported invalid, not missing. a/one.bin and z/three.bin are still hashed
    // and match, and nothing is printed.
    EXPECT_EQ(child.text, "missing: invalid:locked/two.bin; hashed:2 mismatched:0");
    EXPECT_EQ(child.errors, "");
}

TEST(FileValidatorTest, LargeManifestIsValidated) {
    const fs::path root = test::makeTempFolder("validate-many");
    std::vector<ManifestFile> files;
    // 3000 entries are spread over d0 to d9. Entries with i % 3 == 0 are never written, == 1 get
    // the right bytes and == 2 get an extra !, so i = 5 gives d5/f5.bin holding content 5! instead
    // of content 5.
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = "content " + std::to_string(i);
        if (i % 3 != 0) writeFile(root / name, i % 3 == 1 ? bytes : bytes + "!");
        files.push_back(managed(name, bytes));
    }
    const ValidationResult result =
        FileValidator(root).validateAgainstManifestParallel(manifestOf(std::move(files)), {});
    // A third of 3000 each for missing and mismatched; the thousand correct files are not listed.
    EXPECT_EQ(result.missing.size(), 1000u);
    EXPECT_EQ(result.mismatched.size(), 1000u);
    EXPECT_TRUE(result.invalid.empty());
}

}  // namespace
}  // namespace quenra::patch

// The record of verified files: what it trusts, and that a damaged or foreign record is refused.
#include "patch/verified_file_record.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <xxhash.h>

#include <fstream>
#include <functional>
#include <string>

#include "support/test_environment.h"

namespace quenra::patch {
namespace {
namespace fs = std::filesystem;

// Stamps and record times are in nanoseconds, so every duration is built from this constant.
constexpr std::int64_t kSecond = 1'000'000'000;
// A fixed time for the record's last full pass keeps the cases independent of the real clock.
constexpr std::int64_t kRecordedAt = 1'700'000'000 * kSecond;

// Taken an hour before kRecordedAt, well outside the settle time, so add keeps it. Its size of 300
// matches manifestFile's default size.
const platform::FileStamp kStamp{.size = 300,
                                 .modifiedNs = kRecordedAt - 3600 * kSecond,
                                 .changedNs = kRecordedAt - 3600 * kSecond,
                                 .inode = 4711,
                                 .device = 2049};

// The defaults equal the hash and size that recordWith stores, so an unchanged stamp with a
// default entry is trusted, and changing either argument gives a mismatch.
ManifestFile manifestFile(std::uint64_t hash = 0xABCDEF, std::uint64_t size = 300) {
    return {"data/pack.bin", "manifest/data/pack.bin", size, hash};
}

// observedNs is the time add compares against the stamp's times when it decides whether the stamp
// has settled.
VerifiedFileRecord recordWith(const platform::FileStamp& stamp, std::int64_t observedNs = kRecordedAt) {
    VerifiedFileRecord record("/games/quenra", "2.0", kRecordedAt);
    record.add({"data/pack.bin", 0xABCDEF, stamp}, observedNs);
    return record;
}

// Binary mode reads the bytes exactly, so the damage cases cut and change the text the checksum
// covers.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncating ensures that a shorter damaged text fully replaces a longer one left by the previous
// case.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Each case changes one field of a copy of the recorded stamp, or of the wanted manifest entry,
// and only the case where everything still matches is trusted.
TEST(VerifiedFileRecordTest, TrustsOnlyAnUnchangedStampWithTheSameHash) {
    struct Case {
        const char* name;
        std::function<void(platform::FileStamp&)> changeFile;
        ManifestFile wanted;
        bool trusted;
    };
    // In "size differs" the current stamp and the manifest both say 301, so the only mismatch is
    // the 300 held in the record.
    const Case cases[] = {
        {"unchanged", [](platform::FileStamp&) {}, manifestFile(), true},
        {"change time moved (contents rewritten, times restored)", [](auto& s) { s.changedNs += 1; }, manifestFile(),
         false},
        {"modification time moved", [](auto& s) { s.modifiedNs += kSecond; }, manifestFile(), false},
        {"size differs", [](auto& s) { s.size = 301; }, manifestFile(0xABCDEF, 301), false},
        {"another file under the same name", [](auto& s) { s.inode += 1; }, manifestFile(), false},
        {"another device", [](auto& s) { s.device += 1; }, manifestFile(), false},
        {"the manifest wants another hash", [](platform::FileStamp&) {}, manifestFile(0x12345), false},
        {"the manifest wants another size", [](platform::FileStamp&) {}, manifestFile(0xABCDEF, 299), false},
    };
    const VerifiedFileRecord record = recordWith(kStamp);
    for (const Case& c : cases) {
        // A fresh copy per case keeps earlier changes from adding up.
        platform::FileStamp current = kStamp;
        c.changeFile(current);
        EXPECT_EQ(record.trusts(c.wanted, current), c.trusted) << c.name;
    }
    // Same hash, size and stamp, but under another path, which has no entry.
    ManifestFile other = manifestFile();
    other.localPath = "data/other.bin";
    EXPECT_FALSE(record.trusts(other, kStamp)) << "a file the record does not list";
}

TEST(VerifiedFileRecordTest, StampsTakenWithinTheSettleTimeAreNotRecorded) {
    // A file written in the same clock tick as its check could change again without its stamp moving.
    platform::FileStamp fresh = kStamp;
    // One nanosecond younger than kSettleNs at observation, so add drops it.
    fresh.changedNs = kRecordedAt - VerifiedFileRecord::kSettleNs + 1;
    EXPECT_TRUE(recordWith(fresh).files().empty());
    platform::FileStamp freshlyModified = kStamp;
    // A modification time equal to the observation time is dropped too, so both times are held to
    // the settle rule.
    freshlyModified.modifiedNs = kRecordedAt;
    EXPECT_TRUE(recordWith(freshlyModified).files().empty());
    platform::FileStamp settled = kStamp;
    // An age of exactly kSettleNs counts as settled: the boundary is inclusive.
    settled.changedNs = kRecordedAt - VerifiedFileRecord::kSettleNs;
    EXPECT_EQ(recordWith(settled).files().size(), 1u);
}

TEST(VerifiedFileRecordTest, WrittenAndReadBackTheSame) {
    const fs::path file = test::makeTempFolder("record-roundtrip") / "verified-files.txt";
    // The folder path contains a space, to show that the header field is not split on blanks.
    VerifiedFileRecord record("/games/quenra folder", "2.0.1", kRecordedAt);
    record.add({"data/pack.bin", 0xABCDEF, kStamp}, kRecordedAt);
    // The largest 64-bit hash and a path with a space and a non-ASCII letter must come back
    // unchanged.
    record.add({"data/with space/ü.bin", 0xFFFFFFFFFFFFFFFF, kStamp}, kRecordedAt);
    record.add({"bad\nname.bin", 1, kStamp}, kRecordedAt);  // cannot be one line: left out
    ASSERT_TRUE(record.write(file));
    // A successful write leaves no file with the ".new" suffix beside the record.
    EXPECT_FALSE(fs::exists(fs::path(file) += ".new"));

    std::string error;
    const auto read = VerifiedFileRecord::read(file, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->gameFolder(), "/games/quenra folder");
    EXPECT_EQ(read->manifestVersion(), "2.0.1");
    EXPECT_EQ(read->lastFullPassNs(), kRecordedAt);
    // Only two entries remain because the name containing a newline was left out; index 1 shows
    // that the order of adding is kept.
    ASSERT_EQ(read->files().size(), 2u);
    EXPECT_EQ(read->files()[1].localPath, "data/with space/ü.bin");
    EXPECT_EQ(read->files()[1].hash, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(read->files()[1].stamp, kStamp);
    // The entry read back still trusts the unchanged file it was written for.
    EXPECT_TRUE(read->trusts(manifestFile(), kStamp));
}

TEST(VerifiedFileRecordTest, StampsNotOlderThanTheRecordFileAreNotTrusted) {
    // The record file's own time is the file system's clock: an entry from its tick or later may
    // belong to a change made while the record was written.
    const fs::path file = test::makeTempFolder("record-racy") / "verified-files.txt";
    platform::FileStamp future = kStamp;
    // The change time lies an hour ahead of the real clock, so it cannot be older than the
    // modification time of the record file written now.
    future.changedNs = platform::currentTimeNs() + 3600 * kSecond;
    future.modifiedNs = kStamp.modifiedNs;
    VerifiedFileRecord record("/games/quenra", "2.0", kRecordedAt);
    // Observed exactly kSettleNs after the change, so add keeps it in memory; only the comparison
    // with the file's time made after read can refuse it.
    record.add({"data/pack.bin", 0xABCDEF, future}, future.changedNs + VerifiedFileRecord::kSettleNs);
    ASSERT_EQ(record.files().size(), 1u);
    ASSERT_TRUE(record.write(file));
    std::string error;
    const auto read = VerifiedFileRecord::read(file, error);
    ASSERT_TRUE(read) << error;
    // The entry matches in every field, so this refusal comes from the time of the record file
    // alone.
    EXPECT_FALSE(read->trusts(manifestFile(), future));
}

TEST(VerifiedFileRecordTest, DamagedRecordsAreRefusedWithAReason) {
    const fs::path folder = test::makeTempFolder("record-damaged");
    const fs::path good = folder / "good.txt";
    ASSERT_TRUE(recordWith(kStamp).write(good));
    // The text of a valid record, from which every case below derives its damage.
    const std::string text = readText(good);

    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"cut in the middle", [](std::string t) { return t.substr(0, t.size() / 2); }},
        {"last line cut", [](std::string t) { return t.substr(0, t.size() - 3); }},
        {"one byte of an entry changed",
         [](std::string t) {
             // Only the first letter of the stored path changes, so only the checksum can reveal
             // it.
             t[t.find("data/pack.bin")] = 'D';
             return t;
         }},
        {"a digit of a stamp changed",
         [](std::string t) {
             // The spaces around the stamp's inode make the match a whole field; at + 1 is its
             // first digit.
             const auto at = t.find(" 4711 ");
             t[at + 1] = '5';
             return t;
         }},
        {"checksum line missing", [](std::string t) { return t.substr(0, t.rfind("checksum")); }},
        {"not a record at all", [](std::string) { return std::string("hello\nchecksum 0000000000000000\n"); }},
        {"a future format",
         [](std::string) {
             VerifiedFileRecord record("/games/quenra", "2.0", kRecordedAt);
             std::string body = record.serialize();
             // The old checksum line is cut off, a field that reads " 1" is raised to " 2", and a
             // correct XXH64 with seed 0 is appended as 16 lowercase hex digits. The checksum
             // therefore matches, and only the raised number can cause the refusal.
             body = body.substr(0, body.rfind("checksum"));
             body.replace(body.find(" 1\n"), 3, " 2\n");
             return body + fmt::format("checksum {:016x}\n", XXH64(body.data(), body.size(), 0));
         }},
    };
    for (const Case& c : cases) {
        // Every case reuses one path; writeText truncates it each time.
        const fs::path file = folder / "damaged.txt";
        writeText(file, c.damage(text));
        std::string error;
        EXPECT_FALSE(VerifiedFileRecord::read(file, error)) << c.name;
        // A refusal must always carry a reason, so that a damaged record is told apart from a
        // missing one.
        EXPECT_FALSE(error.empty()) << c.name;
    }

    std::string error;
    // A missing file returns nothing with an empty error: a first start without a record is not
    // reported as damage.
    EXPECT_FALSE(VerifiedFileRecord::read(folder / "missing.txt", error));
    EXPECT_EQ(error, "") << "no record at all is not a fault";
    // A folder where the record should be is a real fault and needs a reason.
    fs::create_directory(folder / "a-folder.txt");
    EXPECT_FALSE(VerifiedFileRecord::read(folder / "a-folder.txt", error));
    EXPECT_FALSE(error.empty());
}

TEST(VerifiedFileRecordTest, ARecordOfAnotherUserIsRefused) {
    // Only root can hand a file to another user, so other runs skip.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path file = test::makeTempFolder("record-owner") / "verified-files.txt";
    ASSERT_TRUE(recordWith(kStamp).write(file));
    // Ownership moves to "nobody" after the write; the contents stay valid, so only the owner
    // check can refuse it.
    ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::string error;
    EXPECT_FALSE(VerifiedFileRecord::read(file, error));
    // The exact text is checked, so this refusal is told apart from damage.
    EXPECT_EQ(error, "the record belongs to another user");
}

}  // namespace
}  // namespace quenra::patch

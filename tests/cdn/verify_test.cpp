// Damaged objects: one byte changed in place is found by verify, refused by publish and rollback,
// and rewritten from the build by publish --repair.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cdn_fixture.h"
#include "patch/manifest.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

class VerifyTest : public PublishFolderTest {
protected:
    void SetUp() override {
        makeBuild("verify", 5);
        // A 3 MiB file whose bytes vary with their position, so it is longer than the 1 MiB + 17
        // offset that damage() changes and gives verify megabytes to read.
        std::string big(3 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
        writeFile(build_ / "data/big.pak", big);
        // Every test starts from one published release, 1.0.0.
        ASSERT_EQ(publish().exitCode, 0);
    }
    // The object of a published file, as the live manifest names it.
    fs::path objectOf(const std::string& path) {
        // The live manifest's file name comes from config.json; entries are matched on "manifest/"
        // plus the build-relative path, and the object name is joined to the CDN root.
        const nlohmann::json config = readJson(cdn_ / "config.json");
        const nlohmann::json manifest = readJson(cdn_ / config["manifest_file"].get<std::string>());
        for (const auto& file : manifest["files"]) {
            if (file["path"] == "manifest/" + path) return cdn_ / file["object"].get<std::string>();
        }
        // An unpublished path fails the test and yields an empty path.
        ADD_FAILURE() << path << " is not published";
        return {};
    }
    // One byte changed in place: same size, and the time a later write gives it.
    static void damage(const fs::path& object) {
        std::string bytes = readFile(object);
        // XOR with a non-zero value always changes the byte and keeps the length, so a size check
        // cannot notice it; the object must be longer than 1 MiB + 17 bytes.
        bytes[1024 * 1024 + 17] ^= 0x5a;
        writeFile(object, bytes);
        // A write time two seconds ahead makes the object newer than the history records, which is
        // what makes publish reread it instead of trusting it.
        fs::last_write_time(object, fs::file_time_type::clock::now() + std::chrono::seconds(2));
    }
};

TEST_F(VerifyTest, AWholeReleaseVerifiesAndReportsWhatItRead) {
    const auto text = runCdn({"verify", cdn_.string()});
    EXPECT_EQ(text.exitCode, 0) << text.output;
    EXPECT_THAT(text.output, HasSubstr("release 1.0.0 (live)"));
    EXPECT_THAT(text.output, HasSubstr("7 file(s), all verified"));

    const auto json = runCdn({"verify", cdn_.string(), "--all", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const nlohmann::json report = nlohmann::json::parse(json.output);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["releases"].size(), 1u);
    // At least 3 MiB read shows that the big file's content was really read, not only its size
    // checked.
    EXPECT_GE(report["bytes_read"], 3 * 1024 * 1024);
}

TEST_F(VerifyTest, OneChangedByteInALiveObjectIsNamedByVerifyAndRefusedByPublishUntilRepaired) {
    const fs::path object = objectOf("data/big.pak");
    damage(object);

    const auto found = runCdn({"verify", cdn_.string(), "--json"});
    // Exit code 1 marks a found fault, and the JSON report on standard output still parses.
    EXPECT_EQ(found.exitCode, 1) << found.output;
    const nlohmann::json report = nlohmann::json::parse(found.output);
    EXPECT_EQ(report["ok"], false);
    ASSERT_EQ(report["releases"][0]["faults"].size(), 1u) << report.dump(2);
    const nlohmann::json fault = report["releases"][0]["faults"][0];
    EXPECT_EQ(fault["path"], "data/big.pak");
    // The fault names the object relative to the CDN root, with forward slashes.
    EXPECT_EQ(fault["object"], object.lexically_relative(cdn_).generic_string());
    EXPECT_THAT(fault["problem"].get<std::string>(), HasSubstr("damaged"));

    // The object is newer than anything the history records: publish reads it and refuses.
    const auto refused = publish();
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("'data/big.pak': the object objects/"));
    EXPECT_THAT(refused.output, HasSubstr("is damaged"));
    EXPECT_THAT(refused.output, HasSubstr("--repair"));

    // --repair rewrites the damaged object from the build; the report counts one repaired object,
    // and a later verify passes again.
    const auto repaired = publish({"--repair", "--json"});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
    EXPECT_EQ(nlohmann::json::parse(repaired.output)["repaired"], 1);
    EXPECT_EQ(runCdn({"verify", cdn_.string()}).exitCode, 0);
}

TEST_F(VerifyTest, RollbackRefusesAReleaseWithADamagedObject) {
    // The object that release 1.0.0 used for part0.bin; after the build changes and 1.0.1 is
    // published, only the older release needs it.
    const fs::path first = objectOf("data/part0.bin");
    writeFile(build_ / "data/part0.bin", "changed");
    ASSERT_EQ(publish().exitCode, 0);
    writeFile(first, "PART 0");  // same size, other bytes
    fs::last_write_time(first, fs::file_time_type::clock::now() + std::chrono::seconds(2));

    // Making 1.0.0 live needs the overwritten object, so rollback refuses, 1.0.1 stays live, and
    // verify --all names the fault under 1.0.0.
    const auto refused = runCdn({"rollback", cdn_.string(), "1.0.0"});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("(data/part0.bin)"));
    EXPECT_THAT(refused.output, HasSubstr("cannot be made live again"));
    const auto all = runCdn({"verify", cdn_.string(), "--all"});
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_THAT(all.output, HasSubstr("release 1.0.0: objects/"));
    EXPECT_THAT(all.output, HasSubstr("release 1.0.1 (live)"));
}

}  // namespace
}  // namespace quenra::cdn

// A small record replaced whole: never through a link planted at its name, and, for an elevated copy
// keeping the record of the player who started it, only in that player's own folder and as theirs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "support/test_environment.h"

namespace quenra::platform {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets PKEXEC_UID for one scope, as pkexec does for the copy it starts.
class InvokedBy {
public:
    explicit InvokedBy(unsigned userId) { ::setenv("PKEXEC_UID", std::to_string(userId).c_str(), 1); }
    ~InvokedBy() { ::unsetenv("PKEXEC_UID"); }
};

TEST(ReplaceFileContents, ReplacesWholeAndNeverFollowsALink) {
    const fs::path folder = test::makeTempFolder("replace");
    const fs::path file = folder / "release-serial.live.txt";
    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "keep me\n";
    std::string error;
    ASSERT_TRUE(replaceFileContents(file, "7\n", false, &error)) << error;
    EXPECT_EQ(readText(file), "7\n");

    // A link at the final name is replaced, not written through.
    fs::remove(file);
    fs::create_symlink(victim, file);
    ASSERT_TRUE(replaceFileContents(file, "8\n", false, &error)) << error;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(readText(file), "8\n");
    EXPECT_EQ(readText(victim), "keep me\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "no temporary file left";
}

TEST(ReplaceFileContents, ARecordForThePlayerGoesOnlyToTheirFolderAndBecomesTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as an elevated copy has";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody'";
    const fs::path home = test::makeTempFolder("player");
    const fs::path theirs = home / "theirs";
    const fs::path roots = home / "roots";
    fs::create_directories(theirs);
    fs::create_directories(roots);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    std::string error;
    EXPECT_FALSE(replaceFileContents(theirs / "record.txt", "1\n", true, &error)) << "nobody to act for";
    const InvokedBy player(nobody->pw_uid);
    ASSERT_TRUE(replaceFileContents(theirs / "record.txt", "5\n", true, &error)) << error;
    struct stat status {};
    ASSERT_EQ(::stat((theirs / "record.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, nobody->pw_uid);
    EXPECT_EQ(readText(theirs / "record.txt"), "5\n");

    // A folder the player does not own (a link they planted to a system folder looks like this).
    EXPECT_FALSE(replaceFileContents(roots / "record.txt", "5\n", true, &error));
    EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(roots / "record.txt"));
}

}  // namespace
}  // namespace quenra::platform

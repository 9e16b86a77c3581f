// verify-install: the patcher's validator run over an installed folder against a published build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cdn_fixture.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

// A first publish of three files, one of them empty, then a copy of the build as the install, so
// every file matches and the report names version 1.0.0.
TEST(VerifyInstallTest, ReportsCurrentThenNamesWhatDiffers) {
    const fs::path folder = quenra::test::makeTempFolder("verify");
    const fs::path build = folder / "build";
    writeFile(build / "bin/game", "game");
    writeFile(build / "data/a.bin", "aaaa");
    writeFile(build / "data/b.bin", "");
    ASSERT_EQ(runCdn({"publish", build.string(), (folder / "cdn").string(), "--config",
                      writeOperatorConfig(folder).string()})
                  .exitCode,
              0);
    fs::copy(build, folder / "install", fs::copy_options::recursive);

    const auto current = runCdn({"verify-install", (folder / "cdn").string(), (folder / "install").string()});
    EXPECT_EQ(current.exitCode, 0) << current.output;
    EXPECT_THAT(current.output, HasSubstr("all 3 file(s) of manifest version 1.0.0 are installed and verified"));

    // The same four bytes in another case keep the size, so only the contents can show the file
    // differs.
    writeFile(folder / "install/data/a.bin", "AAAA");
    fs::remove(folder / "install/data/b.bin");
    const auto stale = runCdn({"verify-install", (folder / "cdn").string(), (folder / "install").string()});
    EXPECT_EQ(stale.exitCode, 1);
    EXPECT_THAT(stale.output, HasSubstr("missing: data/b.bin"));
    EXPECT_THAT(stale.output, HasSubstr("different: data/a.bin"));
    // Two files differ, and the summary counts them out of the 3 in the manifest.
    EXPECT_THAT(stale.output, HasSubstr("2 of 3 file(s)"));
}

// The folder handed to runProgram is where the launch record is then read.
TEST(SampleGameTest, ShowsItsArgumentsAndWhereItRan) {
    const fs::path folder = quenra::test::makeTempFolder("sample");
    const auto result =
        quenra::test::runProgram(sampleGameExecutable(), {"--realm", "demo world", "--windowed"}, {}, folder);
    EXPECT_EQ(result.exitCode, 0);
    // "demo world" holds a space yet stays one argument, so the game counts 3.
    EXPECT_THAT(result.output, HasSubstr("with 3 argument(s): [--realm] [demo world] [--windowed]"));
    EXPECT_THAT(readFile(folder / "sample-game-launches.txt"), HasSubstr("[demo world]"));
}

}  // namespace
}  // namespace quenra::cdn

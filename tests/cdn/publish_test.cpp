// publish, run as the real quenra-cdn binary, checked with the patcher's own manifest loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cdn_files.h"
#include "cdn_fixture.h"
#include "patch/file_validator.h"
#include "patch/manifest.h"
#include "publisher.h"
#include "remote/configuration.h"
#include "util/text.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

// Fixture for publish tests: five files covering a deep folder, an empty file, a name with
// non-ASCII UTF-8 bytes and the 70000-byte game, published by the real tool.
class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quenra::test::makeTempFolder("publish");
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        config_ = writeOperatorConfig(folder_);
        writeFile(build_ / "bin/game", std::string(70000, 'g'));
        writeFile(build_ / "data/maps/deep/level1.map", "map one");
        writeFile(build_ / "data/empty.flag", "");
        writeFile(build_ / "data/\xC3\xA4mberfeld.txt", "non-ASCII name");
        writeFile(build_ / "readme.txt", "hello");
    }

    // Without --json or --progress, so tests here see the tool's plain text output.
    quenra::test::ProcessResult publish(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"publish", build_.string(), cdn_.string(), "--config", config_.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runCdn(arguments);
    }

    // Runs config.json through remote::validateConfiguration and the manifest through
    // patch::buildManifest, the checks the patcher makes; either failure is recorded without
    // stopping, and an empty Manifest("0") is returned so the caller can go on.
    patch::Manifest loadPublishedManifest() {
        const nlohmann::json config = readJson(cdn_ / "config.json");
        std::string error;
        EXPECT_TRUE(remote::validateConfiguration(config, error)) << error;
        const nlohmann::json document = readJson(cdn_ / config["manifest_file"].get<std::string>());
        const auto manifest = patch::buildManifest(document, error);
        EXPECT_TRUE(manifest.has_value()) << error;
        return manifest.value_or(patch::Manifest("0"));
    }

    // The CDN object of the published file `path`.
    static fs::path objectOf(const patch::Manifest& manifest, std::string_view path) {
        for (const patch::ManifestFile& file : manifest.files) {
            if (util::genericText(file.localPath) == path) return file.objectPath;
        }
        ADD_FAILURE() << path << " is not published";
        return {};
    }

    fs::path folder_;
    fs::path build_;
    fs::path cdn_;
    fs::path config_;
};

// A first publish copies all five files, even the empty one.
TEST_F(PublishTest, NestedEmptyAndNonAsciiFilesArePublishedAndAcceptedByThePatcherLoader) {
    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("5 copied"));

    const patch::Manifest manifest = loadPublishedManifest();
    EXPECT_EQ(manifest.version, "1.0.0");
    ASSERT_EQ(manifest.files.size(), 5u);
    for (const patch::ManifestFile& file : manifest.files) {
        const fs::path source = build_ / file.localPath;
        // Each file is an object named by the SHA-256 of its bytes.
        const std::string object = util::genericText(file.objectPath);
        const fs::path published = cdn_ / file.objectPath;
        // The object path is "objects/", the first two hex characters of the content's SHA-256,
        // "/", then the whole hex digest; a digest starting "3f" lands under objects/3f/.
        EXPECT_EQ(object, "objects/" + sha256Hex(readFile(source)).substr(0, 2) + "/" + sha256Hex(readFile(source)));
        EXPECT_EQ(file.size, fs::file_size(source)) << source;
        // The manifest hash is whatever patch::hashFile gives with default options, checked apart
        // from the SHA-256 object name.
        EXPECT_EQ(file.hash, patch::hashFile(source, {})) << source;
        EXPECT_EQ(readFile(published), readFile(source)) << published;
    }
    // The "manifest/" prefix of manifest paths is not a folder on the CDN.
    EXPECT_FALSE(fs::exists(cdn_ / "manifest"));

    // Nothing but the tree itself is left: no staging folder, no temporary file.
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(cdn_)) top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    // Exactly these four entries, so any staging folder or temporary file left behind would fail
    // the comparison.
    EXPECT_EQ(top, (std::vector<std::string>{".quenra-cdn", "config.json", "manifests", "objects"}));
    std::vector<std::string> tool;
    for (const auto& entry : fs::directory_iterator(cdn_ / ".quenra-cdn"))
        tool.push_back(entry.path().filename().string());
    std::sort(tool.begin(), tool.end());
    // builds/: what this publish read from the build, so that a republish need not read it again.
    EXPECT_EQ(tool, (std::vector<std::string>{"builds", "lock", "releases.json"}));
}

// Keys the tool has no use for, such as x_operator_note, are copied through unchanged, and
// manifest_file gets the name asked for.
TEST_F(PublishTest, ConfigurationKeepsTheOperatorsKeysAndNamesTheManifest) {
    ASSERT_EQ(publish({"--manifest-name", "manifests/live.json"}).exitCode, 0);
    const nlohmann::json config = readJson(cdn_ / "config.json");
    EXPECT_EQ(config["manifest_file"], "manifests/live.json");
    EXPECT_EQ(config["x_operator_note"], "kept as written");
    EXPECT_EQ(config["right_text_title"], "Operator's own text");
    EXPECT_EQ(config["game"]["arguments"], "--realm test");
    EXPECT_TRUE(fs::exists(cdn_ / "manifests/live.json"));

    // A later publish without --config updates the configuration already on the CDN.
    nlohmann::json edited = config;
    edited["right_text_content"] = "edited on the CDN";
    writeFile(cdn_ / "config.json", edited.dump());
    const auto again = runCdn({"publish", build_.string(), cdn_.string(), "--manifest-name", "manifest-2.json"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const nlohmann::json updated = readJson(cdn_ / "config.json");
    EXPECT_EQ(updated["right_text_content"], "edited on the CDN");
    EXPECT_EQ(updated["manifest_file"], "manifest-2.json");
}

// Only the map changed, so 1 file is copied and the other 4 are reused.
TEST_F(PublishTest, RepublishAfterChangingOneFileCopiesOnlyThatFile) {
    ASSERT_EQ(publish().exitCode, 0);
    writeFile(build_ / "data/maps/deep/level1.map", "map one, patched");

    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("1 copied"));
    EXPECT_THAT(result.output, HasSubstr("4 reused"));
    EXPECT_THAT(result.output, HasSubstr("copied data/maps/deep/level1.map"));
    EXPECT_EQ(readFile(cdn_ / objectOf(loadPublishedManifest(), "data/maps/deep/level1.map")), "map one, patched");
    // The version counts up its last group from 1.0.0 to 1.0.1.
    EXPECT_EQ(loadPublishedManifest().version, "1.0.1");

    // Publishing the same build again changes nothing, not even the version.
    const auto unchanged = publish();
    ASSERT_EQ(unchanged.exitCode, 0) << unchanged.output;
    EXPECT_THAT(unchanged.output, HasSubstr("0 copied"));
    EXPECT_EQ(loadPublishedManifest().version, "1.0.1");

    // An explicit --version replaces the counted one.
    ASSERT_EQ(publish({"--version", "2.0"}).exitCode, 0);
    EXPECT_EQ(loadPublishedManifest().version, "2.0");
}

// The object is cut to 3 of its 5 bytes; a publish must see it no longer matches the manifest and
// copy it again rather than reuse it.
TEST_F(PublishTest, ACutShortCdnObjectIsCopiedAgainNotReused) {
    ASSERT_EQ(publish().exitCode, 0);
    const fs::path object = cdn_ / objectOf(loadPublishedManifest(), "readme.txt");
    writeFile(object, "hel");  // an upload or copy that stopped half-way
    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("1 copied"));
    EXPECT_EQ(readFile(object), "hello");
}

// Data/Empty.flag and data/empty.flag would land on one file on a case-insensitive file system;
// the refusal comes before the CDN folder is even created.
TEST_F(PublishTest, NamesDifferingOnlyByCaseAreRefusedAndNothingIsWritten) {
    writeFile(build_ / "Data/Empty.flag", "x");
    const auto result = publish();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("Data/Empty.flag"));
    EXPECT_THAT(result.output, HasSubstr("data/empty.flag"));
    EXPECT_THAT(result.output, HasSubstr("only by letter case"));
    EXPECT_FALSE(fs::exists(cdn_));
}

// One bad build entry: make creates it in the build, given the build and a folder outside it; name
// becomes the test's name suffix.
struct BadBuildCase {
    const char* name;
    std::function<void(const fs::path& build, const fs::path& outside)> make;
    const char* named;    // the file the message must name
    const char* because;  // part of the reason
};

// Built on PublishTest, so each case starts from the same five-file build.
class PublishBadBuildTest : public PublishTest, public ::testing::WithParamInterface<BadBuildCase> {};

// A good publish first, then the bad entry and a republish as 9.9; the failure must name the file,
// give the reason and leave every file of the earlier publish as it was.
TEST_P(PublishBadBuildTest, StopsNamingTheFileAndLeavesTheEarlierPublishIntact) {
    ASSERT_EQ(publish().exitCode, 0);
    const std::vector<std::string> before = treeOf(cdn_);
    const fs::path outside = folder_ / "outside";
    writeFile(outside / "secret.txt", "not part of the game");
    GetParam().make(build_, outside);

    const auto result = publish({"--version", "9.9"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr(GetParam().named));
    EXPECT_THAT(result.output, HasSubstr(GetParam().because));
    EXPECT_EQ(treeOf(cdn_), before);
}

// Links leading out of the build, broken links, names some systems reserve or cannot hold, invalid
// UTF-8, names patchers use beside other files, and a pipe are each refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishBadBuildTest,
    ::testing::Values(
        BadBuildCase{"LinkLeadingOutside",
                     [](const fs::path& build, const fs::path& outside) {
                         // A file link from inside the build to the file outside it.
                         fs::create_symlink(outside / "secret.txt", build / "data/secret.txt");
                     },
                     "data/secret.txt", "leads outside the build folder"},
        BadBuildCase{"FolderLinkLeadingOutside",
                     [](const fs::path& build, const fs::path& outside) {
                         // A folder link to the whole outside folder, named by the link's own
                         // path.
                         fs::create_directory_symlink(outside, build / "data/extra");
                     },
                     "data/extra", "leads outside the build folder"},
        BadBuildCase{"BrokenLink",
                     [](const fs::path& build, const fs::path&) {
                         // A link to a path that does not exist.
                         fs::create_symlink(build / "nowhere", build / "data/broken.bin");
                     },
                     "data/broken.bin", "broken link"},
        BadBuildCase{"DeviceName",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "data/con.txt", "x"); },
                     "data/con.txt", "reserved device name"},
        BadBuildCase{"DeviceNameFolder",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "lpt1/a.bin", "x"); }, "lpt1/a.bin",
                     "reserved device name"},
        BadBuildCase{"TrailingDot",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "data/name.", "x"); }, "data/name.",
                     "ends in a space or a dot"},
        BadBuildCase{"ForbiddenCharacter",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "data/a:b.bin", "x"); },
                     "data/a:b.bin", "control character"},
        BadBuildCase{"Backslash",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "data/a\\b.bin", "x"); },
                     "data/a\\b.bin", "backslash"},
        BadBuildCase{"InvalidUtf8",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "data/bad\xFF.bin", "x"); },
                     "data/bad\\xff.bin", "not valid UTF-8"},
        // Names patchers give their own files beside another file of the build.
        BadBuildCase{"BackupNameOfAnotherFile",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "data/empty.flag.bak", "x"); },
                     "data/empty.flag.bak", "keep the previous version of 'data/empty.flag'"},
        BadBuildCase{"SetAsideNameOfAnotherFileInOtherLetterCase",
                     [](const fs::path& build, const fs::path&) { writeFile(build / "Readme.txt.PATCHING", "x"); },
                     "Readme.txt.PATCHING", "set 'readme.txt' aside under this name"},
        BadBuildCase{
            "Pipe",
            [](const fs::path& build, const fs::path&) { ASSERT_EQ(::mkfifo((build / "data/pipe").c_str(), 0644), 0); },
            "data/pipe", "not a regular file"}),
    [](const ::testing::TestParamInfo<BadBuildCase>& info) { return std::string(info.param.name); });

// Runs publishBuild in a child process as the nobody user, so the file's owner-only permissions
// make it unreadable; the child returns 0 only when the publish fails, names the file, says it
// cannot be read and leaves no CDN folder.
TEST_F(PublishTest, AnUnreadableFileIsRefusedByName) {
    if (!quenra::test::canDropPrivileges()) GTEST_SKIP() << "needs root to switch to nobody";
    const fs::path secret = build_ / "data/locked.bin";
    writeFile(secret, "locked");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    // Opens folder_ to everyone, so the unprivileged child can reach the build and could create
    // cdn-nobody; the only obstacle left is the locked file.
    fs::permissions(folder_, fs::perms::all);
    const int code = quenra::test::runInChild(
        [&] {
            ProgressReporter progress(ProgressStyle::Silent);
            std::string error;
            PublishRequest request{build_, folder_ / "cdn-nobody", "", config_, "manifest.json", "1.4.8"};
            const bool refused =
                !publishBuild(request, progress, error) && error.find("data/locked.bin") != std::string::npos &&
                error.find("cannot be read") != std::string::npos && !fs::exists(folder_ / "cdn-nobody");
            return refused ? 0 : 1;
        },
        true);
    EXPECT_EQ(code, 0);
}

TEST_F(PublishTest, AConfigurationThePatcherWouldRefuseStopsThePublish) {
    // A configuration with an executable path climbing out of the folder is refused with the
    // patcher's own message, and neither config.json nor any manifest is written.
    writeFile(config_, R"({"version": "1.4.8", "game": {"executable": "../escape"}})");
    const auto result = publish();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("'game.executable' must be a safe relative path"));
    EXPECT_FALSE(fs::exists(cdn_ / "config.json"));
    EXPECT_FALSE(fs::exists(cdn_ / "manifest"));
}

// No --config and no config.json on the CDN yet: the message points to --config and the CDN folder
// is never created.
TEST_F(PublishTest, AFirstPublishWithoutConfigurationExplainsWhatIsNeeded) {
    const auto result = runCdn({"publish", build_.string(), cdn_.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("--config"));
    EXPECT_FALSE(fs::exists(cdn_));
}

// The configuration written here has no version, so the published config.json gets "1.4.8".
TEST_F(PublishTest, AConfigurationWithoutVersionGetsThisPatchersVersion) {
    writeFile(config_, R"({"game": {"executable": "bin/game"}})");
    ASSERT_EQ(publish().exitCode, 0);
    EXPECT_EQ(readJson(cdn_ / "config.json")["version"], "1.4.8");
}

// The executable is missing from the build, yet the publish succeeds and only warns.
TEST_F(PublishTest, AGameExecutableOutsideTheBuildIsReportedAsAWarning) {
    config_ = writeOperatorConfig(folder_, "bin/missing-game");
    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("warning: the configured game executable 'bin/missing-game'"));
}

// A CDN folder inside the build is refused before the tool creates it.
TEST_F(PublishTest, CdnFolderInsideTheBuildIsRefused) {
    const auto result = runCdn({"publish", build_.string(), (build_ / "cdn").string(), "--config", config_.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("must not contain each other"));
    EXPECT_FALSE(fs::exists(build_ / "cdn"));
}

// A file named objects stands where a folder must go; the refusal comes before config.json or
// manifests/ exist.
TEST_F(PublishTest, AFileInTheWayOfAFolderIsReportedBeforeAnythingIsWritten) {
    writeFile(cdn_ / "objects", "not a folder");
    const auto result = publish();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("remove it first"));
    EXPECT_FALSE(fs::exists(cdn_ / "config.json"));
    EXPECT_FALSE(fs::exists(cdn_ / "manifests"));
}

// The output is captured, not a terminal, so progress comes as lines without carriage returns; the
// game's size shows as 70000 / 1024 = 68.36, printed "68.4 KiB".
TEST_F(PublishTest, WithoutATerminalProgressIsWrittenAsPlainLines) {
    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.output, HasSubstr("publish: 5 file(s)"));
    EXPECT_THAT(result.output, HasSubstr("  copied bin/game (68.4 KiB)"));
    EXPECT_THAT(result.output, ::testing::Not(HasSubstr("\r")));
}

// Each --patcher build goes to the object name of the system its format belongs to: the Windows
// image to QuenraPatcher.exe, the test patcher to QuenraPatcher.linux-x86_64.
TEST_F(PublishTest, PatcherBuildsGoToTheirSystemsObjectNames) {
    writeFile(folder_ / "QuenraPatcher-windows.exe", windowsImage());
    const auto result = publish({"--patcher", (folder_ / "QuenraPatcher-windows.exe").string(), "--patcher",
                                 quenra::test::patcherExecutable().string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFile(cdn_ / "QuenraPatcher.exe"), windowsImage());
    EXPECT_EQ(readFile(cdn_ / "QuenraPatcher.linux-x86_64"), readFile(quenra::test::patcherExecutable()));

    // A later publish with a new build replaces the object; one without --patcher leaves it.
    std::string newer = windowsImage();
    // Changing the last byte keeps the header intact but makes the contents differ.
    newer.back() = 'n';
    writeFile(folder_ / "QuenraPatcher-windows.exe", newer);
    ASSERT_EQ(publish({"--patcher", (folder_ / "QuenraPatcher-windows.exe").string()}).exitCode, 0);
    EXPECT_EQ(readFile(cdn_ / "QuenraPatcher.exe"), newer);
    // A publish without --patcher must leave the earlier patcher object as it is.
    ASSERT_EQ(publish().exitCode, 0);
    EXPECT_EQ(readFile(cdn_ / "QuenraPatcher.exe"), newer);
}

TEST_F(PublishTest, APatcherBuildOfNoKnownFormatOrTwoForOneSystemWriteNothing) {
    writeFile(folder_ / "arm64.exe", windowsImage(0xAA64));
    writeFile(folder_ / "a.exe", windowsImage());
    writeFile(folder_ / "b.exe", windowsImage());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{(folder_ / "arm64.exe").string()}, "neither a 64-bit Windows nor an x86-64 Linux executable"},
        {{(folder_ / "missing.exe").string()}, "is not a file"},
        {{(folder_ / "a.exe").string(), (folder_ / "b.exe").string()}, "two patcher builds for 'QuenraPatcher.exe'"},
    };
    // Each case must fail with its message and leave the CDN folder empty or absent, both of which
    // treeOf gives as an empty list.
    for (const auto& [builds, message] : cases) {
        std::vector<std::string> extra;
        for (const std::string& build : builds) extra.insert(extra.end(), {"--patcher", build});
        const auto result = publish(extra);
        EXPECT_NE(result.exitCode, 0) << message;
        EXPECT_THAT(result.output, HasSubstr(message));
        EXPECT_TRUE(treeOf(cdn_).empty()) << message;
    }
}

// Allowed are only relative names of safe parts; refused are the names the tool uses itself, under
// any letter case, and empty, absolute, climbing, backslash, doubled-slash and reserved-device
// names.
TEST(ManifestNameTest, OnlySafeNamesOutsideTheGameFilesAreUsable) {
    const std::vector<std::pair<std::string, bool>> cases = {{"manifest.json", true},
                                                             {"manifests/live.json", true},
                                                             {"config.json", false},
                                                             {"Config.JSON", false},
                                                             {"manifest/x.json", false},
                                                             {"Manifest/x.json", false},
                                                             {"manifest", false},
                                                             {"../x.json", false},
                                                             {"/x.json", false},
                                                             {"a\\b.json", false},
                                                             {"", false},
                                                             {"a//b.json", false},
                                                             {"nul.json", false},
                                                             {"objects/x.json", false},
                                                             {"indexes/x.json", false},
                                                             {".quenra-cdn/x.json", false},
                                                             {".quenra-cdn-staging-1/x.json", false},
                                                             {"manifests/1.0.json", true},
                                                             {"QuenraPatcher.exe", false},
                                                             {"quenrapatcher.LINUX-x86_64", false}};
    for (const auto& [name, usable] : cases) {
        std::string error;
        EXPECT_EQ(isUsableManifestName(name, error), usable) << name << ": " << error;
    }
}

// The last dot-separated group goes up by one as a number, so "2.99" becomes "2.100"; an empty
// group or a 32-digit group of nines gives an empty string.
TEST(NextManifestVersionTest, CountsUpTheLastGroup) {
    EXPECT_EQ(nextManifestVersion("1.0.0"), "1.0.1");
    EXPECT_EQ(nextManifestVersion("1.4.9"), "1.4.10");
    EXPECT_EQ(nextManifestVersion("7"), "8");
    EXPECT_EQ(nextManifestVersion("2.99"), "2.100");
    EXPECT_EQ(nextManifestVersion("1..2"), "");
    EXPECT_EQ(nextManifestVersion(std::string(32, '9')), "");
}

}  // namespace
}  // namespace quenra::cdn

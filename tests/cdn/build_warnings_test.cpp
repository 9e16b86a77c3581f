/*
 * Checks the long-path warning from `buildWarnings`. Each name becomes a build file, and only
 * warnings that mention characters are kept. Length is counted in UTF-16 units, so a four-byte
 * character counts twice and a two-byte one once.
 */
#include "build_warnings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quenra::cdn {
namespace {

// The name serves as both the relative path and the published text; the source only has to be a
// path.
BuildFile fileNamed(const std::string& publishedText) {
    BuildFile file;
    file.relative = publishedText;
    file.source = "/nonexistent/" + publishedText;
    file.publishedText = publishedText;
    return file;
}

std::vector<std::string> longPathWarnings(const std::vector<std::string>& names) {
    std::vector<BuildFile> files;
    for (const std::string& name : names) files.push_back(fileNamed(name));
    std::vector<std::string> found;
    // Only warnings mentioning "characters" are kept, so any other warning about the empty
    // configuration does not count here.
    for (std::string& warning : buildWarnings(nlohmann::json::object(), files, {})) {
        if (warning.find("characters") != std::string::npos) found.push_back(std::move(warning));
    }
    return found;
}

// The limit counts characters as Windows does (UTF-16 units), not UTF-8 bytes.
TEST(BuildWarnings, RelativePathsOverTwoHundredCharactersAreNamedOnce) {
    const std::string folder = "data/" + std::string(190, 'm') + "/";                            // 196 characters
    // Exactly 200 units is still allowed; only longer paths warn.
    const std::string twoHundred = "data/" + std::string(95, 'a') + "/" + std::string(99, 'b');  // 200
    const std::string accented = "data/" + std::string(191, 'x') + "/\xC3\xA4.map";              // 202, 203 bytes
    // The emoji is four bytes but two UTF-16 units, so 196 + 2 gives 198 and no warning.
    const std::string emoji = folder + "\xF0\x9F\x97\xBA";                                       // 198 units, 200 bytes

    EXPECT_TRUE(longPathWarnings({"bin/QuenraGame.exe", folder + "a.m", twoHundred, emoji}).empty());

    // folder + "abcde" has 201 units and accented has 202, so two paths are over the limit and
    // both are reported in one warning.
    const auto warnings = longPathWarnings({"bin/QuenraGame.exe", folder + "abcde", accented, twoHundred});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("2 file path(s)"), std::string::npos) << warnings[0];
    // The count given for accented is 202 characters, not its 203 bytes.
    EXPECT_NE(warnings[0].find("'" + accented + "', has 202"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace quenra::cdn

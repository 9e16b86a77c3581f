// Every command answers --json with one JSON document on standard output, errors included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cdn_fixture.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;

TEST(JsonOutputTest, KeygenSignAndCheckSignatureAnswerInJson) {
    const fs::path folder = quenra::test::makeTempFolder("json-output");
    // keygen writes the key file and its public half beside it with ".pub" appended; the public
    // key comes back as a 64-character text.
    const auto made = runCdn({"keygen", (folder / "release.key").string(), "--json"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const nlohmann::json keys = nlohmann::json::parse(made.output);
    EXPECT_EQ(keys["public_key"].get<std::string>().size(), 64u);
    EXPECT_EQ(keys["public_key_file"], (folder / "release.key").string() + ".pub");

    // windowsImage gives a header the tool accepts as a 64-bit Windows executable, but nothing
    // signed, hence exit 1 and "Unsigned".
    writeFile(folder / "QuenraPatcher.exe", windowsImage());
    const auto unsignedState = runCdn({"check-signature", (folder / "QuenraPatcher.exe").string(), "--public-key",
                                       keys["public_key"].get<std::string>(), "--json"});
    EXPECT_EQ(unsignedState.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(unsignedState.output)["state"], "Unsigned");

    // Signing with the key file reports the same public key that keygen printed, and the check
    // then answers "Signed" with exit 0.
    const auto signedNow =
        runCdn({"sign", (folder / "QuenraPatcher.exe").string(), "--key", (folder / "release.key").string(), "--json"});
    ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output;
    EXPECT_EQ(nlohmann::json::parse(signedNow.output)["public_key"], keys["public_key"]);
    const auto signedState = runCdn({"check-signature", (folder / "QuenraPatcher.exe").string(), "--public-key",
                                     keys["public_key"].get<std::string>(), "--json"});
    EXPECT_EQ(signedState.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(signedState.output)["state"], "Signed");

    // A refusal is a JSON document too.
    const auto again = runCdn({"keygen", (folder / "release.key").string(), "--json"});
    // A second keygen to the same path is refused with exit 1, and the refusal is still written as
    // a JSON object with an "error" key.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.output, ::testing::HasSubstr("{\"error\":"));
}

}  // namespace
}  // namespace quenra::cdn

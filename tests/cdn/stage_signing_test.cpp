// Signing a staged release: signed where the key lives (publish --stage --sign-key), made live later
// without the key, and only while that signature still holds for what goes live; promote --sign-key
// signs a staged release at promote time instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cdn_fixture.h"
#include "remote/release_signature.h"
#include "update/signature_trailer.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

class StageSigningTest : public PublishFolderTest {
protected:
    // A signed live release (serial 1) and a changed build.
    void makeSignedFolder(const std::string& name) {
        makeBuild(name, 4);
        key_ = folder_ / "release.key";
        const auto made = runCdn({"keygen", key_.string(), "--json"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        publicKey_ = nlohmann::json::parse(made.output)["public_key"].get<std::string>();
        const auto live = publish({"--sign-key", key_.string()});
        ASSERT_EQ(live.exitCode, 0) << live.output;
        writeFile(build_ / "data/part0.bin", "the patch");
    }
    // Whether the live config.json.sig is a signature of the live config.json's bytes by the key.
    bool liveSignatureVerifies() {
        const std::string config = readFile(cdn_ / "config.json");
        std::string error;
        const auto signature = remote::parseDetachedSignature(readFile(cdn_ / "config.json.sig"), error);
        const auto key = update::parsePublicKeyHex(publicKey_);
        return signature && key &&
               update::verifyEd25519({reinterpret_cast<const unsigned char*>(config.data()), config.size()},
                                     signature->signature, *key);
    }
    fs::path historyFile() { return cdn_ / ".quenra-cdn" / "releases.json"; }

    fs::path key_;
    std::string publicKey_;
};

TEST_F(StageSigningTest, AReleaseSignedWhenStagedGoesLiveWithoutTheKey) {
    makeSignedFolder("stage-signed");
    const std::string configBefore = readFile(cdn_ / "config.json");
    const std::string signatureBefore = readFile(cdn_ / "config.json.sig");
    const auto staged = publish({"--stage", "--sign-key", key_.string(), "--json"});
    ASSERT_EQ(staged.exitCode, 0) << staged.output;
    const nlohmann::json summary = nlohmann::json::parse(staged.output);
    EXPECT_EQ(summary["staged"], true);
    EXPECT_EQ(summary["serial"], 2);
    EXPECT_EQ(readFile(cdn_ / "config.json"), configBefore);
    EXPECT_EQ(readFile(cdn_ / "config.json.sig"), signatureBefore);

    // Launch day, on a machine without the key.
    fs::remove(key_);
    const auto promoted = runCdn({"promote", cdn_.string(), "1.0.1", "--json"});
    ASSERT_EQ(promoted.exitCode, 0) << promoted.output;
    const nlohmann::json answer = nlohmann::json::parse(promoted.output);
    EXPECT_EQ(answer["serial"], 2);
    EXPECT_EQ(answer["signed_when_staged"], true);
    EXPECT_EQ(liveManifest(), summary["manifest"]);
    EXPECT_EQ(readJson(cdn_ / "config.json")["release"]["serial"], 2);
    EXPECT_TRUE(liveSignatureVerifies());
    // The signature leaves the history with the staged state.
    EXPECT_THAT(readFile(historyFile()), ::testing::Not(HasSubstr("staged_signature")));
}

// What can turn a staged signature stale or false between staging and promote; each is refused
// without the key, leaves the live release as it was, and promote --sign-key still makes it live.
TEST_F(StageSigningTest, APromoteWithoutTheKeyRefusesASignatureThatNoLongerHolds) {
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* reason;
    };
    const auto editHistory = [this](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json history = readJson(historyFile());
        for (auto& release : history["releases"]) {
            if (release.value("staged", false)) edit(release);
        }
        writeFile(historyFile(), history.dump(2));
    };
    const std::vector<Case> cases = {
        {"resigned", [this] {
             ASSERT_EQ(runCdn({"resign", cdn_.string(), "--sign-key", key_.string()}).exitCode, 0);
         },
         "is not above the live release's 2"},
        {"config-edited", [&] {
             editHistory([](nlohmann::json& release) {
                 std::string config = release["staged_config"];
                 config.replace(config.find("Operator's own text"), 8, "Someone'");
                 release["staged_config"] = config;
             });
         },
         "does not verify"},
        {"signer-swapped", [&] {
             editHistory([](nlohmann::json& release) { release["staged_signer"] = std::string(64, 'a'); });
         },
         "does not verify"},
        {"signature-lost", [&] {
             editHistory([](nlohmann::json& release) { release["staged_signature"] = "garbage"; });
         },
         "unreadable"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        makeSignedFolder(std::string("stage-stale-") + item.name);
        ASSERT_EQ(publish({"--stage", "--sign-key", key_.string()}).exitCode, 0);
        item.change();
        const std::vector<std::string> before = treeOf(cdn_);
        const auto refused = runCdn({"promote", cdn_.string(), "1.0.1"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_THAT(refused.output, HasSubstr(item.reason));
        EXPECT_THAT(refused.output, HasSubstr("promote --sign-key signs it again"));
        EXPECT_EQ(treeOf(cdn_), before);

        const auto signedNow = runCdn({"promote", cdn_.string(), "1.0.1", "--sign-key", key_.string(), "--json"});
        ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output;
        EXPECT_EQ(nlohmann::json::parse(signedNow.output)["signed_when_staged"], false);
        EXPECT_GT(readJson(cdn_ / "config.json")["release"]["serial"].get<int>(), 1);
        EXPECT_TRUE(liveSignatureVerifies());
    }
}

TEST_F(StageSigningTest, AnUnsignedStagedReleaseIsSignedByPromoteWithTheKey) {
    makeSignedFolder("stage-unsigned");
    // Over a signed release, staging needs the key already.
    const std::vector<std::string> before = treeOf(cdn_);
    const auto refused = publish({"--stage"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.output, HasSubstr("pass --sign-key"));
    EXPECT_EQ(treeOf(cdn_), before);

    // A folder's first signed release can be signed at promote time.
    makeBuild("stage-first-signed", 4);
    key_ = folder_ / "release.key";
    const auto made = runCdn({"keygen", key_.string(), "--json"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    publicKey_ = nlohmann::json::parse(made.output)["public_key"].get<std::string>();
    ASSERT_EQ(publish().exitCode, 0);
    writeFile(build_ / "data/part0.bin", "the patch");
    ASSERT_EQ(publish({"--stage"}).exitCode, 0);
    const auto promoted = runCdn({"promote", cdn_.string(), "1.0.1", "--sign-key", key_.string()});
    ASSERT_EQ(promoted.exitCode, 0) << promoted.output;
    EXPECT_THAT(promoted.output, HasSubstr("signed as serial 1"));
    EXPECT_TRUE(liveSignatureVerifies());
}

}  // namespace
}  // namespace quenra::cdn

// quenra-cdn push against a real Ceph RADOS Gateway over HTTPS: the tree and its cache rules,
// nothing sent twice, config.json last, pushes killed at each step, multipart uploads, and bad
// input refused with the live release in the bucket untouched.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "cdn/cdn_fixture.h"
#include "cdn/stoppable_run.h"
#include "patch/manifest.h"
#include "s3/rgw_gateway.h"
#include "support/scoped_environment.h"

namespace {

using namespace quenra::cdn::test;
using quenra::cdn::s3::S3Client;
using ::testing::HasSubstr;

// Registered with gtest during static initialization; its TearDown runs after every test and stops
// the gateway only if instance() was ever called, so it never starts a gateway just to stop it.
const auto* const kGatewayStopper = testing::AddGlobalTestEnvironment(new RgwGatewayStopper);

// Deterministic bytes from a 64-bit Mersenne Twister, written eight at a time in native byte
// order. A size that is not a multiple of 8 leaves its last size % 8 bytes zero; the sizes used
// here are all multiples of 8.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

class PushToRgw : public ::testing::Test {
protected:
    void SetUp() override {
        gateway_ = &RgwGateway::instance();
        ASSERT_TRUE(gateway_->running()) << gateway_->failure();
        bucket_ = gateway_->newBucket();
        folder_ = quenra::test::makeTempFolder("push");
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        config_ = writeOperatorConfig(folder_);
        writeFile(build_ / "bin/game", std::string(70000, 'g'));
        for (int i = 0; i < 6; ++i) {
            // The sizes grow by 1,000 per file: part00 is 200,000 bytes and part05 is 205,000;
            // seed i makes each file's contents differ.
            writeFile(build_ / fmt::format("data/part{:02}.bin", i), randomBytes(200000 + 1000 * i, i));
        }
    }

    S3Client client() const { return S3Client(gateway_->settings()); }
    // An empty override means the bucket's live prefix; PushBadInput sets the override to point a
    // push at a missing bucket.
    std::string target() const { return targetOverride_.empty() ? "s3://" + bucket_ + "/live" : targetOverride_; }

    void publish() {
        const auto result = runCdn({"publish", build_.string(), cdn_.string(), "--config", config_.string(),
                                    "--progress", "none"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // Every run is checked for the secret key: it must never show.
    quenra::test::ProcessResult push(std::vector<std::string> extra = {},
                                     std::map<std::string, std::string> environment = {}) {
        std::vector<std::string> arguments = {"push", cdn_.string(), target(), "--progress", "none"};
        // Extras such as --json, --dry-run or --endpoint are appended after the target.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto merged = gateway_->clientEnvironment();
        // Entries from the caller replace the gateway's value for the same name; this is how the
        // bad-input cases pass wrong, empty or extra variables.
        for (auto& [name, value] : environment) merged[name] = value;
        auto result = quenra::test::runProgram(cdnExecutable(), arguments, merged);
        // This runs for every push, including refused ones, so no error message may echo the
        // secret key.
        EXPECT_THAT(result.output, ::testing::Not(HasSubstr(gateway_->secretKey())));
        return result;
    }

    nlohmann::json pushJson(std::vector<std::string> extra = {}) {
        extra.push_back("--json");
        const auto result = push(extra);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // The report is taken from the first '{', skipping anything printed before it. Parsing
        // with exceptions off gives a discarded value for bad JSON, and no '{' gives null, so a
        // bad report fails later expectations instead of throwing here.
        const auto start = result.output.find('{');
        return start == std::string::npos ? nlohmann::json() : nlohmann::json::parse(result.output.substr(start), nullptr, false);
    }

    // Key (below the prefix) -> size.
    std::map<std::string, std::uint64_t> bucketTree() const {
        // Keys are stripped of the five-character "live/" so they compare directly with
        // localTree(); a failed listing gives an empty map plus a failed expectation.
        std::string error;
        const auto listing = client().listObjects(bucket_, "live/", error);
        EXPECT_TRUE(listing) << error;
        std::map<std::string, std::uint64_t> tree;
        if (listing) {
            for (const auto& entry : *listing) tree[entry.key.substr(5)] = entry.size;
        }
        return tree;
    }

    std::map<std::string, std::uint64_t> localTree() const {
        std::map<std::string, std::uint64_t> tree;
        // Push is expected to upload exactly this set: every regular file of the publish output,
        // by generic relative path, except paths starting with ".quenra-cdn".
        for (const auto& entry : fs::recursive_directory_iterator(cdn_)) {
            const std::string relative = entry.path().lexically_relative(cdn_).generic_string();
            if (entry.is_regular_file() && !relative.starts_with(".quenra-cdn")) tree[relative] = entry.file_size();
        }
        return tree;
    }

    std::string remoteText(const std::string& key) const {
        std::string error;
        // A missing object or an error gives an empty string, so comparisons fail instead of
        // throwing; the error text is dropped.
        const auto text = client().getObject(bucket_, "live/" + key, error);
        return text.value_or("");
    }

    // The bucket's live release as a player would read it: config.json, its manifest, and every
    // object that names with its size. Answers the manifest name.
    std::string expectLiveReleaseWhole() {
        // The bucket is listed once, before config.json is read, so every manifest entry is
        // checked against the same snapshot.
        const auto tree = bucketTree();
        // Parsed with exceptions off, so a missing or non-JSON config.json becomes a failure and
        // an empty answer.
        const auto config = nlohmann::json::parse(remoteText("config.json"), nullptr, false);
        if (!config.is_object() || !config.contains("manifest_file")) {
            ADD_FAILURE() << "no live config.json in the bucket";
            return {};
        }
        const std::string manifestName = config["manifest_file"].get<std::string>();
        std::string error;
        // Unlike config.json, this parse throws if the named manifest is absent or not JSON,
        // because remoteText gives an empty string.
        const auto manifest = quenra::patch::buildManifest(nlohmann::json::parse(remoteText(manifestName)), error);
        if (!manifest) {
            ADD_FAILURE() << "the live manifest is refused: " << error;
            return {};
        }
        for (const auto& file : manifest->files) {
            // An entry's key in the bucket is its objectPath, falling back to remotePath when that
            // is empty; the object must exist there with exactly the manifest's size.
            const std::string object = (file.objectPath.empty() ? file.remotePath : file.objectPath).generic_string();
            const auto found = tree.find(object);
            EXPECT_TRUE(found != tree.end() && found->second == file.size) << object;
        }
        // The manifest name identifies which release is live; tests compare it across pushes and
        // kills.
        return manifestName;
    }

    // A push that stops itself at `step` and is killed there (SIGKILL), as a crash or an operator would.
    void killPushAt(const char* step) {
        // The child reads the gateway's settings from the environment, like an operator's shell.
        const auto environment = gateway_->clientEnvironment();
        // StoppableRun is given no environment map, so the gateway's keys and endpoint go into
        // this process's environment for the lifetime of `variables`; AWS_PROFILE is passed as
        // nullptr.
        quenra::test::ScopedEnvironment variables{
            {"AWS_ACCESS_KEY_ID", environment.at("AWS_ACCESS_KEY_ID").c_str()},
            {"AWS_SECRET_ACCESS_KEY", environment.at("AWS_SECRET_ACCESS_KEY").c_str()},
            {"AWS_ENDPOINT_URL", environment.at("AWS_ENDPOINT_URL").c_str()},
            {"AWS_PROFILE", nullptr}};
        // The push logs to killed.log and must report that it stopped at `step`; only then is it
        // killed hard, so nothing after that step runs.
        StoppableRun run({"push", cdn_.string(), target(), "--progress", "none"}, step, folder_ / "killed.log");
        ASSERT_EQ(run.wait(), StoppableRun::State::Stopped) << readFile(folder_ / "killed.log");
        run.killHard();
    }

    void changeBuild() {
        // Gives part00 to part02 new 210,000-byte contents (seeds 100 to 102) and adds the
        // 50,000-byte data/new.bin, so the next release has four new files; part03 to part05 and
        // bin/game stay unchanged.
        for (int i = 0; i < 3; ++i) {
            writeFile(build_ / fmt::format("data/part{:02}.bin", i), randomBytes(210000, 100 + i));
        }
        writeFile(build_ / "data/new.bin", randomBytes(50000, 99));
    }

    RgwGateway* gateway_ = nullptr;
    std::string targetOverride_;
    std::string bucket_;
    fs::path folder_;
    fs::path build_;
    fs::path cdn_;
    fs::path config_;
};

TEST_F(PushToRgw, FirstPushUploadsTheTreeWithItsCacheRulesAndConfigLast) {
    publish();
    const auto result = pushJson();
    // After the first push the bucket holds exactly the publish tree. The report lists one upload
    // per local file, with config.json last.
    EXPECT_EQ(bucketTree(), localTree());
    EXPECT_EQ(remoteText("config.json"), readFile(cdn_ / "config.json"));
    const auto& uploaded = result["uploaded"];
    ASSERT_FALSE(uploaded.empty());
    EXPECT_EQ(uploaded.back()["key"], "config.json");
    EXPECT_EQ(uploaded.size(), localTree().size());

    std::string error;
    for (const auto& [key, size] : localTree()) {
        const auto head = client().headObject(bucket_, "live/" + key, error);
        ASSERT_TRUE(head) << key << ": " << error;
        // Keys under objects/, indexes/ or manifests/ must carry the immutable long-lived header
        // and every other key no-cache; the content type is JSON only for keys ending in .json.
        const bool immutable = key.starts_with("objects/") || key.starts_with("indexes/") || key.starts_with("manifests/");
        EXPECT_EQ(head->cacheControl, immutable ? "public, max-age=31536000, immutable" : "no-cache") << key;
        EXPECT_EQ(head->contentType, key.ends_with(".json") ? "application/json" : "application/octet-stream") << key;
    }
    expectLiveReleaseWhole();
}

TEST_F(PushToRgw, PushOfAnUnchangedFolderUploadsNothingAndANewReleaseOnlyWhatIsNew) {
    publish();
    pushJson();
    // A second push of the same folder uploads nothing and counts every local file as unchanged.
    const auto again = pushJson();
    EXPECT_TRUE(again["uploaded"].empty()) << again.dump();
    EXPECT_EQ(again["unchanged"], localTree().size());

    changeBuild();
    publish();
    const auto second = pushJson();
    std::vector<std::string> keys;
    for (const auto& file : second["uploaded"]) keys.push_back(file["key"]);
    // Four new objects (three changed files, one added), a new manifest, config.json; no old object again.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("objects/"); }), 4)
        << second.dump();
    // Whatever else changed, config.json is still the last upload, so the switch to the new
    // manifest comes after everything it names.
    EXPECT_EQ(keys.back(), "config.json");
    EXPECT_EQ(bucketTree(), localTree());
    expectLiveReleaseWhole();
}

TEST_F(PushToRgw, DryRunListsTheUploadsAndWritesNothing) {
    publish();
    // The dry run must list every local file as an upload while the bucket stays empty.
    const auto planned = pushJson({"--dry-run"});
    EXPECT_EQ(planned["uploaded"].size(), localTree().size());
    EXPECT_TRUE(planned["dry_run"].get<bool>());
    EXPECT_TRUE(bucketTree().empty());
}

TEST_F(PushToRgw, PushKilledAtEachStepKeepsTheLiveReleaseWholeAndTheNextOneCompletes) {
    publish();
    pushJson();
    const std::string firstLive = expectLiveReleaseWhole();
    changeBuild();
    publish();
    // The test expects each of these points to leave the first release live and whole, with all of
    // its objects still present.
    for (const char* step : {"push-listed", "push-objects-uploaded", "push-manifests-uploaded"}) {
        SCOPED_TRACE(step);
        killPushAt(step);
        EXPECT_EQ(expectLiveReleaseWhole(), firstLive);
    }
    // The interrupted pushes may have left new objects behind; this full push must still complete,
    // switch config.json to the new manifest, and match the local copy.
    pushJson();
    EXPECT_NE(expectLiveReleaseWhole(), firstLive);
    EXPECT_EQ(remoteText("config.json"), readFile(cdn_ / "config.json"));
}

TEST_F(PushToRgw, LargeFileGoesUpInPartsAndTheNextPushResumesAKilledUploadAndAbortsAStaleOne) {
    // 64 MiB plus 3 MiB gives a 67 MiB file, big enough to go up in parts; the push is killed
    // after a part is stored.
    writeFile(build_ / "data/big.pak", randomBytes((64u << 20) + (3u << 20), 7));
    publish();
    killPushAt("push-part-uploaded");
    std::string error;
    // After the kill exactly one multipart upload is open under live/, and since this is the first
    // push, no config.json exists yet.
    const auto open = client().listMultipartUploads(bucket_, "live/", error);
    ASSERT_TRUE(open) << error;
    EXPECT_EQ(open->size(), 1u);
    EXPECT_EQ(bucketTree().count("config.json"), 0u);

    // An unfinished upload of a file this push does not send is aborted.
    ASSERT_TRUE(client().createMultipartUpload(bucket_, "live/objects/00/00unneeded", {}, error)) << error;

    const auto result = pushJson();
    EXPECT_EQ(result["resumed_uploads"], 1);
    // The part finished before the kill is kept, not sent again.
    EXPECT_EQ(result["resumed_bytes"], 16u << 20);
    // The planted upload for objects/00/00unneeded is not part of this release, so it is the one
    // aborted.
    EXPECT_EQ(result["aborted_uploads"], 1);
    // Neither upload is left open: the killed one completed and the planted one was aborted.
    EXPECT_TRUE(client().listMultipartUploads(bucket_, "live/", error)->empty());
    EXPECT_EQ(bucketTree(), localTree());
    std::string bigObject;
    // The big object is the only local file over 64 MiB.
    for (const auto& [key, size] : localTree()) {
        if (size > (64u << 20)) bigObject = key;
    }
    const auto head = client().headObject(bucket_, "live/" + bigObject, error);
    ASSERT_TRUE(head) << error;
    // 67 MiB in 16 MiB parts: five of them.
    EXPECT_THAT(head->etag, ::testing::EndsWith("-5"));
    expectLiveReleaseWhole();
}

TEST_F(PushToRgw, DeleteRemovesWhatPruneDroppedOnlyAfterTheSwitch) {
    publish();
    pushJson();
    const auto firstTree = bucketTree();
    changeBuild();
    publish();
    // Prune with --keep 1 and no grace period drops the first release's files from cdn_.
    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", "0"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;

    // --delete with --dry-run must plan deletions while the bucket stays exactly as the first push
    // left it.
    const auto planned = pushJson({"--delete", "--dry-run"});
    EXPECT_FALSE(planned["deleted"].empty());
    EXPECT_EQ(bucketTree(), firstTree);

    const auto result = pushJson({"--delete"});
    // Each deleted key was in the first release's tree and is gone from the pruned local tree.
    for (const auto& key : result["deleted"]) {
        EXPECT_FALSE(localTree().contains(key.get<std::string>()));
        EXPECT_TRUE(firstTree.contains(key.get<std::string>()));
    }
    EXPECT_EQ(bucketTree(), localTree());
    expectLiveReleaseWhole();
}

TEST_F(PushToRgw, RollbackAndResignSwitchTheBucketsConfigToo) {
    // keygen writes release.key, and every publish, rollback and resign below is given it through
    // --sign-key.
    const auto keygen = runCdn({"keygen", (folder_ / "release.key").string()});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
    const std::vector<std::string> signing = {"--sign-key", (folder_ / "release.key").string()};
    auto publishSigned = [&] {
        std::vector<std::string> arguments = {"publish", build_.string(), cdn_.string(), "--config", config_.string(),
                                              "--progress", "none"};
        arguments.insert(arguments.end(), signing.begin(), signing.end());
        const auto result = runCdn(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    };
    publishSigned();
    pushJson();
    const std::string firstLive = expectLiveReleaseWhole();
    changeBuild();
    publishSigned();
    pushJson();
    ASSERT_NE(expectLiveReleaseWhole(), firstLive);

    // The signing arguments and then the target are appended after the command's own arguments,
    // and the run gets the gateway's environment.
    auto withGateway = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), signing.begin(), signing.end());
        arguments.push_back(target());
        return quenra::test::runProgram(cdnExecutable(), arguments, gateway_->clientEnvironment());
    };
    // The test expects rolling back to 1.0.0 to make the first release live again in the bucket,
    // with the bucket's config.json and signature matching cdn_.
    auto result = withGateway({"rollback", cdn_.string(), "1.0.0"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(expectLiveReleaseWhole(), firstLive);
    EXPECT_EQ(remoteText("config.json"), readFile(cdn_ / "config.json"));
    EXPECT_EQ(remoteText("config.json.sig"), readFile(cdn_ / "config.json.sig"));

    const std::string signatureBefore = remoteText("config.json.sig");
    // Resign must produce a signature different from the one before, and put both files in the
    // bucket identical to the local ones.
    result = withGateway({"resign", cdn_.string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(remoteText("config.json.sig"), signatureBefore);
    EXPECT_EQ(remoteText("config.json.sig"), readFile(cdn_ / "config.json.sig"));
    EXPECT_EQ(remoteText("config.json"), readFile(cdn_ / "config.json"));
}

// A bad-input case. name becomes the test name, arrange changes the fixture, the extra arguments
// or the environment before the push, and expected is text the refused push must print.
struct BadInput {
    const char* name;
    std::function<void(PushToRgw&, std::vector<std::string>&, std::map<std::string, std::string>&)> arrange;
    const char* expected;
};

// Makes gtest print a case by its name in test output.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

// Exposes the protected fixture members to the arrange lambdas. Those lambdas receive a PushToRgw&
// and cast it back, which is valid because every test object of this suite is a PushBadInput.
class PushBadInput : public PushToRgw, public testing::WithParamInterface<BadInput> {
public:
    std::string& bucket() { return bucket_; }
    void pushTo(const std::string& target) { targetOverride_ = target; }
    const fs::path& cdn() const { return cdn_; }
    S3Client s3() const { return client(); }
};

// A first release is live and a second is published; the refused push must exit 1 with the
// expected text and leave config.json and the whole tree unchanged.
TEST_P(PushBadInput, IsRefusedByNameAndLeavesTheLiveReleaseUntouched) {
    publish();
    pushJson();
    const std::string live = remoteText("config.json");
    changeBuild();
    publish();

    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    GetParam().arrange(*this, arguments, environment);
    // The snapshot is taken after arrange, so an object that arrange plants counts as part of the
    // state before the push.
    const auto treeBefore = bucketTree();
    const auto result = push(arguments, environment);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr(GetParam().expected));
    EXPECT_EQ(remoteText("config.json"), live);
    EXPECT_EQ(bucketTree(), treeBefore);
}

// The last argument names each instantiated test after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushBadInput,
    testing::Values(
        BadInput{"MissingBucket",
                 [](PushToRgw& test, auto&, auto&) { static_cast<PushBadInput&>(test).pushTo("s3://no-such-bucket/live"); },
                 "bucket 'no-such-bucket' does not exist"},
        BadInput{"WrongSecret", [](PushToRgw&, auto&, auto& environment) { environment["AWS_SECRET_ACCESS_KEY"] = "wrong-secret-0123456789"; },
                 "secret key does not match"},
        BadInput{"UnknownAccessKey", [](PushToRgw&, auto&, auto& environment) { environment["AWS_ACCESS_KEY_ID"] = "QUNKNOWNKEY000000000"; },
                 "does not know this access key"},
        BadInput{"ForeignTreeInThePrefix",
                 [](PushToRgw& test, auto&, auto&) {
                     std::string error;
                     auto& self = static_cast<PushBadInput&>(test);
                     // Plants an object under live/ that the tool did not write, using the
                     // gateway's keys.
                     ASSERT_TRUE(self.s3().putBytes(self.bucket(), "live/assets/site.css", "body{}", {}, error)) << error;
                 },
                 "not a CDN tree of this tool (for example 'live/assets/site.css')"},
        BadInput{"ClockSkew",
                 [](PushToRgw&, auto&, auto& environment) { environment["QUENRA_CDN_TEST_CLOCK_OFFSET_SECONDS"] = "3600"; },
                 "clock differs too much from the server's (clock skew)"},
        BadInput{"WritesDeniedByPolicy",
                 [](PushToRgw& test, auto&, auto&) {
                     auto& self = static_cast<PushBadInput&>(test);
                     // Denies PutObject to every principal on every key of the bucket, so the push
                     // can still connect but cannot write.
                     const std::string policy = nlohmann::json{
                         {"Version", "2012-10-17"},
                         {"Statement",
                          {{{"Effect", "Deny"}, {"Principal", "*"}, {"Action", "s3:PutObject"},
                            {"Resource", "arn:aws:s3:::" + self.bucket() + "/*"}}}}}.dump();
                     std::string error;
                     ASSERT_TRUE(self.s3().putBucketPolicy(self.bucket(), policy, error)) << error;
                 },
                 "access denied to bucket"},
        BadInput{"FullBucket",
                 [](PushToRgw& test, auto&, auto&) {
                     auto& self = static_cast<PushBadInput&>(test);
                     // radosgw-admin is pointed at the gateway's ceph.conf; a bucket quota with
                     // max-size 1 is set and then enabled, and each command must exit 0.
                     const std::string conf = (RgwGateway::instance().folder() / "ceph.conf").string();
                     for (std::vector<std::string> arguments :
                          {std::vector<std::string>{"quota", "set", "--quota-scope=bucket", "--bucket=" + self.bucket(),
                                                    "--max-size=1"},
                           std::vector<std::string>{"quota", "enable", "--quota-scope=bucket", "--bucket=" + self.bucket()}}) {
                         // Each command gets "-c conf" in front of its own arguments.
                         arguments.insert(arguments.begin(), {"-c", conf});
                         const auto result = quenra::test::runProgram("/usr/bin/radosgw-admin", arguments);
                         ASSERT_EQ(result.exitCode, 0) << result.output;
                     }
                 },
                 "is full"},
        BadInput{"UnreachableEndpoint",
                 [](PushToRgw&, auto& arguments, auto&) { arguments = {"--endpoint", "https://127.0.0.1:9"}; },
                 "cannot reach https://127.0.0.1:9"},
        BadInput{"PlainHttpToAnotherHost",
                 [](PushToRgw&, auto& arguments, auto&) { arguments = {"--endpoint", "http://example.com"}; },
                 "plain http"},
        BadInput{"NoCredentials",
                 [](PushToRgw&, auto&, auto& environment) {
                     // Empty values replace the gateway's keys in the child's environment.
                     environment["AWS_ACCESS_KEY_ID"] = "";
                     environment["AWS_SECRET_ACCESS_KEY"] = "";
                 },
                 "no S3 credentials"},
        BadInput{"MissingProfile", [](PushToRgw&, auto&, auto& environment) {
                     environment["AWS_ACCESS_KEY_ID"] = "";
                     environment["AWS_SECRET_ACCESS_KEY"] = "";
                     // The keys are emptied as in NoCredentials, but a profile name is given that
                     // the push cannot find.
                     environment["AWS_PROFILE"] = "nosuchprofile";
                 },
                 "AWS_PROFILE names profile 'nosuchprofile'"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace

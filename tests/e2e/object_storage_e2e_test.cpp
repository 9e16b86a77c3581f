// The real patcher against a release in object storage: quenra-cdn push fills a bucket of a Ceph
// RADOS Gateway, nginx on the loopback port stands in front of it as the CDN would (HTTPS to the
// gateway, certificate verified), and the patcher installs the release, then updates an edited
// file of the second release with range requests (a delta update).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/patcher_fixture.h"
#include "s3/rgw_gateway.h"
#include "support/child_process.h"
#include "support/random_bytes.h"
#include "support/test_ca.h"

namespace quenra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenra::cdn::test::RgwGateway;

const auto* const kGatewayStopper = testing::AddGlobalTestEnvironment(new quenra::cdn::test::RgwGatewayStopper);

class PatcherFromObjectStorage : public PatcherEndToEnd {
protected:
    void push() {
        const auto result = runProgram(cdnTool(), {"push", cdn.string(), "s3://" + bucket + "/live", "--progress", "none"},
                                       RgwGateway::instance().clientEnvironment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    std::string bucket;
};

TEST_F(PatcherFromObjectStorage, InstallsFromTheBucketAndUpdatesWithRangeRequests) {
    auto& gateway = RgwGateway::instance();
    ASSERT_TRUE(gateway.running()) << gateway.failure();
    bucket = gateway.newBucket();
    const std::string policy =
        nlohmann::json{{"Version", "2012-10-17"},
                       {"Statement",
                        {{{"Effect", "Allow"}, {"Principal", "*"}, {"Action", "s3:GetObject"},
                          {"Resource", "arn:aws:s3:::" + bucket + "/live/*"}}}}}
            .dump();
    std::string error;
    ASSERT_TRUE(quenra::cdn::s3::S3Client(gateway.settings()).putBucketPolicy(bucket, policy, error)) << error;
    push();
    nginx->proxyTo(gateway.tlsEndpoint() + "/" + bucket + "/live/", TestCa::instance().caBundleFile());
    ASSERT_TRUE(startCdn()) << nginx->error();

    auto first = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << gameMatchesBuild() << "\n" << log();
    requestClose(first);
    ASSERT_EQ(waitForExit(first), 0) << output(first);

    std::string pack = readFile(build / "data" / "pack1.bin");
    pack.replace(1'000'000, 5'000, randomBytes(5'000, 77));
    std::ofstream(build / "data" / "pack1.bin", std::ios::binary | std::ios::trunc) << pack;
    publish();
    push();
    nginx->clearAccessLog();

    auto second = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << gameMatchesBuild() << "\n" << log();
    requestClose(second);
    EXPECT_EQ(waitForExit(second), 0) << output(second);
    int ranges = 0;
    for (const auto& line : nginx->accessLog()) {
        if (line.starts_with("GET /objects/") && line.find(" 206 bytes=") != std::string::npos) ++ranges;
        // The edited file is patched, never fetched whole; the others are not fetched at all.
        if (line.starts_with("GET /objects/")) EXPECT_EQ(line.find(" 200 "), std::string::npos) << line;
    }
    EXPECT_GE(ranges, 1) << log();
}

}  // namespace
}  // namespace quenra::test

#pragma once

// The real S3 server of these tests: a one-node Ceph RADOS Gateway started by
// tests/support/ceph_rgw/start.sh in the isolated test folder, once per test process (on first
// use), serving HTTPS with a certificate of the test CA, and stopped by its recorded PIDs when the
// tests end. Its ports are free ones, so another gateway on this machine does not matter.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "s3/s3_client.h"
#include "support/child_process.h"
#include "support/test_ca.h"
#include "support/test_environment.h"

namespace quenra::cdn::test {

class RgwGateway {
public:
    // The running gateway; fails the calling test (and every later one) when it cannot start.
    static RgwGateway& instance() {
        static RgwGateway gateway;
        created() = true;
        return gateway;
    }
    static bool& created() {
        static bool made = false;
        return made;
    }

    bool running() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& tlsEndpoint() const { return tlsEndpoint_; }
    const std::string& accessKey() const { return accessKey_; }
    const std::string& secretKey() const { return secretKey_; }
    const std::filesystem::path& folder() const { return folder_; }

    s3::Settings settings() const { return {{accessKey_, secretKey_, ""}, "us-east-1", tlsEndpoint_}; }

    // The environment a quenra-cdn child process needs for this gateway (credentials and endpoint).
    std::map<std::string, std::string> clientEnvironment() const {
        return {{"AWS_ACCESS_KEY_ID", accessKey_},
                {"AWS_SECRET_ACCESS_KEY", secretKey_},
                {"AWS_ENDPOINT_URL", tlsEndpoint_},
                {"AWS_REGION", "us-east-1"},
                {"AWS_PROFILE", ""}};
    }

    // A new, empty bucket with a name no other test uses.
    std::string newBucket() {
        static std::atomic<int> counter{0};
        const std::string name = "t" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        std::string error;
        EXPECT_TRUE(s3::S3Client(settings()).createBucket(name, error)) << error;
        return name;
    }

    void stop() {
        if (!started_) return;
        started_ = false;
        quenra::test::runProgram("/bin/bash", {QUENRA_RGW_STOP_SCRIPT, folder_.string(), "--wipe"});
    }

private:
    RgwGateway() {
        quenra::test::trustTestCa();
        const auto& ca = quenra::test::TestCa::instance();
        folder_ = quenra::test::isolatedRoot() / "rgw";
        const std::filesystem::path tls = quenra::test::isolatedRoot() / "rgw-tls";
        std::filesystem::create_directories(tls);
        std::ofstream(tls / "cert.pem") << ca.serverCertificatePem();
        std::ofstream(tls / "key.pem") << ca.serverKeyPem();
        const auto started = quenra::test::runProgram(
            "/bin/bash", {QUENRA_RGW_START_SCRIPT, folder_.string()},
            {{"RGW_TLS_CERT", (tls / "cert.pem").string()}, {"RGW_TLS_KEY", (tls / "key.pem").string()}});
        started_ = std::filesystem::exists(folder_ / "pids");
        if (started.exitCode != 0) {
            failure_ = "the gateway did not start: " + started.output;
            return;
        }
        std::ifstream env(folder_ / "env");
        std::string line;
        while (std::getline(env, line)) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string name = line.substr(line.find(' ') + 1, equals - line.find(' ') - 1);
            const std::string value = line.substr(equals + 1);
            if (name == "S3_TLS_ENDPOINT") tlsEndpoint_ = value;
            if (name == "AWS_ACCESS_KEY_ID") accessKey_ = value;
            if (name == "AWS_SECRET_ACCESS_KEY") secretKey_ = value;
        }
        if (tlsEndpoint_.empty() || accessKey_.empty()) failure_ = "the gateway wrote no endpoint or keys";
    }

    std::filesystem::path folder_;
    std::string tlsEndpoint_;
    std::string accessKey_;
    std::string secretKey_;
    std::string failure_;
    bool started_ = false;
};

// Stops the gateway after the last test, when one was started.
class RgwGatewayStopper : public testing::Environment {
public:
    void TearDown() override {
        if (RgwGateway::created()) RgwGateway::instance().stop();
    }
};

}  // namespace quenra::cdn::test

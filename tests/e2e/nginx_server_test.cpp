/*
 * Checks the NginxServer helper on its own: it serves a folder over HTTPS on the loopback port,
 * answers range requests, is trusted only through the test CA bundle, and logs each request as
 * method, path, status and range, the format the patcher tests match against.
 */
#include "support/nginx_server.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/child_process.h"
#include "support/test_ca.h"
#include "support/test_environment.h"

namespace quenra::test {
namespace {

TEST(NginxServer, ServesFilesAndRangesOverVerifiedTls) {
    if (nginxExecutable().empty()) GTEST_SKIP() << "nginx is not installed";
    const auto root = makeTempFolder("cdn");
    std::ofstream(root / "config.json") << "0123456789";
    NginxServer server(root, QUENRA_LOOPBACK_PORT);
    ASSERT_TRUE(server.start()) << server.error();

    const auto url = "https://127.0.0.1:" + std::to_string(QUENRA_LOOPBACK_PORT) + "/config.json";
    const auto caFile = TestCa::instance().caBundleFile().string();
    auto whole = runProgram("/usr/bin/curl", {"-sS", "--cacert", caFile, url});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(whole.output, "0123456789");
    // With -r 4- curl asks for byte 4 through the end of the ten-byte file, so the body is 456789
    // and the second log line shows 206 with that range.
    auto part = runProgram("/usr/bin/curl", {"-sS", "--cacert", caFile, "-r", "4-", url});
    EXPECT_EQ(part.output, "456789");
    // Without the test CA the certificate is refused.
    auto untrusted = runProgram("/usr/bin/curl", {"-sS", "--cacert", "/dev/null", url}, {{"SSL_CERT_FILE", "/dev/null"}});
    EXPECT_NE(untrusted.exitCode, 0);

    const auto log = server.accessLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "GET /config.json 200 -");
    EXPECT_EQ(log[1], "GET /config.json 206 bytes=4-");
}

}  // namespace
}  // namespace quenra::test

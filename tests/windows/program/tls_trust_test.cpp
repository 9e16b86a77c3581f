#include "platform/tls_trust.h"
#include "platform/transfer_handle.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quenra::platform {
namespace {

// The revocation policy rides on every transfer's trust call, so a libcurl that refused it would
// fail every transfer's setup; this is the program's own libcurl, the one players run.
TEST(WindowsTlsTrust, TransferHandleTakesTheBestEffortRevocationPolicy) {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(version, nullptr);
    ASSERT_NE(version->ssl_version, nullptr);
    // The policy is Schannel's (CURLSSLOPT_REVOKE_BEST_EFFORT came with libcurl 7.70).
    EXPECT_NE(std::string_view(version->ssl_version).find("Schannel"), std::string_view::npos) << version->ssl_version;
    EXPECT_GE(version->version_num, 0x074600u) << version->version;

    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(applySystemTrustStore(handle), CURLE_OK);
    curl_easy_cleanup(handle);
}

// Every easy handle of the program comes from newTransferHandle (a Linux test keeps any other
// curl_easy_init out of the sources), which hands out no handle whose policy libcurl refused.
TEST(WindowsTlsTrust, EveryNewTransferHandleCarriesTheRevocationPolicy) {
    for (int i = 0; i < 3; ++i) {
        CURL* handle = newTransferHandle();
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)),
                  CURLE_OK);
        curl_easy_cleanup(handle);
    }
}

TEST(WindowsTlsTrust, NoHandleIsRefused) { EXPECT_EQ(applySystemTrustStore(nullptr), CURLE_BAD_FUNCTION_ARGUMENT); }

}  // namespace
}  // namespace quenra::platform

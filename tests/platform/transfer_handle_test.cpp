// Every libcurl easy handle of the program comes from platform::newTransferHandle, so that none can
// miss the trust store and Windows' best-effort revocation policy (the Windows suite checks that
// the policy takes on the program's own libcurl).
#include "platform/transfer_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quenra::platform {
namespace {

namespace fs = std::filesystem;

TEST(TransferHandle, NoSourceMakesAnEasyHandleAnyOtherWay) {
    const fs::path sources = fs::path(QUENRA_TEST_DATA_DIR).parent_path().parent_path() / "src";
    ASSERT_TRUE(fs::is_directory(sources)) << sources;
    std::vector<std::string> offenders;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        if (!entry.is_regular_file() || entry.path().filename() == "transfer_handle.cpp") continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        for (const char* maker : {"curl_easy_init(", "curl_easy_duphandle(", "curl_easy_reset("}) {
            if (text.find(maker) != std::string::npos) offenders.push_back(entry.path().string() + ": " + maker);
        }
    }
    EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

TEST(TransferHandle, AHandleIsMadeReadyForATransfer) {
    CURL* handle = newTransferHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_URL, "https://127.0.0.1/"), CURLE_OK);
    curl_easy_cleanup(handle);
}

}  // namespace
}  // namespace quenra::platform

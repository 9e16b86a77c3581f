#include "platform/windows/links.h"

#include <gtest/gtest.h>

#include <string>

namespace quenra::platform::windows {
namespace {

// Only refusals: a successful "open" would start the machine's browser.
TEST(WindowsLinks, TextsThatCannotBeGivenToTheShellAreRefused) {
    EXPECT_FALSE(openUrlInBrowser(""));
    EXPECT_FALSE(openUrlInBrowser("https://quenra.example/\xff\xfe"));
    EXPECT_FALSE(openUrlInBrowser("https://quenra.example/\xed\xa0\x80"));
    EXPECT_FALSE(openUrlInBrowser(std::string("https://quenra.example/\0calc.exe", 32)));
}

}  // namespace
}  // namespace quenra::platform::windows

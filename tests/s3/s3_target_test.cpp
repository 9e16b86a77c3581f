#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3_target.h"

namespace quenra::cdn {
namespace {

TEST(S3Target, BucketAndPrefixAreSplitAndThePrefixEndsInASlash) {
    struct Case {
        const char* text;
        const char* bucket;
        const char* prefix;
    };
    for (const Case& c : {Case{"s3://releases", "releases", ""}, Case{"s3://releases/", "releases", ""},
                          Case{"s3://releases/quenra", "releases", "quenra/"},
                          Case{"s3://my.bucket-1/a/b//", "my.bucket-1", "a/b/"}}) {
        std::string error;
        const auto target = parseS3Target(c.text, error);
        ASSERT_TRUE(target) << c.text << ": " << error;
        EXPECT_EQ(target->bucket, c.bucket);
        EXPECT_EQ(target->prefix, c.prefix);
    }
}

TEST(S3Target, WrongAddressesAreRefusedByName) {
    struct Case {
        const char* text;
        const char* expected;
    };
    for (const Case& c : {Case{"releases/quenra", "not an s3://"}, Case{"s3://ab", "not a valid bucket name"},
                          Case{"s3://Releases", "not a valid bucket name"}, Case{"s3://-rel", "not a valid bucket name"},
                          Case{"s3://rel/a/../b", "'..' component"}, Case{"s3://rel/a//b", "empty"},
                          Case{"s3://rel/./b", "'.'"}}) {
        std::string error;
        EXPECT_FALSE(parseS3Target(c.text, error)) << c.text;
        EXPECT_THAT(error, ::testing::HasSubstr(c.expected)) << c.text;
    }
}

}  // namespace
}  // namespace quenra::cdn

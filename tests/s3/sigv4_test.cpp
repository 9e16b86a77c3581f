// SigV4 against the worked examples of AWS's S3 documentation ("Signature Calculations for the
// Authorization Header"), whose keys, dates and expected signatures are published there.
#include <gtest/gtest.h>

#include "s3/sigv4.h"

namespace quenra::cdn::s3 {
namespace {

const Credentials kExampleCredentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct PublishedExample {
    const char* name;
    SigningRequest request;
    const char* signedHeaders;
    const char* signature;
};

class SigV4PublishedExamples : public testing::TestWithParam<PublishedExample> {};

TEST_P(SigV4PublishedExamples, GiveThePublishedSignature) {
    const PublishedExample& example = GetParam();
    const std::string header = authorizationHeader(example.request, kExampleCredentials, "us-east-1", "20130524T000000Z");
    EXPECT_EQ(header, std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
                                  "SignedHeaders=") +
                          example.signedHeaders + ",Signature=" + example.signature);
}

INSTANTIATE_TEST_SUITE_P(
    AwsDocumentation, SigV4PublishedExamples,
    testing::Values(
        PublishedExample{"GetObjectWithRange",
                         {"GET",
                          "/test.txt",
                          {},
                          {{"Host", "examplebucket.s3.amazonaws.com"},
                           {"Range", "bytes=0-9"},
                           {"x-amz-content-sha256", kEmptySha256},
                           {"x-amz-date", "20130524T000000Z"}},
                          kEmptySha256},
                         "host;range;x-amz-content-sha256;x-amz-date",
                         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        PublishedExample{"PutObjectWithEncodedKey",
                         {"PUT",
                          "/" + uriEncode("test$file.text", true),
                          {},
                          {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                           {"Host", "examplebucket.s3.amazonaws.com"},
                           {"x-amz-date", "20130524T000000Z"},
                           {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                           {"x-amz-content-sha256", sha256Hex("Welcome to Amazon S3.")}},
                          sha256Hex("Welcome to Amazon S3.")},
                         "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
                         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        PublishedExample{"ValuelessSubresource",
                         {"GET",
                          "/",
                          {{"lifecycle", ""}},
                          {{"Host", "examplebucket.s3.amazonaws.com"},
                           {"x-amz-date", "20130524T000000Z"},
                           {"x-amz-content-sha256", kEmptySha256}},
                          kEmptySha256},
                         "host;x-amz-content-sha256;x-amz-date",
                         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        PublishedExample{"UnsortedQuery",
                         {"GET",
                          "/",
                          {{"prefix", "J"}, {"max-keys", "2"}},
                          {{"Host", "examplebucket.s3.amazonaws.com"},
                           {"x-amz-date", "20130524T000000Z"},
                           {"x-amz-content-sha256", kEmptySha256}},
                          kEmptySha256},
                         "host;x-amz-content-sha256;x-amz-date",
                         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
    [](const testing::TestParamInfo<PublishedExample>& info) { return std::string(info.param.name); });

TEST(SigV4, PayloadHashOfTheExampleBody) {
    EXPECT_EQ(sha256Hex("Welcome to Amazon S3."), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    EXPECT_EQ(sha256Hex(""), kEmptySha256);
}

TEST(SigV4, QueryIsSortedAndEncodedAndValuelessNamesGetAnEqualsSign) {
    EXPECT_EQ(canonicalQueryString({{"prefix", "ls/a b"}, {"list-type", "2"}, {"uploads", ""}}),
              "list-type=2&prefix=ls%2Fa%20b&uploads=");
    EXPECT_EQ(canonicalQueryString({{"continuation-token", "1/+=x"}}), "continuation-token=1%2F%2B%3Dx");
}

TEST(SigV4, UriEncodingKeepsUnreservedAndSlashOnlyWhenAsked) {
    EXPECT_EQ(uriEncode("a-b_c.d~e/f g+h*%", true), "a-b_c.d~e/f%20g%2Bh%2A%25");
    EXPECT_EQ(uriEncode("a/b", false), "a%2Fb");
    EXPECT_EQ(uriEncode("\xc3\xa9", true), "%C3%A9");
}

TEST(SigV4, HeaderValuesAreTrimmedAndNamesLowerCasedAndSorted) {
    SigningRequest request{"GET", "/b/k", {}, {{"X-Amz-Date", "  20130524T000000Z "}, {"Host", "h"}, {"X-Custom", "a   b"}},
                           kEmptySha256};
    const CanonicalRequest canonical = canonicalRequestOf(request);
    EXPECT_EQ(canonical.signedHeaders, "host;x-amz-date;x-custom");
    EXPECT_NE(canonical.text.find("host:h\nx-amz-date:20130524T000000Z\nx-custom:a b\n"), std::string::npos);
}

TEST(SigV4, DateIsUtcInBasicFormat) {
    EXPECT_EQ(amzDateOf(std::chrono::system_clock::from_time_t(1369353600)), "20130524T000000Z");
}

}  // namespace
}  // namespace quenra::cdn::s3

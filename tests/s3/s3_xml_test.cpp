#include <gtest/gtest.h>

#include "s3/s3_xml.h"

namespace quenra::cdn::s3 {
namespace {

TEST(S3Xml, ReadsElementsAndBlocksWithEntitiesDecoded) {
    const std::string listing =
        "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
        "<Contents><Key>a&amp;b</Key><Size>3</Size><ETag>&quot;abc&quot;</ETag></Contents>"
        "<Contents><Key>c</Key><Size>10</Size></Contents>"
        "<KeyCount>2</KeyCount><NextContinuationToken>t/1</NextContinuationToken></ListBucketResult>";
    const auto blocks = xmlBlocks(listing, "Contents");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(xmlFirst(blocks[0], "Key"), "a&b");
    EXPECT_EQ(xmlFirst(blocks[0], "ETag"), "\"abc\"");
    EXPECT_EQ(xmlFirst(blocks[1], "Size"), "10");
    // "<Key>" is not "<KeyCount>".
    EXPECT_EQ(xmlElements(listing, "Key").size(), 2u);
    EXPECT_EQ(xmlFirst(listing, "NextContinuationToken"), "t/1");
    EXPECT_EQ(xmlFirst(listing, "Missing"), "");
}

TEST(S3Xml, EmptyElementsAndNumericEntities) {
    EXPECT_EQ(xmlElements("<A/><A>x&#233;&#x41;</A>", "A"), (std::vector<std::string>{"", "x\xc3\xa9" "A"}));
}

TEST(S3Xml, EscapeIsUndoneByTheReader) {
    const std::string text = "a<b>&\"c'";
    EXPECT_EQ(xmlFirst("<K>" + xmlEscape(text) + "</K>", "K"), text);
}

}  // namespace
}  // namespace quenra::cdn::s3

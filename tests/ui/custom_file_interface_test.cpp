/*
 * Tests CustomFileInterface, which serves embedded resources through numbered handles with read,
 * seek, tell and length. Each test compares what the interface returns with tableText, the raw
 * bytes from the embedded table. The tests pin down handle numbering, independent per-handle
 * positions, seek bounds, exact path matching, harmless use of stale handles, and loadFile as an
 * open, read and close that consumes a handle.
 */
#include "ui/custom_file_interface.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/embedded_resources.h"

namespace quenra::ui {
namespace {

constexpr const char* kStyle = "resources/ui/style.css";
constexpr int kFromStart = CustomFileInterface::kSeekFromStart;
constexpr int kFromCurrent = CustomFileInterface::kSeekFromCurrent;
constexpr int kFromEnd = CustomFileInterface::kSeekFromEnd;

// Returns an empty string when the path is not in the table.
std::string tableText(const char* path) {
    const auto resource = findEmbeddedResource(path);
    if (!resource) {
        return {};
    }
    return {reinterpret_cast<const char*>(resource->bytes.data()), resource->bytes.size()};
}

// Reads in 1000-byte chunks until read returns 0, so resources larger than the buffer take several
// reads.
std::string readAll(CustomFileInterface& files, CustomFileInterface::Handle handle) {
    std::string out;
    char buffer[1000];
    while (const std::size_t count = files.read(buffer, sizeof buffer, handle)) {
        out.append(buffer, count);
    }
    return out;
}

TEST(CustomFileInterface, HandlesStartAtOneAndAreNeverReused) {
    CustomFileInterface files;
    const auto first = files.open(kStyle);
    // Handles count up from 1 and closing does not free a number: after 1 is closed the next open
    // gets 2.
    EXPECT_EQ(first, 1u);
    files.close(first);
    const auto second = files.open(kStyle);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(files.open("resources/ui/missing.css"), 0u);
    EXPECT_EQ(files.open(kStyle), 3u) << "a failed open consumes no handle";
}

TEST(CustomFileInterface, OpenServesTextAndBytesAsCopies) {
    CustomFileInterface files;
    // A stylesheet, a PNG and a font: text and binary resources must both come back byte for byte.
    for (const char* path : {kStyle, "resources/ui/assets/slider_selected.png", "resources/ui/Inter-Bold.otf"}) {
        SCOPED_TRACE(path);
        const auto handle = files.open(path);
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(readAll(files, handle), tableText(path));
        files.close(handle);
    }
    // openCount falls back to 0 once every opened handle has been closed.
    EXPECT_EQ(files.openCount(), 0u);
}

TEST(CustomFileInterface, TwoHandlesOnOnePathKeepIndependentPositions) {
    CustomFileInterface files;
    const std::string expected = tableText(kStyle);
    const auto a = files.open(kStyle);
    const auto b = files.open(kStyle);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);

    char buffer[10];
    ASSERT_EQ(files.read(buffer, 10, a), 10u);
    EXPECT_EQ(std::string_view(buffer, 10), expected.substr(0, 10));
    EXPECT_EQ(files.tell(a), 10u);
    EXPECT_EQ(files.tell(b), 0u);

    ASSERT_EQ(files.read(buffer, 4, b), 4u);
    EXPECT_EQ(std::string_view(buffer, 4), expected.substr(0, 4));

    // Closing a must not disturb b, which is still 4 bytes in.
    files.close(a);
    EXPECT_EQ(files.tell(b), 4u);
    EXPECT_EQ(readAll(files, b), expected.substr(4));
}

TEST(CustomFileInterface, ReadLargerThanTheRestReturnsOnlyTheRest) {
    CustomFileInterface files;
    const auto handle = files.open(kStyle);
    const std::size_t length = files.length(handle);
    ASSERT_GT(length, 20u);
    // Seeking -7 from the end leaves 7 bytes, so a read of up to 100 returns 7 and a second read
    // returns 0.
    ASSERT_TRUE(files.seek(handle, -7, kFromEnd));
    std::vector<char> buffer(100);
    EXPECT_EQ(files.read(buffer.data(), buffer.size(), handle), 7u);
    EXPECT_EQ(files.tell(handle), length);
    EXPECT_EQ(files.read(buffer.data(), buffer.size(), handle), 0u);
}

TEST(CustomFileInterface, SeekToTheLengthSucceedsAndThenReadsNothing) {
    CustomFileInterface files;
    const auto handle = files.open(kStyle);
    const auto length = static_cast<std::int32_t>(tableText(kStyle).size());
    // Seeking exactly to the length is allowed; only positions past it are refused.
    ASSERT_TRUE(files.seek(handle, length, kFromStart));
    EXPECT_EQ(files.tell(handle), static_cast<std::size_t>(length));
    char byte = 0;
    EXPECT_EQ(files.read(&byte, 1, handle), 0u);
    ASSERT_TRUE(files.seek(handle, 0, kFromEnd));
    EXPECT_EQ(files.tell(handle), static_cast<std::size_t>(length));
}

TEST(CustomFileInterface, SeekOutsideTheDataFailsAndKeepsThePosition) {
    CustomFileInterface files;
    const auto handle = files.open(kStyle);
    const auto length = static_cast<std::int32_t>(tableText(kStyle).size());
    ASSERT_TRUE(files.seek(handle, 5, kFromStart));

    struct Case {
        std::int32_t offset;
        int origin;
    };
    // From position 5 each case lands outside 0..length: length+1; -1; 5+(length-4) = length+1;
    // 5-6 = -1; length+1; -1; the two 32-bit extremes, which must not wrap into range; and origins
    // 3 and -1, which are no origin at all.
    const Case refused[] = {
        {length + 1, kFromStart}, {-1, kFromStart},     {length - 4, kFromCurrent}, {-6, kFromCurrent},
        {1, kFromEnd},            {-length - 1, kFromEnd}, {INT32_MIN, kFromStart},  {INT32_MAX, kFromCurrent},
        {0, 3},                   {0, -1},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(files.seek(handle, c.offset, c.origin)) << c.offset << " from " << c.origin;
        EXPECT_EQ(files.tell(handle), 5u) << c.offset << " from " << c.origin;
    }

    // Going back 5 from position 5 reaches exactly 0, the lowest accepted position.
    EXPECT_TRUE(files.seek(handle, -5, kFromCurrent));
    EXPECT_EQ(files.tell(handle), 0u);
    EXPECT_TRUE(files.seek(handle, -length, kFromEnd));
    EXPECT_EQ(files.tell(handle), 0u);
    EXPECT_TRUE(files.seek(handle, 3, kFromCurrent));
    EXPECT_EQ(files.tell(handle), 3u);
}

TEST(CustomFileInterface, PathsMatchOnlyExactly) {
    CustomFileInterface files;
    // Case, a leading slash, a "./" prefix, the bare file name and an empty path all miss.
    for (const char* path : {"resources/ui/Style.css", "RESOURCES/UI/STYLE.CSS", "/resources/ui/style.css",
                             "./resources/ui/style.css", "style.css", ""}) {
        EXPECT_EQ(files.open(path), 0u) << path;
    }
    EXPECT_EQ(files.openCount(), 0u);
}

TEST(CustomFileInterface, ClosedOrUnknownHandlesDoNothing) {
    CustomFileInterface files;
    const auto handle = files.open(kStyle);
    ASSERT_TRUE(files.seek(handle, 3, kFromStart));
    files.close(handle);
    // Closing twice and closing a handle never issued must both be ignored.
    files.close(handle);
    files.close(99);

    // The closed handle, 0 (what a failed open returns) and a number never issued must each read
    // nothing, report 0 and refuse to seek.
    for (const CustomFileInterface::Handle stale : {handle, CustomFileInterface::Handle{0},
                                                     CustomFileInterface::Handle{42}}) {
        char buffer[8];
        EXPECT_EQ(files.read(buffer, sizeof buffer, stale), 0u);
        EXPECT_EQ(files.tell(stale), 0u);
        EXPECT_FALSE(files.seek(stale, 0, kFromStart));
        EXPECT_EQ(files.length(stale), 0u);
    }
}

TEST(CustomFileInterface, LengthKeepsTheReadPosition) {
    CustomFileInterface files;
    const auto handle = files.open(kStyle);
    ASSERT_TRUE(files.seek(handle, 12, kFromStart));
    // length answers from the resource size without moving the position left at 12.
    EXPECT_EQ(files.length(handle), tableText(kStyle).size());
    EXPECT_EQ(files.tell(handle), 12u);
}

TEST(CustomFileInterface, LoadFileReadsWholeResourcesAndLeavesNoHandleOpen) {
    CustomFileInterface files;
    std::string text;
    ASSERT_TRUE(files.loadFile("resources/ui/main.html", text));
    EXPECT_EQ(text, tableText("resources/ui/main.html"));
    std::string picture;
    ASSERT_TRUE(files.loadFile("resources/ui/assets/background.png", picture));
    EXPECT_EQ(picture.size(), tableText("resources/ui/assets/background.png").size());
    EXPECT_EQ(files.openCount(), 0u);

    std::string untouched = "kept";
    // A failed load returns false and leaves the output string as it was.
    EXPECT_FALSE(files.loadFile("resources/ui/absent.html", untouched));
    EXPECT_EQ(untouched, "kept");
    // Loading consumed handles like any other open.
    EXPECT_EQ(files.open(kStyle), 3u);
}

}  // namespace
}  // namespace quenra::ui

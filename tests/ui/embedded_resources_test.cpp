/*
 * Checks the table of files compiled into the program. Pages and style sheets must come back as
 * text, and fonts and pictures as bytes with the right headers and sizes. Lookup must take only
 * exact paths, and the table must hold no build tool and no duplicate. The page, its style sheets
 * and their pictures must also agree. Most checks go through findEmbeddedResource; the tool and
 * duplicate checks walk the raw generated array.
 */
#include "ui/embedded_resources.h"

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quenra::ui {
namespace {

// Views the resource's bytes as characters, so magic numbers and text can be compared with
// string_view literals.
std::string_view textOf(const EmbeddedResource& resource) {
    return {reinterpret_cast<const char*>(resource.bytes.data()), resource.bytes.size()};
}

// Reads four bytes most significant first, the order PNG uses for its header fields; the bytes 00
// 00 03 D8 give 984.
std::uint32_t bigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

struct PictureCase {
    const char* path;
    std::uint32_t width;
    std::uint32_t height;
};

// Each embedded picture with the width and height its PNG header must state.
constexpr PictureCase kPictures[] = {
    {"resources/ui/assets/background.png", 984, 638},
    {"resources/ui/assets/load_total_full.png", 812, 33},
    {"resources/ui/assets/play_button_full.png", 213, 50},
    {"resources/ui/assets/play_button_hover.png", 213, 50},
    {"resources/ui/assets/play_button_select.png", 213, 50},
    {"resources/ui/assets/play_button_off.png", 213, 50},
    {"resources/ui/assets/slider_unselected.png", 13, 12},
    {"resources/ui/assets/slider_selected.png", 13, 12},
    {"resources/ui/assets/slider_fallback.png", 500, 300},
    {"resources/ui/assets/btn_quit_on.png", 27, 27},
    {"resources/ui/assets/btn_quit_on_hover.png", 27, 27},
    {"resources/ui/assets/btn_quit_on_select.png", 27, 27},
    {"resources/ui/assets/btn_option_on.png", 48, 46},
    {"resources/ui/assets/btn_option_on_hover.png", 48, 46},
    {"resources/ui/assets/btn_option_on_select.png", 48, 46},
    {"resources/ui/assets/discord_notch.png", 50, 45},
    {"resources/ui/assets/discord_notch_hover.png", 50, 45},
    {"resources/ui/assets/discord_notch_select.png", 50, 45},
    {"resources/ui/assets/tiktok_notch.png", 50, 45},
    {"resources/ui/assets/tiktok_notch_hover.png", 50, 45},
    {"resources/ui/assets/tiktok_notch_select.png", 50, 45},
    {"resources/ui/assets/facebook_notch.png", 50, 45},
    {"resources/ui/assets/facebook_notch_hover.png", 50, 45},
    {"resources/ui/assets/facebook_notch_select.png", 50, 45},
    {"resources/ui/assets/instagram_notch.png", 50, 45},
    {"resources/ui/assets/instagram_notch_hover.png", 50, 45},
    {"resources/ui/assets/instagram_notch_select.png", 50, 45},
};

TEST(EmbeddedResources, DocumentsAreText) {
    for (const char* path : {"resources/ui/main.html", "resources/ui/style.css", "resources/ui/theme.css",
                             "resources/ui/master.css"}) {
        SCOPED_TRACE(path);
        const auto resource = findEmbeddedResource(path);
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(resource->kind, EmbeddedKind::Text);
        // More than 100 bytes rules out an empty or cut-off document being found under the right
        // name.
        EXPECT_GT(resource->bytes.size(), 100u);
    }
}

TEST(EmbeddedResources, InterFacesAreOpenTypeBytes) {
    for (const char* path : {"resources/ui/Inter-Regular.otf", "resources/ui/Inter-Bold.otf"}) {
        SCOPED_TRACE(path);
        const auto resource = findEmbeddedResource(path);
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(resource->kind, EmbeddedKind::Bytes);
        ASSERT_GE(resource->bytes.size(), 4u);
        const std::string_view magic = textOf(*resource).substr(0, 4);
        // The two accepted first words are the OpenType tags for CFF outlines ("OTTO") and for
        // TrueType outlines (00 01 00 00).
        EXPECT_TRUE(magic == "OTTO" || magic == std::string_view("\0\1\0\0", 4)) << magic;
    }
}

TEST(EmbeddedResources, EveryPictureIsAnRgbaPngOfItsListedSize) {
    // 27 is the number of rows in kPictures, so adding or removing a picture means changing this
    // figure too.
    EXPECT_EQ(std::size(kPictures), 27u);
    for (const PictureCase& picture : kPictures) {
        SCOPED_TRACE(picture.path);
        const auto resource = findEmbeddedResource(picture.path);
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(resource->kind, EmbeddedKind::Bytes);
        // 33 bytes is the shortest file with a whole header: an 8-byte signature, the chunk's
        // 4-byte length and 4-byte type, 13 bytes of header data and a 4-byte checksum.
        ASSERT_GE(resource->bytes.size(), 33u);
        const unsigned char* bytes = resource->bytes.data();
        // In PNG the signature fills bytes 0 to 7. The first chunk's type sits at 12, width and
        // height at 16 and 20, and bit depth and colour type at 24 and 25.
        EXPECT_EQ(textOf(*resource).substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(textOf(*resource).substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian32(bytes + 16), picture.width);
        EXPECT_EQ(bigEndian32(bytes + 20), picture.height);
        // Depth 8 with colour type 6 is eight bits per channel with alpha, which every listed
        // picture must share.
        EXPECT_EQ(bytes[24], 8) << "bit depth";
        EXPECT_EQ(bytes[25], 6) << "colour type RGBA";
        EXPECT_LE(resource->bytes.size(), 1024u * 1024u);
    }
}

TEST(EmbeddedResources, LookupIsExact) {
    // Each miss differs from a real path only by case, a leading slash or dot, a doubled or
    // backslash separator, a trailing space, a ".." step or a missing folder. None of these may be
    // normalised into a hit.
    const char* const misses[] = {
        "",
        "resources/ui/MAIN.html",
        "Resources/ui/main.html",
        "/resources/ui/main.html",
        "./resources/ui/main.html",
        "resources//ui/main.html",
        "resources\\ui\\main.html",
        "resources/ui/main.html ",
        "resources/ui/../ui/main.html",
        "main.html",
        "assets/slider_fallback.png",
    };
    for (const char* path : misses) {
        EXPECT_FALSE(findEmbeddedResource(path).has_value()) << path;
    }
    EXPECT_TRUE(findEmbeddedResource("resources/ui/main.html").has_value());
}

TEST(EmbeddedResources, BuildToolsAreNotEmbedded) {
    EXPECT_FALSE(findEmbeddedResource("resources/tools/generate_pictures.py").has_value());
    // Walking the raw table catches a tools path under any name, not only the one script looked up
    // above.
    for (std::size_t i = 0; i < kRawEmbeddedResourceCount; ++i) {
        EXPECT_EQ(std::string_view(kRawEmbeddedResources[i].path).find("/tools/"), std::string_view::npos)
            << kRawEmbeddedResources[i].path;
    }
}

TEST(EmbeddedResources, TableHoldsEveryGeneratedEntryOnce) {
    std::set<std::string_view> paths;
    for (std::size_t i = 0; i < kRawEmbeddedResourceCount; ++i) {
        // insert returns false for a path already in the set, so a duplicate entry fails with its
        // path.
        EXPECT_TRUE(paths.insert(kRawEmbeddedResources[i].path).second) << kRawEmbeddedResources[i].path;
    }
    EXPECT_EQ(embeddedResourceCount(), kRawEmbeddedResourceCount);
}

// Every picture a style sheet names resolves, against the style sheet's folder, to an embedded
// picture; a misspelt name would otherwise only show up as a missing background.
TEST(EmbeddedResources, StyleSheetPicturesExist) {
    // The capture is the path inside url(...) without quotes or spaces. For example,
    // url("assets/x.png") yields assets/x.png.
    const std::regex urlPattern(R"re(url\(\s*["']?([^"')]+)["']?\s*\))re");
    int found = 0;
    for (const char* sheet : {"resources/ui/style.css", "resources/ui/theme.css"}) {
        const auto resource = findEmbeddedResource(sheet);
        ASSERT_TRUE(resource.has_value()) << sheet;
        const std::string text(textOf(*resource));
        for (auto it = std::sregex_iterator(text.begin(), text.end(), urlPattern); it != std::sregex_iterator(); ++it) {
            // Sheet paths are resolved against resources/ui/, the folder both sheets live in.
            const std::string path = "resources/ui/" + (*it)[1].str();
            const auto picture = findEmbeddedResource(path);
            ASSERT_TRUE(picture.has_value()) << path;
            EXPECT_EQ(picture->kind, EmbeddedKind::Bytes) << path;
            ++found;
        }
    }
    // At least one url(...) must be found, or a broken pattern would let the test pass with
    // nothing checked.
    EXPECT_GT(found, 0);
}

TEST(EmbeddedResources, MainDocumentCarriesEveryIdOnce) {
    const char* const ids[] = {
        "app-shell", "news-panel", "news-header", "news-heading", "news-list", "news-empty", "main-panel",
        "brand-row", "brand-mark", "brand-copy", "brand-title", "brand-subtitle", "version-label", "hero-card",
        "hero-accent", "hero-kicker", "chapter-title", "chapter-text", "hero-footer", "hero-season",
        "hero-separator", "hero-world", "hero-banner-viewport", "hero-banner-image", "status-card",
        "status-header", "status-label", "progress-percent", "status-line", "status-dot", "status_text",
        "progress_bar", "progress-fill", "actions", "option-button", "launch_button", "launch_tooltip",
        "footer-actions", "website-button", "notch-discord", "config-modal", "config-panel", "config-close",
        "config-eyebrow", "config-title", "config-resolution", "config-custom-row", "config-custom-width",
        "config-custom-height", "config-windowed", "config-font", "config-big-font", "config-music",
        "config-music-slider", "config-music-track", "config-music-fill", "config-music-handle",
        "config-music-value", "config-sound", "config-sound-slider", "config-sound-track", "config-sound-fill",
        "config-sound-handle", "config-sound-value", "config-message", "config-actions", "config-cancel",
        "config-save", "config-verify",
    };
    const auto resource = findEmbeddedResource("resources/ui/main.html");
    ASSERT_TRUE(resource.has_value());
    const std::string_view text = textOf(*resource);
    for (const char* id : ids) {
        const std::string attribute = std::string("id=\"") + id + "\"";
        // Searching again from one past the first hit finds any second copy of the same id
        // attribute.
        const auto first = text.find(attribute);
        EXPECT_NE(first, std::string_view::npos) << id;
        EXPECT_EQ(text.find(attribute, first + 1), std::string_view::npos) << id << " appears twice";
    }
    // No optional carousel or window-control elements in this page.
    for (const char* absent : {"slide-container", "slide-indicators", "notch-tiktok\"", "id=\"close\"",
                               "id=\"minimize\""}) {
        EXPECT_EQ(text.find(absent), std::string_view::npos) << absent;
    }
}

}  // namespace
}  // namespace quenra::ui

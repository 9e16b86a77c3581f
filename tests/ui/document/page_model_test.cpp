/*
 * Checks the page model's string helpers and HTML parser directly on literal markup, with no
 * window or renderer. It covers class-list and inline-style editing, document and fragment
 * parsing, and escaping.
 */
#include "ui/document/page_model.h"

#include <gtest/gtest.h>

namespace quenra::ui::document {
namespace {

TEST(PageModelTest, ClassNames) {
    // Matching is by whole space-separated word. A run of two spaces still splits words, and
    // "workingx" does not count as "working".
    EXPECT_TRUE(hasClassName("a working  b", "working"));
    EXPECT_FALSE(hasClassName("a workingx b", "working"));
    EXPECT_FALSE(hasClassName("", "x"));
    EXPECT_FALSE(hasClassName("a", ""));
    EXPECT_EQ(withClassName("news-visual", "variant-1", true), "news-visual variant-1");
    // Removing a class also collapses the doubled space around it. Adding a class already present
    // returns the list unchanged.
    EXPECT_EQ(withClassName("a  open b", "open", false), "a b");
    EXPECT_EQ(withClassName("open", "open", true), "open");
    EXPECT_EQ(withClassName("", "ready", true), "ready");
}

TEST(PageModelTest, InlineStyleProperties) {
    EXPECT_EQ(styleProperty("width: 10%; left: 3px", "left"), "3px");
    EXPECT_EQ(styleProperty("WIDTH:10%", "width"), "10%");
    EXPECT_FALSE(styleProperty("width: 10%", "height").has_value());
    EXPECT_EQ(withStyleProperty("", "width", "37.5%"), "width: 37.5%;");
    // Rewriting normalises each kept declaration to "name: value;" joined by single spaces. A
    // std::nullopt value deletes the property, and a piece with no colon, such as "garbage", is
    // dropped.
    EXPECT_EQ(withStyleProperty("width: 1%; left: 2px", "width", "50%"), "width: 50%; left: 2px;");
    EXPECT_EQ(withStyleProperty("width: 1%; left: 2px", "width", std::nullopt), "left: 2px;");
    EXPECT_EQ(withStyleProperty("width: 1%", "visibility", "visible"), "width: 1%; visibility: visible;");
    EXPECT_EQ(withStyleProperty("garbage; width: 1%", "width", "2%"), "width: 2%;");
}

TEST(PageModelTest, DocumentParsingKeepsAttributesAndDecodesText) {
    // The options have no closing tags and the select's id is unquoted. Both must still parse into
    // a select with two option children.
    const auto root = parseHtmlDocument(
        "<html><body><div id=\"a\" class=\"x y\">Fish &amp; chips</div><select id=s><option value=\"1\">One"
        "<option value=\"2\" selected>Two</select></body></html>");
    ASSERT_EQ(root->tag, "html");
    const PageNode* body = root->children.back().get();
    ASSERT_EQ(body->tag, "body");
    const PageNode* div = body->children.front().get();
    EXPECT_EQ(*div->attribute("id"), "a");
    EXPECT_EQ(*div->attribute("class"), "x y");
    EXPECT_EQ(div->textContent(), "Fish & chips");
    EXPECT_TRUE(div->hasOnlyText());
    const PageNode* select = body->children.back().get();
    EXPECT_EQ(select->tag, "select");
    EXPECT_EQ(select->children.size(), 2u);
    EXPECT_NE(select->children.back()->attribute("selected"), nullptr);
}

TEST(PageModelTest, FragmentsAndEscaping) {
    const auto nodes = parseHtmlFragment("READ MORE &gt; <b>now</b>");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(nodes[0]->isText);
    EXPECT_EQ(nodes[0]->text, "READ MORE > ");
    EXPECT_EQ(nodes[1]->tag, "b");
    // Nodes returned from a fragment are top-level results, so none has a parent.
    EXPECT_EQ(nodes[1]->parent, nullptr);
    EXPECT_TRUE(parseHtmlFragment("").empty());
    EXPECT_EQ(escapeText("<b>&"), "&lt;b&gt;&amp;");
    EXPECT_EQ(escapeAttribute("a\"b<"), "a&quot;b&lt;");
    using namespace std::string_view_literals;
    // A NUL byte never survives escaping; text and attributes both turn it into the same character
    // reference.
    EXPECT_EQ(escapeText("a\0b"sv), "a&#xFFFD;b");
    EXPECT_EQ(escapeAttribute("\0"sv), "&#xFFFD;");
    // A NUL inside a tag name is replaced rather than ending the name, so the opening and closing
    // tags still pair into one element.
    const auto named = parseHtmlFragment("<b\0old>x</b\0old>"sv);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0]->tag, "b\xEF\xBF\xBDold");
    EXPECT_TRUE(isVoidElement("input"));
    EXPECT_FALSE(isVoidElement("div"));
}

}  // namespace
}  // namespace quenra::ui::document

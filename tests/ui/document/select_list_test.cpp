#include "ui/document/select_control.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ui/document/page_model.h"

namespace quenra::ui::document {
namespace {

// The list's top edge as the markup places it.
int listTop(const std::string& markup) {
    std::smatch found;
    EXPECT_TRUE(std::regex_search(markup, found, std::regex(R"(top: (-?\d+)px)"))) << markup;
    return found.empty() ? -1 : std::stoi(found[1].str());
}

TEST(SelectListTest, TheListOpensBelowTheSelectUnlessItWouldLeaveThePage) {
    auto nodes = parseHtmlFragment(
        "<select><option>Off</option><option>1 MB/s</option><option>2 MB/s</option><option>5 MB/s</option>"
        "<option>10 MB/s</option><option>20 MB/s</option><option>50 MB/s</option><option>Custom</option></select>");
    ASSERT_EQ(nodes.size(), 1u);
    PageNode& select = *nodes.front();
    select.serial = 7;
    SelectControl control;
    control.open(7);
    // Eight rows of 28 pixels, padding and border: 234 pixels.
    struct Case {
        int selectTop;
        int expectedTop;
    };
    const Case cases[] = {
        {100, 100 + 30 + 2},      // room below
        {463, 463 + 30 + 2},      // just fits: its bottom is the page's last row
        {500, 500 - 2 - 234},     // would leave the page: opens above
        {150 + 234, 150 + 234 + 32},
    };
    for (const Case& c : cases) {
        const litehtml::position box(300, c.selectTop, 200, 30);
        const std::string markup = control.listMarkup(select, box, 729);
        EXPECT_EQ(listTop(markup), c.expectedTop) << "select at " << c.selectTop;
        EXPECT_LE(listTop(markup) + 234, 729);
    }
}

}  // namespace
}  // namespace quenra::ui::document

// The download limit's list value and custom text, both ways.
#include "ui/download_limit_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenra::ui {
namespace {

// One stored limit in bytes per second, the list value it shows as, and for "custom" rows the
// figure the text field shows.
struct ChoiceCase {
    std::uint64_t limit;
    const char* choice;
    const char* customText;  // for a custom limit
};

TEST(DownloadLimitChoiceTest, LimitsShowAsTheirStepOrAsCustomFigures) {
    // List values count megabytes per second, so 1'000'000 bytes is "1". A limit that is no step
    // shows in megabytes with at most three decimals, so 1'048'576 reads "1.049".
    const std::vector<ChoiceCase> cases = {
        {0, "0", ""},
        {1'000'000, "1", ""},
        {50'000'000, "50", ""},
        {2'500'000, "custom", "2.5"},
        {100'000, "custom", "0.1"},
        {1'048'576, "custom", "1.049"},  // a MiB is not a step
        {3'000'000, "custom", "3"},
        {1'000'000'000, "custom", "1000"},
    };
    for (const ChoiceCase& choiceCase : cases) {
        EXPECT_EQ(downloadLimitChoice(choiceCase.limit), choiceCase.choice) << choiceCase.limit;
        if (std::string(choiceCase.choice) == "custom") {
            EXPECT_EQ(customLimitText(choiceCase.limit), choiceCase.customText) << choiceCase.limit;
            // Saving the shown figure gives the limit rounded to whole kilobytes: "1.049" saves as
            // 1'049'000, which is (1'048'576 + 500) / 1000 * 1000.
            EXPECT_EQ(downloadLimitFromForm("custom", customLimitText(choiceCase.limit)),
                      (choiceCase.limit + 500) / 1000 * 1000)
                << "a shown figure saves as itself";
        } else {
            EXPECT_EQ(downloadLimitFromForm(choiceCase.choice, "ignored"), choiceCase.limit);
        }
    }
}

struct FormCase {
    const char* choice;
    const char* typed;
    std::optional<std::uint64_t> limit;
};

TEST(DownloadLimitChoiceTest, TypedFiguresAreReadExactlyWithinTheRange) {
    // Accepted figures lie from 0.1 to 1000 megabytes with at most three decimals. A comma works
    // as the decimal point and surrounding spaces are ignored. Exponents, signs, a trailing point,
    // an empty field and figures too large to hold are all refused.
    const std::vector<FormCase> cases = {
        {"custom", "2.5", 2'500'000},
        {"custom", "2,5", 2'500'000},
        {"custom", " 12 ", 12'000'000},
        {"custom", "0.1", 100'000},
        {"custom", "1000", 1'000'000'000},
        {"custom", ".5", 500'000},
        {"custom", "0.125", 125'000},
        {"custom", "0.09", std::nullopt},
        {"custom", "0", std::nullopt},
        {"custom", "1000.001", std::nullopt},
        {"custom", "0.1234", std::nullopt},
        {"custom", "5.", std::nullopt},
        {"custom", "-5", std::nullopt},
        {"custom", "1e3", std::nullopt},
        {"custom", "", std::nullopt},
        {"custom", "99999999999999999999", std::nullopt},
        {"7", "", std::nullopt},  // not a step of the list
        {"", "", std::nullopt},
    };
    for (const FormCase& formCase : cases) {
        EXPECT_EQ(downloadLimitFromForm(formCase.choice, formCase.typed), formCase.limit)
            << formCase.choice << " '" << formCase.typed << "'";
    }
}

}  // namespace
}  // namespace quenra::ui

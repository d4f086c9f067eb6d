/*
 * Compares exact strings for two small text rules: the French label of a category with its count,
 * and the short key cut from a request title.
 */
#include "views/month_overview.h"

#include <gtest/gtest.h>

using namespace mirelda::views;

TEST(MonthCategoryLabel, UsesTheSingularForZeroAndOne) {
    struct Case {
        MonthOverview::Category category;
        int count;
        const char* label;
    };
    // French keeps the singular for 0 as well as 1, and the plural marks both words: "reviews
    // effectuées".
    const Case cases[] = {
        {MonthOverview::opened, 0, "MR créée"},
        {MonthOverview::opened, 1, "MR créée"},
        {MonthOverview::opened, 2, "MR créées"},
        {MonthOverview::merged, 1, "MR mergée"},
        {MonthOverview::merged, 5, "MR mergées"},
        {MonthOverview::reviewed, 0, "review effectuée"},
        {MonthOverview::reviewed, 3, "reviews effectuées"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(monthCategoryLabel(c.category, c.count), c.label);
    }
}

// The digits must directly follow the sign and end at a blank, so the space in "! 12 spaced" keeps
// the title whole.
TEST(RequestKey, IsTheLeadingNumberFollowedByABlankElseTheWholeTitle) {
    EXPECT_EQ(requestKey("!12 Add login"), "!12");
    EXPECT_EQ(requestKey("#7\tTabbed"), "#7");
    EXPECT_EQ(requestKey("!12"), "!12");
    EXPECT_EQ(requestKey("!12: colon"), "!12: colon");
    EXPECT_EQ(requestKey("! 12 spaced"), "! 12 spaced");
    EXPECT_EQ(requestKey("Fix #12 later"), "Fix #12 later");
    EXPECT_EQ(requestKey(""), "");
}

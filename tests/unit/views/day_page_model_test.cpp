#include "views/day_page_model.h"

#include <gtest/gtest.h>

using namespace mirelda::views;

TEST(DayLink, DropsEmptyValuesAndFormEncodesTheRest) {
    EXPECT_EQ(dayLink({}), "#/");
    EXPECT_EQ(dayLink({{"date", std::nullopt}, {"month", ""}}), "#/");
    EXPECT_EQ(dayLink({{"month", "2025-03"}, {"date", "2025-03-01"}}), "#/?month=2025-03&date=2025-03-01");
    EXPECT_EQ(dayLink({{"date", "a b&c=d/é"}}), "#/?date=a+b%26c%3Dd%2F%C3%A9");
}

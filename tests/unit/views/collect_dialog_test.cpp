/*
 * Checks the day fields of the collect dialog: first which messages a pair of typed days gives,
 * then how a pair becomes a request and a progress text. An empty end field means a single day
 * throughout.
 */
#include <gtest/gtest.h>

#include "views/collect_dialog.h"

using namespace mirelda::views;

TEST(CollectDialog, ChecksThePickedDaysInOrder) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        std::vector<std::string> messages;
    };
    // Both fields are checked, start first, so two bad fields give two messages in that order.
    // Each field gives at most one: with today as 10 March, an end of 11 March after a start of 12
    // March is both too early and in the future, and only the order is reported.
    const std::vector<Case> cases = {
        {"one past day", "2025-03-03", "", {}},
        {"today as first and last day", "2025-03-10", "2025-03-10", {}},
        {"a range in the past", "2025-03-01", "2025-03-07", {}},
        {"an empty day", "", "", {"Pick a valid day."}},
        {"a day that does not exist", "2025-02-30", "", {"Pick a valid day."}},
        {"another shape", "03/03/2025", "", {"Pick a valid day."}},
        {"tomorrow", "2025-03-11", "", {"The day cannot be in the future."}},
        {"an unreadable end", "2025-03-03", "soon", {"Pick a valid end day."}},
        {"an end before the start",
         "2025-03-05",
         "2025-03-04",
         {"The end day must be on or after the start day."}},
        {"an end before the start and after today: only the order message for it",
         "2025-03-12",
         "2025-03-11",
         {"The day cannot be in the future.", "The end day must be on or after the start day."}},
        {"an end in the future", "2025-03-03", "2025-03-11", {"The end day cannot be in the future."}},
        {"both wrong", "x", "y", {"Pick a valid day.", "Pick a valid end day."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Today is passed in as a fixed day, which keeps the cases independent of the clock.
        EXPECT_EQ(checkCollectDays(c.from, c.to, "2025-03-10"), c.messages);
    }
}

// An end equal to the start counts as one day. The request fills either date or the from and to
// pair, and the text follows the same rule.
TEST(CollectDialog, SendsOneDayUnlessARealRangeIsPicked) {
    EXPECT_EQ(collectDays("2025-03-03", ""),
              (CollectDays{.date = "2025-03-03", .from = std::nullopt, .to = std::nullopt}));
    EXPECT_EQ(collectDays("2025-03-03", "2025-03-03"),
              (CollectDays{.date = "2025-03-03", .from = std::nullopt, .to = std::nullopt}));
    EXPECT_EQ(collectDays("2025-03-03", "2025-03-05"),
              (CollectDays{.date = std::nullopt, .from = "2025-03-03", .to = "2025-03-05"}));
    EXPECT_EQ(collectingText("2025-03-03", ""), "Collecting 2025-03-03…");
    EXPECT_EQ(collectingText("2025-03-03", "2025-03-03"), "Collecting 2025-03-03…");
    EXPECT_EQ(collectingText("2025-03-03", "2025-03-05"), "Collecting 2025-03-03 to 2025-03-05…");
}

#pragma once

#include <date/date.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "store/event.h"

namespace mirelda::views {

// The merge and pull requests of one month, each counted once per category.
struct MonthOverview {
    enum Category { opened, merged, reviewed };
    static constexpr std::size_t categoryCount = 3;

    std::string label;  // "Mars 2025"
    std::array<int, categoryCount> counts{};
    std::array<std::vector<std::string>, categoryCount> titles;  // one per request, first seen first
};

// "MR créée" / "MR créées"...: the singular serves 0 and 1, as French counts them.
std::string_view monthCategoryLabel(MonthOverview::Category category, int count);

// The request a title names: the "!12" or "#12" that begins it when a blank follows, else the
// whole title.
std::string requestKey(std::string_view title);

// The types of the events the overview counts; an event of any other type is never read.
std::vector<std::string_view> monthOverviewTypes();

// The overview of `month` from its events of those types, oldest first (by occurred_at, then id).
MonthOverview buildMonthOverview(std::vector<store::EventTitle> events, date::year_month month);

}  // namespace mirelda::views

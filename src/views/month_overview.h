#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "store/database.h"
#include "store/stamped_cache.h"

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

// One query over the month, from the start of its first day in `zone` to the start of the next month's.
MonthOverview buildMonthOverview(const store::Database& db, date::year_month month, base::Zone zone);

// The overviews read last, kept until the database changes (see StampedCache): moving from day to day
// within a month reads the month once. Any thread may use it.
class MonthOverviewCache {
  public:
    std::shared_ptr<const MonthOverview> get(const store::Database& db, date::year_month month,
                                             base::Zone zone);

  private:
    // A few months for each connection of the database's pool.
    store::StampedCache<std::pair<date::year_month, base::Zone>, MonthOverview> kept_{16};
};

}  // namespace mirelda::views

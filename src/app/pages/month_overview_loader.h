#pragma once

#include <date/date.h>

#include <memory>
#include <utility>

#include "base/time.h"
#include "store/database.h"
#include "store/stamped_cache.h"
#include "views/month_overview.h"

namespace mirelda::app {

// One query over the month, from the start of its first day in `zone` to the start of the next month's.
views::MonthOverview loadMonthOverview(const store::Database& db, date::year_month month, base::Zone zone);

// The overviews read last, kept until the database changes (see StampedCache): moving from day to day
// within a month reads the month once. Any thread may use it.
class MonthOverviewCache {
  public:
    std::shared_ptr<const views::MonthOverview> get(const store::Database& db, date::year_month month,
                                                    base::Zone zone);

  private:
    // A few months for each connection of the database's pool.
    store::StampedCache<std::pair<date::year_month, base::Zone>, views::MonthOverview> kept_{16};
};

}  // namespace mirelda::app

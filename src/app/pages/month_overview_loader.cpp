/*
 * Builds a month's overview from the titles of its events, read directly or through a cache.
 */
#include "app/pages/month_overview_loader.h"

#include "store/event_store.h"

namespace mirelda::app {

views::MonthOverview loadMonthOverview(const store::Database& db, date::year_month month, base::Zone zone) {
    auto start = base::startOfDay(date::year_month_day(month / date::day{1}), zone);
    // The month is added before the day, so December 2024 ends at the start of 1 January 2025.
    auto end = base::startOfDay(date::year_month_day((month + date::months{1}) / date::day{1}), zone);
    return views::buildMonthOverview(store::listEventTitles(db, views::monthOverviewTypes(), start, end),
                                     month);
}

std::shared_ptr<const views::MonthOverview> MonthOverviewCache::get(const store::Database& db,
                                                                    date::year_month month, base::Zone zone) {
    // The zone is part of the key because it moves the month's bounds.
    return kept_.get(db, {month, zone}, [&] {
        return std::make_shared<const views::MonthOverview>(loadMonthOverview(db, month, zone));
    });
}

}  // namespace mirelda::app

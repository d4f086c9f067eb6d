#pragma once

#include "app/pages/month_overview_loader.h"
#include "app/pages/standup_loader.h"
#include "base/clock.h"
#include "store/database.h"
#include "store/settings.h"
#include "views/day_page_model.h"

// The day page's reads, gathered in one place: the views build the page from the values read here
// and never see the database.
namespace mirelda::app {

// What the window keeps between drawings of the page until the database changes: every ticket title
// and the history's scopes for the stand-up, and the month blocks' overviews.
struct DayPageCaches {
    StandupSourcesCache standupSources;
    MonthOverviewCache months;
};

// Reads what a planned page shows (views::planDayPage): the events of its day, the titles of their
// tickets, the sources' progress, the month block's overview, what the stand-up learns from and, when
// it shows the open work, the work items. What `caches` keeps comes from there when given, else is read.
views::DayPageSnapshot readDayPage(const store::Database& db, const views::DayPage& planned,
                                   DayPageCaches* caches = nullptr);

// One drawing of the page: planned, read, built.
views::DayPage loadDayPage(const store::Database& db, const store::Settings& settings,
                           const views::DayPageParams& params, DayPageCaches* caches = nullptr,
                           base::Instant now = base::Clock::now());

}  // namespace mirelda::app

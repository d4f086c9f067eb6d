#pragma once

#include "base/clock.h"
#include "store/database.h"
#include "views/day_page_model.h"
#include "views/standup.h"

namespace mirelda::views {

// The stand-up of the day a page shows, read from the database: the day's events as the page holds
// them (so only the highlighted ones in highlighted-only mode), every known ticket title, the code
// history that teaches the topics and, from the stand-up day on, the stored open work. The day page
// and `mirelda standup` both call this, so the copied and the printed text are one.
Standup standupForPage(const store::Database& db, const DayPage& page,
                       base::Instant now = base::Clock::now());
// The same with the titles and scopes read beforehand (a StandupSourcesCache's).
Standup standupForPage(const store::Database& db, const DayPage& page,
                       std::shared_ptr<const StandupSources> sources, base::Instant now = base::Clock::now());

// Open work belongs to the stand-up day and the days after it.
OpenWorkMode openWorkModeOf(const DayPage& page);

}  // namespace mirelda::views

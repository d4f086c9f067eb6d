#pragma once

#include "base/clock.h"
#include "standup/standup.h"
#include "store/database.h"
#include "views/day_page_model.h"

namespace mirelda::views {

// The stand-up of the day a page shows, read from the database: the day's events as the page holds
// them (so only the highlighted ones in highlighted-only mode), every known ticket title, the code
// history that teaches the topics and, from the stand-up day on, the stored open work. The day page
// and `mirelda standup` both call this, so the copied and the printed text are one.
standup::Standup standupForPage(const store::Database& db, const DayPage& page,
                                base::Instant now = base::Clock::now());
// The same with the titles and scopes read beforehand (a StandupSourcesCache's).
standup::Standup standupForPage(const store::Database& db, const DayPage& page,
                                std::shared_ptr<const standup::StandupSources> sources,
                                base::Instant now = base::Clock::now());

// Open work belongs to the stand-up day and the days after it.
standup::OpenWorkMode openWorkModeOf(const DayPage& page);

}  // namespace mirelda::views

#pragma once

#include <memory>
#include <vector>

#include "base/clock.h"
#include "standup/standup.h"
#include "standup/standup_sources.h"
#include "store/work_item.h"
#include "views/day_page_model.h"

namespace mirelda::views {

// The stand-up of the day a page shows: the day's events as the page holds them (so only the
// highlighted ones in highlighted-only mode), every known ticket title and the scopes of the code
// history (`sources`) and, from the stand-up day on, the stored open work (`workItems`: every stored
// work item in id order, which the loader reads only then). The day page and `mirelda standup` both
// come here, so the copied and the printed text are one.
standup::Standup standupForPage(const DayPage& page, std::shared_ptr<const standup::StandupSources> sources,
                                std::vector<store::WorkItem> workItems, base::Instant now);

// Open work belongs to the stand-up day and the days after it.
standup::OpenWorkMode openWorkModeOf(const DayPage& page);

}  // namespace mirelda::views

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "standup/standup.h"
#include "standup/standup_sources.h"
#include "store/event.h"
#include "store/standup_copy.h"
#include "store/work_item.h"
#include "views/day_page_model.h"

namespace mirelda::views {

// What the stand-up of a page is made of, beside the page itself.
struct StandupReads {
    // The events of the page's stand-up span (page.standupSpan), as the page shows them (so only the
    // highlighted ones in highlighted-only mode), in timeline order. Those before the span's `after`
    // are left out here.
    std::vector<store::Event> events;
    // Every known ticket title and the scopes of the code history.
    std::shared_ptr<const standup::StandupSources> sources;
    // Every stored work item in id order, read only when the span shows the open work.
    std::vector<store::WorkItem> workItems;
    // The last stand-up copied before today.
    std::optional<store::StandupCopy> previous;
    // Said after everything else, one line each (standup::SpanStandupInput::closingLines).
    std::vector<std::string> closingLines = {};
};

// The stand-up of the span a page shows: one part per day with something to tell, then, when the
// span reaches the stand-up day, the open work told against the last copied stand-up. The day page
// and `mirelda standup` both come here, so the copied and the printed text are one.
standup::Standup standupForPage(const DayPage& page, StandupReads reads, base::Instant now);

// Open work belongs to spans that reach the stand-up day.
standup::OpenWorkMode openWorkModeOf(const DayPage& page);

}  // namespace mirelda::views

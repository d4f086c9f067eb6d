#pragma once

#include <memory>
#include <vector>

#include "standup/summary_topics.h"
#include "store/work_item.h"

// What every stand-up reads whatever its day: every known ticket title and the scopes learnt from the
// whole history of code events. On a large database reading them costs more than the rest of a
// drawing, so the window keeps them between drawings (app/pages/standup_loader.h).
namespace mirelda::standup {

struct StandupSources {
    store::TicketTitleMap titles;
    ScopeIndex scopes;
};

// From titles and history rows already read (app::loadSummaryHistory's).
std::shared_ptr<const StandupSources> makeStandupSources(store::TicketTitleMap titles,
                                                         const std::vector<SummaryHistoryRow>& history);

}  // namespace mirelda::standup

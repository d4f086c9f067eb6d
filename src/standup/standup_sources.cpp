/*
 * Bundles the ticket titles with the scope index learnt from them into one shared, read-only
 * object.
 */
#include "standup/standup_sources.h"

namespace mirelda::standup {

std::shared_ptr<const StandupSources> makeStandupSources(store::TicketTitleMap titles,
                                                         const std::vector<SummaryHistoryRow>& history) {
    // Has to come before `titles` is moved from below.
    auto scopes = buildScopeIndex(history, titles);
    return std::make_shared<const StandupSources>(
        StandupSources{.titles = std::move(titles), .scopes = std::move(scopes)});
}

}  // namespace mirelda::standup

#include "standup/standup_sources.h"

#include "standup/daily_summary.h"

namespace mirelda::standup {

std::shared_ptr<const StandupSources> makeStandupSources(store::TicketTitleMap titles,
                                                         const std::vector<SummaryHistoryRow>& history) {
    auto scopes = buildScopeIndex(history, titles);
    return std::make_shared<const StandupSources>(
        StandupSources{.titles = std::move(titles), .scopes = std::move(scopes)});
}

std::shared_ptr<const StandupSources> loadStandupSources(const store::Database& db) {
    return makeStandupSources(store::ticketTitleMap(db), loadSummaryHistory(db));
}

std::shared_ptr<const StandupSources> StandupSourcesCache::get(const store::Database& db) {
    return kept_.get(db, Whole{}, [&db] { return loadStandupSources(db); });
}

}  // namespace mirelda::standup

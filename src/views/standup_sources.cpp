#include "views/standup_sources.h"

#include <algorithm>

#include "views/daily_summary.h"

namespace mirelda::views {

std::shared_ptr<const StandupSources> makeStandupSources(store::TicketTitleMap titles,
                                                         const std::vector<SummaryHistoryRow>& history) {
    // The index is built while `titles` is still whole, because the next statement moves the map
    // away.
    auto scopes = buildScopeIndex(history, titles);
    return std::make_shared<const StandupSources>(
        StandupSources{.titles = std::move(titles), .scopes = std::move(scopes)});
}

std::shared_ptr<const StandupSources> loadStandupSources(const store::Database& db) {
    return makeStandupSources(store::ticketTitleMap(db), loadSummaryHistory(db));
}

std::shared_ptr<const StandupSources> StandupSourcesCache::get(const store::Database& db) {
    // The stamp comes first: a write that lands while the sources are read changes the next stamp.
    auto stamp = db.changeStamp();
    auto sameConnection = [&](const auto& entry) { return entry.first.connection == stamp.connection; };
    {
        std::lock_guard lock(mutex_);
        if (auto it = std::find_if(kept_.begin(), kept_.end(), sameConnection);
            it != kept_.end() && it->first == stamp) {
            return it->second;
        }
    }
    // Read outside the lock: a drawing on another thread need not wait for this one.
    auto sources = loadStandupSources(db);
    std::lock_guard lock(mutex_);
    if (auto it = std::find_if(kept_.begin(), kept_.end(), sameConnection); it != kept_.end()) {
        kept_.erase(it);
    }
    if (kept_.size() == maxKept) {
        kept_.erase(kept_.begin());
    }
    kept_.emplace_back(stamp, sources);
    return sources;
}

}  // namespace mirelda::views

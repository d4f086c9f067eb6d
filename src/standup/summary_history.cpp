#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standup/daily_summary.h"
#include "standup/title_cleaning.h"
#include "store/scoped_titles.h"

// The reading itself, two rows per ticket key through the history index, is the store's
// (store/scoped_titles.cpp); what counts as a scope is the summary's own rule.
namespace mirelda::standup {

std::string summaryHistoryQuery() {
    return store::scopedTitlesQuery();
}

std::vector<SummaryHistoryRow> loadSummaryHistory(const store::Database& db) {
    auto titles =
        store::readScopedTitles(db, [](std::string_view title) { return scopeTextOf(title).has_value(); });
    std::vector<SummaryHistoryRow> history;
    history.reserve(titles.size());
    for (auto& key : titles) {
        history.push_back({std::move(key.ref), std::move(key.title)});
    }
    return history;
}

}  // namespace mirelda::standup

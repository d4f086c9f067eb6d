#include "app/pages/standup_loader.h"

#include <string_view>
#include <utility>

#include "standup/title_cleaning.h"
#include "store/scoped_titles.h"
#include "store/tickets.h"
#include "store/work_items.h"
#include "views/standup_text.h"

namespace mirelda::app {

std::string summaryHistoryQuery() {
    return store::scopedTitlesQuery();
}

std::vector<standup::SummaryHistoryRow> loadSummaryHistory(const store::Database& db) {
    auto titles = store::readScopedTitles(
        db, [](std::string_view title) { return standup::scopeTextOf(title).has_value(); });
    std::vector<standup::SummaryHistoryRow> history;
    history.reserve(titles.size());
    for (auto& key : titles) {
        history.push_back({std::move(key.ref), std::move(key.title)});
    }
    return history;
}

std::shared_ptr<const standup::StandupSources> loadStandupSources(const store::Database& db) {
    return standup::makeStandupSources(store::ticketTitleMap(db), loadSummaryHistory(db));
}

std::shared_ptr<const standup::StandupSources> StandupSourcesCache::get(const store::Database& db) {
    return kept_.get(db, Whole{}, [&db] { return loadStandupSources(db); });
}

standup::Standup loadStandupForPage(const store::Database& db, const views::DayPage& page,
                                    base::Instant now) {
    std::vector<store::WorkItem> workItems;
    if (views::openWorkModeOf(page) == standup::OpenWorkMode::included) {
        workItems = store::listWorkItems(db);
    }
    return views::standupForPage(page, loadStandupSources(db), std::move(workItems), now);
}

}  // namespace mirelda::app

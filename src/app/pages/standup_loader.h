#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/day_span.h"
#include "standup/standup.h"
#include "standup/standup_sources.h"
#include "store/database.h"
#include "store/event.h"
#include "store/settings.h"
#include "store/stamped_cache.h"
#include "store/standup_copy.h"
#include "views/day_page_model.h"

// What the stand-up reads beyond the day shown: every ticket title, the history of code events that
// teaches the topics and the stored open work.
namespace mirelda::app {

// The part of the history that teaches scopes, read from every stored GitHub and GitLab event with a
// ticket key, all days: for each key whose events' titles carry a scope, one row with the latest
// such title, in the order the keys first had one. standup::buildScopeIndex makes from these rows the
// very index it would make from all those events in time order (by occurred_at, then id), which would
// mean reading hundreds of thousands of rows at every drawing of the day page. The reading itself, two
// rows per ticket key through the history index, is the store's (store/scoped_titles.cpp); what counts
// as a scope is the stand-up's own rule (standup::scopeTextOf).
std::vector<standup::SummaryHistoryRow> loadSummaryHistory(const store::Database& db);
// The statement loadSummaryHistory runs first, for checking its query plan.
std::string summaryHistoryQuery();

// Every ticket title and the scopes of the history.
std::shared_ptr<const standup::StandupSources> loadStandupSources(const store::Database& db);

// The sources read last, kept until the database changes (see StampedCache): the next drawing after
// any write reads them again. Any thread may use it.
class StandupSourcesCache {
  public:
    std::shared_ptr<const standup::StandupSources> get(const store::Database& db);

  private:
    struct Whole {
        bool operator==(const Whole&) const = default;
    };
    // One entry per connection of the database's pool, which holds a few.
    store::StampedCache<Whole, standup::StandupSources> kept_{8};
};

// The stand-up span a planned page asks for (views::planStandupSpan), with what "since the last
// stand-up" reads: the last copy before today and, when the stand-up day falls on a weekend, the
// latest event before that weekend.
void planStandupSpanOf(const store::Database& db, views::DayPage& page, const views::DayPageParams& params);

// The events of a planned page's stand-up span, as the page shows them (only the highlighted ones in
// highlighted-only mode); none when the span is the day shown, whose events the page reads anyway.
std::optional<std::vector<store::Event>> readStandupSpanEvents(const store::Database& db,
                                                               const views::DayPage& page);

// The stand-up of the span a page shows, read from the database: the span's events as the page holds
// them (so only the highlighted ones in highlighted-only mode), every known ticket title, the code
// history that teaches the topics, the stored open work when the span reaches the stand-up day, and
// the last copy before today. The same as the page's own (views::standupForPage), read apart.
standup::Standup loadStandupForPage(const store::Database& db, const views::DayPage& page,
                                    base::Instant now = base::Clock::now());

// Stores that the stand-up a page shows was copied at `now`: its days and its open work, each line
// since when the last copy before today had it (so a blocker keeps its first day). `standup` is the
// page's. Returns the copy as stored.
store::StandupCopy markStandupCopied(const store::Database& db, const views::DayPage& page,
                                     const standup::Standup& standup, base::Instant now = base::Clock::now());

// The days a drawn stand-up told, as its copy button names them.
struct ShownSpan {
    base::DaySpan days;
    std::optional<base::Instant> after;  // events before it were left out
    bool onlyHighlighted = false;
};

// Stores that the stand-up of `shown` was copied at `now`, its open work read as a page showing that
// span reads it.
store::StandupCopy markShownStandupCopied(const store::Database& db, const store::Settings& settings,
                                          const ShownSpan& shown, base::Instant now = base::Clock::now());

}  // namespace mirelda::app

#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/tickets.h"
#include "views/summary_topics.h"

// What every stand-up reads whatever its day: every known ticket title and the scopes learnt from the
// whole history of code events. On a large database reading them costs more than the rest of a
// drawing, so the window keeps them between drawings.
namespace mirelda::views {

struct StandupSources {
    store::TicketTitleMap titles;
    ScopeIndex scopes;
};

// From titles and history rows already read (loadSummaryHistory's).
std::shared_ptr<const StandupSources> makeStandupSources(store::TicketTitleMap titles,
                                                         const std::vector<SummaryHistoryRow>& history);
std::shared_ptr<const StandupSources> loadStandupSources(const store::Database& db);

// The sources read last, kept until the database changes: any write, by this program (a collection,
// an edit, a ticket-title refresh) or by another process (`mirelda collect` beside the window), and
// the next drawing reads them again. Any thread may use it.
class StandupSourcesCache {
  public:
    std::shared_ptr<const StandupSources> get(const store::Database& db);

  private:
    // One per connection of the database's pool: stamps of different connections do not compare.
    // The pool holds a few connections, so a few entries.
    static constexpr std::size_t maxKept = 8;

    std::mutex mutex_;
    std::vector<std::pair<store::ChangeStamp, std::shared_ptr<const StandupSources>>> kept_;
};

}  // namespace mirelda::views

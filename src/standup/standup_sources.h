#pragma once

#include <memory>
#include <vector>

#include "standup/summary_topics.h"
#include "store/database.h"
#include "store/stamped_cache.h"
#include "store/tickets.h"

// What every stand-up reads whatever its day: every known ticket title and the scopes learnt from the
// whole history of code events. On a large database reading them costs more than the rest of a
// drawing, so the window keeps them between drawings.
namespace mirelda::standup {

struct StandupSources {
    store::TicketTitleMap titles;
    ScopeIndex scopes;
};

// From titles and history rows already read (loadSummaryHistory's).
std::shared_ptr<const StandupSources> makeStandupSources(store::TicketTitleMap titles,
                                                         const std::vector<SummaryHistoryRow>& history);
std::shared_ptr<const StandupSources> loadStandupSources(const store::Database& db);

// The sources read last, kept until the database changes (see StampedCache): the next drawing after
// any write reads them again. Any thread may use it.
class StandupSourcesCache {
  public:
    std::shared_ptr<const StandupSources> get(const store::Database& db);

  private:
    struct Whole {
        bool operator==(const Whole&) const = default;
    };
    // One entry per connection of the database's pool, which holds a few.
    store::StampedCache<Whole, StandupSources> kept_{8};
};

}  // namespace mirelda::standup

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standup/ticket_activity.h"
#include "store/work_item.h"

// Topics of the stand-up: the conventional-commit scopes of the user's code ("feat(billing): …"
// puts a ticket under "Billing"), learnt from the day's own events first, then from the history.
namespace mirelda::standup {

// A code event of any day that names a ticket: where the scopes of tickets are learnt.
struct SummaryHistoryRow {
    std::string ref;
    std::string title;
};

// The scopes learnt from the history: the scope last used on each ticket, and the scopes used on
// tickets whose titles start with the same three words.
struct ScopeIndex {
    std::map<std::string, std::string, std::less<>> byRef;
    std::vector<std::string> refOrder;  // the keys of `byRef` in the order they were first seen
    std::vector<std::string> scopes;    // the distinct scopes of `byRef`, in that order
    std::map<std::string, std::vector<std::string>, std::less<>> byPrefix;
};

// `history` in time order (by occurred_at, then id), or the rows app::loadSummaryHistory reads,
// which give the same index.
ScopeIndex buildScopeIndex(const std::vector<SummaryHistoryRow>& history,
                           const store::TicketTitleMap& titles);

// Reads `index` once for the rules that compare scopes with titles; one per summary.
class TopicFinder {
  public:
    explicit TopicFinder(const ScopeIndex& index);

    // The topic of work that is not review-only; `cleanedTitle` is the ticket's title cleaned,
    // before it is cut for the line.
    std::optional<std::string> topicOf(const TicketActivity& a, std::string_view cleanedTitle) const;

  private:
    struct KnownScope {
        std::string scope;
        std::string lower;
        std::size_t length = 0;
    };

    const ScopeIndex& index_;
    std::vector<KnownScope> known_;
};

}  // namespace mirelda::standup

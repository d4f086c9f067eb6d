#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "sources/ticket_refs.h"
#include "store/event.h"

namespace mirelda::sources {

// One item of GitHub's commit search as a "commit" event. Fails on an item without a sha or
// with an unreadable author date.
store::CollectedEvent githubCommitEvent(const nlohmann::json& item, const TicketRefs& refs);

// One event of the user's feed, already known to lie in the window, as a timeline event; none for
// the kinds and actions that are not shown. `webBase` is the GitHub web site's address.
std::optional<store::CollectedEvent> githubFeedEvent(const nlohmann::json& event, base::Instant occurredAt,
                                                     const TicketRefs& refs, std::string_view webBase);

// "refs/heads/feature/x" -> "feature/x"; a tag reference stays whole.
std::string githubBranchOf(std::string_view ref);

}  // namespace mirelda::sources

#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "sources/ticket_refs.h"
#include "store/event.h"

namespace mirelda::sources {

// One item of GitHub's commit search as a "commit" event. Fails on an item without a sha or
// with an unreadable author date.
store::CollectedEvent githubCommitEvent(const nlohmann::json& item, const TicketRefs& refs);

// The search's items with one item per commit: the search finds a commit once in every repository that
// holds it, and the commit's home is the user's own repository, else the oldest (the lowest
// `repository.id`), then the first by repository name, so that the choice does not depend on the order
// of the answer. The items keep the order in which their commits first appear.
std::vector<nlohmann::json> githubCommitHomes(const std::vector<nlohmann::json>& items,
                                              std::string_view username);

// One event of the user's feed, already known to lie in the window, as a timeline event; none for
// the kinds and actions that are not shown. `webBase` is the GitHub web site's address; it also gives
// a pull request the feed names without its link ("{webBase}/{repo}/pull/{number}").
std::optional<store::CollectedEvent> githubFeedEvent(const nlohmann::json& event, base::Instant occurredAt,
                                                     const TicketRefs& refs, std::string_view webBase);

// Today's feed names a pull request by little more than its number, and no longer counts the commits of
// a push. What the collector reads to fill them in:

// A pull request given as the repository's "owner/name" and its number.
struct GitHubPullRequestRef {
    std::string repo;
    std::string number;
};
// The pull request of a shown feed event whose record in the feed lacks its title or link, or, for a
// closed one, whether it was merged; none when the feed event is complete or not shown.
std::optional<GitHubPullRequestRef> githubPullRequestToRead(const nlohmann::json& feedEvent);
// Fills the members of the feed event's pull request that the feed left out from the pull request's
// own record; what the feed did say stays.
void githubCompletePullRequest(nlohmann::json& feedEvent, const nlohmann::json& pullRequest);

// The commits a push brought, as the range "before...head" of its repository.
struct GitHubPushRange {
    std::string repo;
    std::string before;
    std::string head;
};
// The range of a push whose feed record counts no commits (no `size`, no `commits`); none for a push
// that created or deleted its branch, which has no range to count.
std::optional<GitHubPushRange> githubPushToCount(const nlohmann::json& feedEvent);
// Records the counted commits where the feed used to put them (`payload.size`).
void githubSetPushCommitCount(nlohmann::json& feedEvent, std::int64_t count);

// "refs/heads/feature/x" -> "feature/x"; a tag reference stays whole.
std::string githubBranchOf(std::string_view ref);

}  // namespace mirelda::sources

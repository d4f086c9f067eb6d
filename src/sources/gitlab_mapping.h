#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "sources/ticket_refs.h"
#include "store/event.h"

namespace mirelda::sources {

// GitLab's `action_name` as the suffix of an event type: blanks become underscores, then a name made
// only of a-z stays as it is and any other gets an underscore before each inner capital and is
// lower-cased ("commented on" -> "commented_on", "pushedNew" -> "pushed_new").
std::string gitlabAction(std::string_view actionName);

// One event of the user's event list, already known to lie in the window, as a timeline event; none
// for approvals (the review pass reports them) and for kinds that are not shown. `project` is the
// record of `/projects/{id}` (an empty object when unknown). Fails on a shown event without an id.
std::optional<store::CollectedEvent> gitlabEvent(const nlohmann::json& event, base::Instant occurredAt,
                                                 const nlohmann::json& project, const TicketRefs& refs);

// The merge request whose notes may hold a review by the event's author: the iid of the noted merge
// request, or of the approved one; none for any other event.
std::optional<std::string> gitlabReviewedMergeRequest(const nlohmann::json& event);

enum class ReviewVerdict { changesRequested, approved };

// The verdict a system note's body states, read from its start in any letter case; none for the
// other system notes.
std::optional<ReviewVerdict> gitlabReviewVerdict(std::string_view body);

// A review system note of merge request `mergeRequestIid`, whose title is `mergeRequestTitle`, as a
// "review" event. Fails on a note without an id.
store::CollectedEvent gitlabReviewEvent(const nlohmann::json& note, base::Instant occurredAt,
                                        ReviewVerdict verdict, std::string_view mergeRequestIid,
                                        std::string_view mergeRequestTitle, const nlohmann::json& project,
                                        const TicketRefs& refs);

}  // namespace mirelda::sources

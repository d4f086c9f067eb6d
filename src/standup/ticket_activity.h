#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/event.h"

// What one ticket (or one source's work without a ticket in one repository) went through during a
// day, gathered from its events in the day's order. The stand-up's phrases are drawn from it.
namespace mirelda::standup {

// The states a merge or pull request was seen in that day.
struct RequestStates {
    bool opened = false;
    bool merged = false;
    bool closed = false;

    bool operator==(const RequestStates&) const = default;
};

struct TicketActivity {
    std::optional<std::string> ref;      // of the first event
    std::optional<std::string> project;  // of the first event
    std::optional<std::string> title;
    std::vector<std::string> scopes;  // scopes of the events' titles, with repetitions
    bool created = false;
    std::int64_t commits = 0;  // pushed to work branches
    bool rebased = false;
    std::vector<std::pair<std::string, RequestStates>> mrs;  // "MR !12" / "PR #7", first seen first
    std::int64_t direct = 0;                                 // commits on a main branch
    std::vector<std::string> tags;
    std::vector<std::string> releases;
    std::int64_t comments = 0;
    std::vector<std::optional<std::string>> reviews;  // outcomes, as the services name them
    std::optional<std::string> status;                // the last status reached that day
    std::vector<std::string> fields;                  // changed Jira fields, first seen first
};

// Which activity an event belongs to: its ticket, else its source's project, else its source and
// title. Events of one name make one activity.
std::string activityName(const store::Event& e);

// An empty activity named after its first event.
TicketActivity startActivity(const store::Event& first);

void addEvent(TicketActivity& activity, const store::Event& e);

bool isInProgress(std::string_view status);
bool isClosedStatus(std::string_view status);

// Work that only reviewed someone else's request: reviews and comments, nothing of its own.
bool isReviewOnly(const TicketActivity& a);

}  // namespace mirelda::standup

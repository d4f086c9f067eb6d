#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/event.h"
#include "store/work_item.h"

namespace mirelda::views {

// One line of the timeline: a single event, or a run of two or more consecutive pushes of the same
// source, project and branch.
struct TimelineRow {
    std::vector<store::Event> events;  // never empty, in timeline order
};

// Read by the timeline and the daily summary alike.
using store::pushBranch;
using store::pushCommitCount;

// Walks the events in order; only consecutive pushes with the same source, project and present
// branch share a row, so anything else in between splits them.
std::vector<TimelineRow> buildRows(const std::vector<store::Event>& events);

// The background of a row. Rows of one ticket read as one block: a joined row keeps the tone of
// the row above and is drawn without the rule between them.
struct Shade {
    static constexpr int toneCount = 6;
    int tone = 1;        // 1 to toneCount, when not `teams`
    bool teams = false;  // the meeting tint
    bool joined = false;
};
std::vector<Shade> shadeRows(const std::vector<TimelineRow>& rows);

// The first non-empty ref of the row's events.
std::optional<std::string> rowTicket(const TimelineRow& row);
bool isMeetingRow(const TimelineRow& row);
// Ticked when every event of the row is highlighted.
bool isRowHighlighted(const TimelineRow& row);
std::vector<std::int64_t> rowEventIds(const TimelineRow& row);

// Only these addresses become links; anything else from a service stays text.
bool isWebAddress(std::string_view url);
// The sites of the further Jira accounts, by label, without trailing "/".
using JiraSites = std::map<std::string, std::string, std::less<>>;
// "{jiraUrl}/browse/{key}"; none without a Jira web address. A key scoped to a further Jira account
// ("QWTR-12@acme") links to that account's site among `sites`, and to none when it is not there.
std::optional<std::string> ticketLink(const std::optional<std::string>& jiraUrl, std::string_view key,
                                      const JiraSites& sites = {});

// "push ×3", "pr opened", "call"...
std::string actionText(const TimelineRow& row);

struct DescriptionCell {
    std::string title;
    std::optional<std::string> link;  // the title's address, only for http(s)
    std::string secondary;
    std::string tooltip;
    // A merged row's pushes, each "HH:mm title", oldest first; empty for a row of one event.
    std::vector<std::string> pushes;
};
DescriptionCell describeRow(const TimelineRow& row, base::Zone zone);

struct TicketCell {
    std::string key;
    std::optional<std::string> title;
    std::optional<std::string> link;  // "{jiraUrl}/browse/{key}" when a Jira web site is set
    std::string tooltip;

    bool operator==(const TicketCell&) const = default;
};
// None when the row has no ticket.
std::optional<TicketCell> ticketCell(const TimelineRow& row, const store::TicketTitleMap& tickets,
                                     const std::optional<std::string>& jiraUrl, const JiraSites& sites = {});

// What the edit button of a hand-made entry hands to the manual-entry dialog.
struct ManualEntryRef {
    std::int64_t id = 0;
    std::string kind;  // "call" or "note"
    std::string title;
    std::string text;
    std::string date;   // "yyyy-MM-dd"
    std::string start;  // "HH:mm"
    std::string end;    // "HH:mm" or empty

    bool operator==(const ManualEntryRef&) const = default;
};
// None unless the row's last event is a manual entry.
std::optional<ManualEntryRef> manualEntryOf(const TimelineRow& row, base::Zone zone);

}  // namespace mirelda::views

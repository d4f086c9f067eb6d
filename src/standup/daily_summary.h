#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standup/summary_topics.h"
#include "store/event.h"
#include "store/work_item.h"

// The French digest of one day for the stand-up: one line per ticket (or per repository for work
// without a ticket), grouped under the topics of the user's conventional-commit scopes, like lines
// folded into one, then the day's meetings. Everything here is pure: the history that teaches the
// topics is read by app/pages/standup_loader.h. The lines are built as facts (ticket_activity.h,
// summary_phrases.h) and written in French last.
namespace mirelda::standup {

// One line of the stand-up. A merged line (several like tickets folded into one) has no `key` and
// lists its tickets in `keys`.
struct SummaryLine {
    std::optional<std::string> key;
    std::string text;
    std::vector<std::string> keys;

    bool merged() const { return !keys.empty(); }
    bool operator==(const SummaryLine&) const = default;
};

// Lines under one topic; work that has no topic forms one section without `topic`.
struct SummarySection {
    std::optional<std::string> topic;
    std::vector<SummaryLine> lines;

    bool operator==(const SummarySection&) const = default;
};

struct DaySummary {
    std::vector<SummarySection> sections;
    std::vector<std::string> meetings;  // "Sprint review (45 min)", in the day's order

    bool empty() const { return sections.empty() && meetings.empty(); }
};

// `events`: the day's events in the day page's order (by occurred_at, then id). `titles`: every
// known ticket title, of any day.
DaySummary buildDaySummary(const std::vector<store::Event>& events, const store::TicketTitleMap& titles,
                           const ScopeIndex& scopes);
DaySummary buildDaySummary(const std::vector<store::Event>& events, const store::TicketTitleMap& titles,
                           const std::vector<SummaryHistoryRow>& history);

// A line as the stand-up text writes it: "ABC-1 Title : phrases", a merged line with its keys
// in parentheses after the text.
std::string summaryLineText(const SummaryLine& line);

// The day part of the stand-up text: "{dayLabel} :" and one line per one-line section, topic line
// plus indented lines per larger section, then "- Réunions : …". Empty when the summary is.
std::string dayPartText(std::string_view dayLabel, const DaySummary& summary);

// Shared with the open work: the topic used for work without a topic when it has several lines.
inline constexpr std::string_view untitledTopic = "Autres";

}  // namespace mirelda::standup

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "standup/daily_summary.h"
#include "store/event.h"
#include "store/standup_copy.h"
#include "store/work_item.h"

// What is still open at the stand-up: the tickets in progress with their merge requests, the
// user's other merge requests and the reviews they owe ("À faire"), and what is stuck ("Blocages").
namespace mirelda::standup {

struct OpenWorkPlan {
    std::vector<SummaryLine> todo;
    std::vector<SummaryLine> blockers;
    base::Instant fetchedAt{};  // the oldest list among the work items: how fresh the plan is
    // Each line of `todo`, then each of `blockers`, in their order, as a copy of the stand-up keeps it
    // (`since` is the copy's to set). Lines that tell what has gone since the last copy
    // (open_work_continuity.h) come after the others in their list and are not among these.
    std::vector<store::KeptOpenWorkLine> kept = {};
};

// `events`: the day's events as the day page shows them; `items`: every stored work item in id
// order. None without any work item: the open work was never refreshed, so nothing can be said.
std::optional<OpenWorkPlan> buildOpenWorkPlan(const std::vector<store::Event>& events,
                                              const std::vector<store::WorkItem>& items,
                                              base::Instant now = base::Clock::now());

// The whole stand-up as the copy button puts it on the clipboard and `mirelda standup` prints it:
// the day part, then "À faire :" and "Blocages :" when there is a plan, separated by empty lines.
std::string summaryText(std::string_view dayLabel, const DaySummary& summary,
                        const std::optional<OpenWorkPlan>& plan);

// The paragraphs of the open work as the text writes them: "À faire :" with its lines (when there are
// some), then "Blocages :" with its lines or "Blocages : aucun".
std::vector<std::string> openWorkParagraphs(const OpenWorkPlan& plan);

// Paragraphs of the stand-up text, separated by one empty line.
std::string joinParagraphs(const std::vector<std::string>& paragraphs);

}  // namespace mirelda::standup

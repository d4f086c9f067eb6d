#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/day_span.h"
#include "base/time.h"
#include "standup/daily_summary.h"
#include "standup/standup_open_work.h"
#include "standup/standup_sources.h"
#include "store/event.h"
#include "store/standup_copy.h"
#include "store/work_item.h"

// The stand-up in both forms the program shows it: the model the day page draws and the plain text
// that the copy button copies and `mirelda standup` prints. Both come from here so that they can
// never disagree. A stand-up tells a span of days: one part per day with something to tell, then
// the open work once.
namespace mirelda::standup {

// Open work belongs to the stand-up day and the days after it; an older day's stand-up has none.
enum class OpenWorkMode { leftOut, included };

struct StandupInput {
    std::string dayLabel;                           // "Hier", "Aujourd'hui", "Lundi 3 mars"
    std::vector<store::Event> events;               // the day's events as the page shows them
    std::shared_ptr<const StandupSources> sources;  // every ticket title, the scopes of the history
    std::vector<store::WorkItem> workItems;         // every stored work item, in id order
    OpenWorkMode openWork = OpenWorkMode::leftOut;
};

// One day of a span, with the events the stand-up tells of it.
struct StandupDay {
    date::year_month_day day;
    std::string label;  // "Hier", "Vendredi 3 janvier"
    std::vector<store::Event> events;
};

struct SpanStandupInput {
    std::vector<StandupDay> days;  // every day of the span in order, empty ones included
    std::shared_ptr<const StandupSources> sources;
    std::vector<store::WorkItem> workItems;
    OpenWorkMode openWork = OpenWorkMode::leftOut;
    // The last stand-up copied before today: the open work is told against its own.
    std::optional<store::StandupCopy> previous;
    date::year_month_day today{};
    base::Zone zone = nullptr;
    // Said after everything else, as a last paragraph of one line each (what the stand-up cannot
    // vouch for, say). None by default.
    std::vector<std::string> closingLines;
};

// The part of the stand-up for one day with something to tell.
struct StandupDayPart {
    date::year_month_day day;
    std::string label;
    DaySummary summary;
};

struct Standup {
    // The summary of a one-day stand-up; empty for a longer span, whose days are in `days`.
    DaySummary summary;
    // The days with something to tell, in order.
    std::vector<StandupDayPart> days;
    std::optional<OpenWorkPlan> plan;
    // Said after everything else, one line each.
    std::vector<std::string> closingLines;
    // The web address of each merge or pull request the stand-up names, by the label its lines write:
    // "MR !45", "PR #12" (from the events told and the open work; the first address seen of a label).
    std::map<std::string, std::string, std::less<>> requestLinks;
    std::string text;
};

// The stand-up of one day.
Standup buildStandup(const StandupInput& input, base::Instant now = base::Clock::now());
// The stand-up of a span; of one day it is buildStandup's, to the byte.
Standup buildSpanStandup(const SpanStandupInput& input, base::Instant now = base::Clock::now());

// The text from its parts: each day's part ("{label} :" and its lines), the open work, the closing lines.
std::string standupText(const std::vector<StandupDayPart>& days, const std::optional<OpenWorkPlan>& plan,
                        const std::vector<std::string>& closingLines = {});

}  // namespace mirelda::standup

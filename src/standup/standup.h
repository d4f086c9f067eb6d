#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "standup/daily_summary.h"
#include "standup/standup_open_work.h"
#include "standup/standup_sources.h"
#include "store/event.h"
#include "store/work_item.h"

// The stand-up of one day in both forms the program shows it: the model the day page draws and the
// plain text that the copy button copies and `mirelda standup` prints. Both come from here so that
// they can never disagree.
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

struct Standup {
    DaySummary summary;
    std::optional<OpenWorkPlan> plan;
    std::string text;
};

Standup buildStandup(const StandupInput& input, base::Instant now = base::Clock::now());

}  // namespace mirelda::standup

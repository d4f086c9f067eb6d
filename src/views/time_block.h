#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standup/time_estimate.h"
#include "store/time_correction.h"
#include "views/timesheet.h"

// The day page's "Temps" block: the day's time per ticket, estimated and corrected, with the rule it
// was estimated under. Drawing the block never changes the stand-up.
namespace mirelda::views {

struct TimeBlock {
    std::string day;  // "yyyy-MM-dd"
    standup::TimeRule rule;
    std::vector<TimesheetLine> lines;
    std::int64_t total = 0;
};

// The block of one day from the day's events (all of them, whatever the page shows) and corrections.
TimeBlock buildTimeBlock(const std::vector<store::Event>& events, base::Instant dayStart,
                         base::Instant dayEnd, base::Zone zone, const store::TicketTitleMap& titles,
                         const std::vector<store::TimeCorrection>& corrections,
                         const standup::TimeRule& rule);

// A time as the user types it: "90" (minutes), "1:30", "1h30", "1 h 30", "2 h", "45 min"; none for
// anything else, or for more than a day.
std::optional<std::int64_t> parseTimeText(std::string_view text);

// Why a typed time cannot be saved.
inline constexpr std::string_view timeTextMessage =
    "Write the time as 1:30, 1 h 30 or 90 (minutes), up to 24 h; leave it empty to go back to the estimate.";

}  // namespace mirelda::views

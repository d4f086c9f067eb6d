#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "store/event.h"
#include "store/settings_values.h"

// The time a day's events say was spent on each ticket, estimated under one stated rule (timeRuleText
// writes it for the page and the help): nothing here reads a clock or a timer, only the events'
// times.
namespace mirelda::standup {

// The rule's thresholds, in minutes.
struct TimeRule {
    // Two events of a ticket further apart than this belong to different runs of work.
    std::int64_t runGap = 45;
    // What a run counts at least: a lone event counts this much, up to its time.
    std::int64_t loneEvent = 15;
    // The day's estimated total never passes it.
    std::int64_t workingDay = 480;
    // The step the lines are rounded to; 1 keeps the exact minutes.
    std::int64_t round = 15;
};

TimeRule timeRuleOf(const store::Settings& settings);

// Where a line's figure comes from. `estimate` when any of it was estimated from the runs of events,
// else `meeting` or `call` when it is only meetings or only calls entered by hand (or both: `meeting`);
// `correction` when the user typed it.
enum class TimeBasis { estimate, meeting, call, correction };
std::string_view timeBasisName(TimeBasis basis);

// The line that meetings and calls without a ticket key count for.
inline constexpr std::string_view meetingsLine = "Réunions";

// One line of the day's time: a ticket (`ticket` its key), "Réunions", or the work of one repository
// without a ticket (`ticket` the project's name).
struct TicketTime {
    std::string ticket;
    bool isTicketKey = false;
    std::int64_t minutes = 0;
    TimeBasis basis = TimeBasis::estimate;

    bool operator==(const TicketTime&) const = default;
};

// The line an event's time counts for: its ticket key; for a meeting or call without one,
// "Réunions"; for other work without one, its project; none for a note, or work with neither.
struct TimeLineName {
    std::string ticket;
    bool isTicketKey = false;
};
std::optional<TimeLineName> timeLineOf(const store::Event& e);

// The day's time per line, in the order of each line's first event, "Réunions" last; lines that count
// no minute are left out. `events`: the day's events in timeline order; [dayStart, dayEnd): the day.
// The minutes are exact (see roundTimes).
std::vector<TicketTime> estimateDayTime(const std::vector<store::Event>& events, base::Instant dayStart,
                                        base::Instant dayEnd, const TimeRule& rule);

// Each line to the nearest multiple of `step` (half up), at least one step; should that take the lines
// past the working day, the lines rounded up the most give a step back first, down to one step each.
std::vector<TicketTime> roundTimes(std::vector<TicketTime> lines, std::int64_t step, std::int64_t workingDay);

// How the time is estimated, in the words the day page and `mirelda timesheet --help` show.
std::string timeRuleText(const TimeRule& rule);

// "2 h", "45 min", "1 h 05".
std::string durationText(std::int64_t minutes);

// Whether a line's name reads as a ticket key ("ABC-12").
bool looksLikeTicketKey(std::string_view name);

}  // namespace mirelda::standup

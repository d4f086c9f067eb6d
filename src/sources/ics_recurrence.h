#pragma once

#include <libical/ical.h>

#include <date/date.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sources/ical_handles.h"

// The start times that a recurrence rule (RRULE) gives, as wall-clock times of the series' own
// zone. Daily, weekly, monthly and yearly rules limited by BYDAY, BYMONTHDAY, BYMONTH and BYSETPOS
// (every rule a calendar program writes for a meeting) are computed here, period by period, so
// that a series costs a few arithmetic steps per occurrence and a rule that never matches stops at
// the caller's search bound. Other rules go to libical's iterator.
namespace mirelda::sources::recurrence {

enum class Engine { automatic, libical };

// Why this program does not expand the rule, or none when it does. libical walks rules that repeat
// more often than daily one step at a time, so such a rule limited to some days or months can take
// minutes to find nothing.
std::optional<std::string> unsupportedReason(const icalrecurrencetype& rule);

// Whether the rule is computed here rather than by libical.
bool computedHere(const icalrecurrencetype& rule);

// The rule as iCalendar text, for messages.
std::string ruleText(const icalrecurrencetype& rule);

// A rule as the period-by-period engine reads it.
struct RuleShape {
    struct DayRule {
        int ordinal;  // 0: every such weekday of the period; -1: the last one
        date::weekday weekday;
    };
    icalrecurrencetype_frequency freq = ICAL_NO_RECURRENCE;
    int interval = 1;
    date::weekday weekStart = date::Monday;
    std::vector<DayRule> days;
    std::vector<int> monthDays;
    std::vector<unsigned> months;
    std::vector<int> positions;
    // BYHOUR, BYMINUTE and BYSECOND, each defaulting to DTSTART's own.
    std::vector<int> hours;
    std::vector<int> minutes;
    std::vector<int> seconds;
};

class RuleStarts {
  public:
    // `searchEnd`: no start after this wall-clock time is wanted; the caller stops there and so
    // may a search for a rule that never matches. The first start is always DTSTART, which counts
    // towards COUNT; UNTIL is left to the caller, which compares instants.
    RuleStarts(const icalrecurrencetype& rule, date::local_seconds dtstart, bool isDate,
               date::local_seconds searchEnd, Engine engine = Engine::automatic);

    // The next start, ascending; none when the rule gives no more.
    std::optional<date::local_seconds> next();

  private:
    bool fillPeriod();
    void candidates(long period, std::vector<date::sys_days>& days) const;
    std::optional<date::local_seconds> nextFromLibical();

    icalrecurrencetype rule_;
    RuleShape shape_;
    date::local_seconds dtstart_;
    date::sys_days firstDay_;
    date::local_seconds searchEnd_;
    bool isDate_;
    bool own_;
    int count_;
    int given_ = 0;
    bool done_ = false;

    // Own engine: the starts of the current period not yet handed out, and the next period.
    std::vector<date::local_seconds> pending_;
    std::vector<date::sys_days> days_;
    std::vector<std::chrono::seconds> timesOfDay_;
    std::size_t pendingAt_ = 0;
    long period_ = 0;

    ical::RecurIteratorPtr iterator_;
    bool iteratorStarted_ = false;
    date::local_seconds lastGiven_{};
    int repeats_ = 0;
    static constexpr int maxRepeats = 10000;
};

}  // namespace mirelda::sources::recurrence

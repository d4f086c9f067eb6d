#pragma once

#include <libical/ical.h>

#include <date/date.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "sources/ical_handles.h"

// The start times that a recurrence rule (RRULE) gives, as wall-clock times of the series' own
// zone. Rules limited by BYDAY, BYMONTHDAY, BYMONTH, BYSETPOS and the times of day (every rule a
// calendar program writes for a meeting, and those repeating every few hours or minutes) are
// computed here, period by period, so that a series costs a few arithmetic steps per occurrence and
// a rule that never matches stops at the caller's search bound. Other rules go to libical's
// iterator.
namespace mirelda::sources::recurrence {

enum class Engine { automatic, libical };

// A rule that looks at this many periods (days, weeks, months, or steps of libical's iterator)
// finds next to nothing: one that still has occurrences to give finds its 4000th sooner. Such a
// rule ends there.
inline constexpr std::size_t maxStepsPerRule = 100000;

// One period walked by libical's iterator counts as this many steps: it costs microseconds where
// the program's own steps cost tens of nanoseconds.
inline constexpr std::size_t libicalStepCost = 100;

// The expansion of a feed was ended by the stop request.
class ExpansionStopped : public std::runtime_error {
  public:
    ExpansionStopped() : std::runtime_error("The expansion of the calendar feed was stopped.") {}
};

// The steps taken by every rule of one feed, against a limit for the whole feed, so that a feed of
// many rules that find nothing costs no more than a few tenths of a second; it also hears the stop
// request.
class StepBudget {
  public:
    StepBudget(std::size_t limit, std::stop_token stop) : limit_(limit), stop_(std::move(stop)) {}

    // Counts steps. Throws ExpansionStopped on a stop request, and an error naming the limit
    // once it is passed.
    void take(std::size_t steps = 1);
    std::size_t remaining() const { return taken_ < limit_ ? limit_ - taken_ : 0; }
    // Throws the error naming the limit.
    [[noreturn]] void exhausted() const;

  private:
    std::size_t limit_;
    std::stop_token stop_;
    std::size_t taken_ = 0;
};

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
    // BYYEARDAY, computed for rules repeating more often than daily only.
    std::vector<int> yearDays;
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
    // towards COUNT unless `countStart(false)` says otherwise; UNTIL is left to the caller, which
    // compares instants. At most `maxStepsPerRule` steps are taken; each is also counted in `budget`
    // when given.
    RuleStarts(const icalrecurrencetype& rule, date::local_seconds dtstart, bool isDate,
               date::local_seconds searchEnd, Engine engine = Engine::automatic,
               StepBudget* budget = nullptr);

    // The next start, ascending; none when the rule gives no more.
    std::optional<date::local_seconds> next();

    // Whether DTSTART is one of the rule's own starts: a Thursday for a weekly rule on Thursdays,
    // not for a monthly one on second Mondays. Searches the first start after DTSTART when `next`
    // has not yet.
    bool givesStart();
    // Whether DTSTART takes one of COUNT's occurrences. A series of several rules counts it only
    // for those that give it.
    void countStart(bool counts) { startCounted_ = counts; }

  private:
    bool fillPeriod();
    bool fillSubDailyPeriod();
    // Applies BYSETPOS to the starts of the period and drops those not after DTSTART.
    void keepPositionsAfterStart();
    void candidates(long period, std::vector<date::sys_days>& days) const;
    // The next start after DTSTART from libical's iterator, none when it gives no more.
    std::optional<date::local_seconds> pullFromLibical();
    void startLibical();
    // Fills periods until one holds a start not yet handed out; false when there is none.
    bool fillUntilPending();
    // The search for the first start after DTSTART, which also tells whether DTSTART is one.
    void searchAfterStart();
    // Counts one step of the search; false once this rule has taken all of its own.
    bool step();
    // Counts the periods libical walked up to `to`; false once this rule has taken all of its own.
    bool walked(date::local_seconds to);

    icalrecurrencetype rule_;
    RuleShape shape_;
    date::local_seconds dtstart_;
    date::sys_days firstDay_;
    date::local_seconds searchEnd_;
    bool isDate_;
    bool own_;
    int count_;
    // Starts handed out after DTSTART.
    int given_ = 0;
    bool startGiven_ = false;
    bool searched_ = false;
    bool startOnRule_ = false;
    bool startCounted_ = true;
    bool done_ = false;
    StepBudget* budget_;
    std::size_t steps_ = 0;

    // Own engine: the starts of the current period not yet handed out, and the next period.
    std::vector<date::local_seconds> pending_;
    std::vector<date::sys_days> days_;
    std::vector<std::chrono::seconds> timesOfDay_;
    std::size_t pendingAt_ = 0;
    long period_ = 0;
    // Rules repeating more often than daily: the length of one period (an hour, a minute, a second)
    // and the start of the first, DTSTART cut to that length.
    std::chrono::seconds unit_{0};
    date::local_seconds firstPeriod_{};

    ical::RecurIteratorPtr iterator_;
    // libical's first start after DTSTART, pulled when the rule was made.
    std::optional<date::local_seconds> pulled_;
    bool pulledWaiting_ = false;
    date::local_seconds lastGiven_{};
    date::local_seconds walkedTo_{};
    std::chrono::seconds libicalPeriod_{1};
    // The search ends early because the feed's steps run out there.
    bool budgetEndsSearch_ = false;
    int repeats_ = 0;
    static constexpr int maxRepeats = 10000;
};

}  // namespace mirelda::sources::recurrence

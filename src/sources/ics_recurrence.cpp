/*
 * Expands a recurrence rule into ascending wall-clock start times. A rule is first copied into a
 * `RuleShape`, and `computedHere` decides whether it is worked out period by period with calendar
 * arithmetic or handed to libical's iterator. `RuleStarts` gives DTSTART first and then one start
 * per call; its first search also finds out whether the rule itself gives DTSTART. Both engines
 * share the search end, the COUNT check and the step counting: a rule that uses up its own share
 * ends quietly, while an exhausted `StepBudget` throws.
 */
#include "sources/ics_recurrence.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace mirelda::sources::recurrence {

using date::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

// libical keeps the BYxxx values in fixed arrays ended by ICAL_RECURRENCE_ARRAY_MAX. The size is
// checked first, so an array filled to the end without that mark is not read past its end.
std::vector<int> listed(const short* values, std::size_t size) {
    std::vector<int> found;
    for (std::size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        found.push_back(values[i]);
    }
    return found;
}

// The first entry is enough: an unused list starts with the end mark.
bool has(const short* values) {
    return values[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

using DayRule = RuleShape::DayRule;
using Shape = RuleShape;

// libical packs the position and the weekday of a BYDAY entry into one short, so both are unpacked
// from the same value. A plain weekday has position 0.
std::vector<DayRule> byDays(const icalrecurrencetype& rule) {
    std::vector<DayRule> found;
    for (int value : listed(rule.by_day, ICAL_BY_DAY_SIZE)) {
        auto libicalDay = icalrecurrencetype_day_day_of_week(static_cast<short>(value));
        // libical counts Sunday as 1, date counts it as 0.
        found.push_back({icalrecurrencetype_day_position(static_cast<short>(value)),
                         date::weekday{static_cast<unsigned>(libicalDay) - 1}});
    }
    return found;
}

bool anyOrdinal(const std::vector<DayRule>& dayRules) {
    return std::any_of(dayRules.begin(), dayRules.end(), [](const DayRule& d) { return d.ordinal != 0; });
}

// Ignores the ordinals. That holds for its callers, the daily and finer rules, because
// `computedHere` turns down numbered weekdays for those frequencies.
bool weekdayListed(const std::vector<DayRule>& dayRules, date::weekday weekday) {
    return std::any_of(dayRules.begin(), dayRules.end(),
                       [&](const DayRule& d) { return d.weekday == weekday; });
}

// Reads the fields as wall-clock time and leaves any zone aside; a DATE becomes midnight of its
// day. `toFields` is the way back.
date::local_seconds fromFields(const icaltimetype& t) {
    auto day =
        date::local_days(date::year{t.year} / static_cast<unsigned>(t.month) / static_cast<unsigned>(t.day));
    if (t.is_date) {
        return day;
    }
    return day + hours(t.hour) + minutes(t.minute) + seconds(t.second);
}

icaltimetype toFields(date::local_seconds wall, bool isDate) {
    // `floor` rounds towards the past, so a time before 1970 still gets its own day and a time of
    // day from 00:00:00 to 23:59:59.
    auto day = date::floor<days>(wall);
    date::year_month_day ymd{day};
    date::hh_mm_ss<seconds> time{wall - day};
    icaltimetype t = isDate ? icaltime_null_date() : icaltime_null_time();
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    if (!isDate) {
        t.hour = static_cast<int>(time.hours().count());
        t.minute = static_cast<int>(time.minutes().count());
        t.second = static_cast<int>(time.seconds().count());
    }
    t.is_date = isDate ? 1 : 0;
    // Without a zone libical treats the time as floating and does no conversion, which keeps its
    // results comparable with the wall-clock times used here.
    t.zone = nullptr;
    return t;
}

Shape shapeOf(const icalrecurrencetype& rule) {
    Shape shape;
    shape.freq = rule.freq;
    shape.interval = rule.interval;
    // Without WKST the shape keeps its default, Monday.
    if (rule.week_start != ICAL_NO_WEEKDAY) {
        shape.weekStart = date::weekday{static_cast<unsigned>(rule.week_start) - 1};
    }
    shape.days = byDays(rule);
    shape.monthDays = listed(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    shape.yearDays = listed(rule.by_year_day, ICAL_BY_YEARDAY_SIZE);
    shape.positions = listed(rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
    shape.hours = listed(rule.by_hour, ICAL_BY_HOUR_SIZE);
    shape.minutes = listed(rule.by_minute, ICAL_BY_MINUTE_SIZE);
    shape.seconds = listed(rule.by_second, ICAL_BY_SECOND_SIZE);
    for (int month : listed(rule.by_month, ICAL_BY_MONTH_SIZE)) {
        // Only the month number is kept and the leap-month flag is lost; `computedHere` therefore
        // turns down rules with leap months.
        shape.months.push_back(
            static_cast<unsigned>(icalrecurrencetype_month_month(static_cast<short>(month))));
    }
    return shape;
}

// An empty list means there is no BYMONTH and every month passes.
bool monthListed(const Shape& shape, date::month month) {
    return shape.months.empty() || std::find(shape.months.begin(), shape.months.end(),
                                             static_cast<unsigned>(month)) != shape.months.end();
}

date::day lastDayOf(date::year_month ym) {
    return (ym / date::last).day();
}

// Whether `day` is a day BYDAY names, a numbered weekday counting within [first, last]: the month,
// or the year of a yearly rule without BYMONTH.
bool dayListed(const std::vector<DayRule>& dayRules, date::sys_days day, date::sys_days first,
               date::sys_days last) {
    return std::any_of(dayRules.begin(), dayRules.end(), [&](const DayRule& d) {
        if (date::weekday{day} != d.weekday) {
            return false;
        }
        if (d.ordinal > 0) {
            // The first seven days of the scope hold each weekday once, the next seven its second
            // occurrence, and so on. For ordinal 2, days 8 to 14 of a month lie 7 to 13 days after
            // the first, and each of these divided by 7 gives 1.
            return (day - first).count() / 7 == d.ordinal - 1;
        }
        if (d.ordinal < 0) {
            // The same count backwards from the end: for -1 the day must lie 0 to 6 days before
            // the last one, which divides to 0.
            return (last - day).count() / 7 == -d.ordinal - 1;
        }
        return true;
    });
}

// The days of one month that BYMONTHDAY, or else BYDAY, or else DTSTART's day of the month give.
// A numbered BYDAY beside BYMONTHDAY counts within `year` when given, else within the month.
void monthCandidates(const Shape& shape, date::year_month ym, date::day startDay,
                     std::vector<date::sys_days>& out, std::optional<date::year> year = std::nullopt) {
    auto last = static_cast<int>(static_cast<unsigned>(lastDayOf(ym)));
    // BYMONTHDAY takes precedence and BYDAY then only filters its days. This is why the branch
    // returns before BYDAY could add days of its own.
    if (!shape.monthDays.empty()) {
        for (int monthDay : shape.monthDays) {
            // Negative days count back from the month's end: -1 in a month of 30 days is 30 - 1 +
            // 1 = 30. A day the month lacks, such as 31 here or -31, is skipped below and not
            // moved to a neighbouring one.
            int day = monthDay > 0 ? monthDay : last + monthDay + 1;
            if (day < 1 || day > last) {
                continue;
            }
            date::sys_days candidate = ym / static_cast<unsigned>(day);
            date::sys_days first = year ? *year / date::January / 1 : ym / 1;
            date::sys_days lastOfScope = year ? *year / date::December / 31 : ym / date::last;
            if (shape.days.empty() || dayListed(shape.days, candidate, first, lastOfScope)) {
                out.push_back(candidate);
            }
        }
        return;
    }
    if (!shape.days.empty()) {
        for (const auto& dayRule : shape.days) {
            if (dayRule.ordinal == 0) {
                // A weekday falls four or five times in a month, so the fifth is tried too and
                // `ok()` drops it where it does not exist.
                for (unsigned n = 1; n <= 5; ++n) {
                    auto nth = ym / date::weekday_indexed{dayRule.weekday, n};
                    if (nth.ok()) {
                        out.push_back(date::sys_days(nth));
                    }
                }
            } else if (dayRule.ordinal > 0 && dayRule.ordinal <= 5) {
                auto nth =
                    ym / date::weekday_indexed{dayRule.weekday, static_cast<unsigned>(dayRule.ordinal)};
                if (nth.ok()) {
                    out.push_back(date::sys_days(nth));
                }
            } else if (dayRule.ordinal < 0 && dayRule.ordinal >= -5) {
                // Steps back in whole weeks from the last such weekday: -2 goes back 7 days. For
                // -5 it goes back 28 days, which lands before the 1st in a month with only four of
                // them, and the check below drops it.
                date::sys_days candidate = date::sys_days(ym / date::weekday_last{dayRule.weekday}) -
                                           days(7 * (-dayRule.ordinal - 1));
                if (candidate >= date::sys_days(ym / 1)) {
                    out.push_back(candidate);
                }
            }
        }
        return;
    }
    // A month too short for DTSTART's day gives nothing: a series starting on the 31st has no
    // start in April.
    if (static_cast<unsigned>(startDay) <= static_cast<unsigned>(last)) {
        out.push_back(ym / startDay);
    }
}

// BYDAY inside a whole year without BYMONTH: "20MO" is the 20th Monday of the year.
void yearDayCandidates(const Shape& shape, date::year year, std::vector<date::sys_days>& out) {
    date::sys_days first = year / date::January / 1;
    date::sys_days last = year / date::December / 31;
    for (const auto& dayRule : shape.days) {
        // Subtracting weekdays gives 0 to 6 days whichever comes first in the week, so the first
        // match lies within the first seven days of the year and the last match within the last
        // seven.
        date::sys_days firstMatch = first + (dayRule.weekday - date::weekday{first});
        date::sys_days lastMatch = last - (date::weekday{last} - dayRule.weekday);
        if (dayRule.ordinal == 0) {
            for (auto day = firstMatch; day <= last; day += days(7)) {
                out.push_back(day);
            }
        } else if (dayRule.ordinal > 0) {
            // For "20MO" this is the first Monday plus 19 weeks, or 133 days. An ordinal beyond
            // the year's last such weekday gives a day after `last` and is dropped.
            auto day = firstMatch + days(7 * (dayRule.ordinal - 1));
            if (day <= last) {
                out.push_back(day);
            }
        } else {
            auto day = lastMatch - days(7 * (-dayRule.ordinal - 1));
            if (day >= first) {
                out.push_back(day);
            }
        }
    }
}

bool isSubDaily(icalrecurrencetype_frequency freq) {
    return freq == ICAL_SECONDLY_RECURRENCE || freq == ICAL_MINUTELY_RECURRENCE ||
           freq == ICAL_HOURLY_RECURRENCE;
}

bool contains(const std::vector<int>& values, long value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The first of the sorted `values` after `current`, none when there is none.
std::optional<int> nextListed(const std::vector<int>& sorted, long current) {
    // The binary search needs ascending values; the constructor sorts the time lists of these
    // rules for it. With hours 9, 13 and 17, a current hour of 10 gives 13, and 17 gives none.
    auto found = std::upper_bound(sorted.begin(), sorted.end(), current);
    if (found == sorted.end()) {
        return std::nullopt;
    }
    return *found;
}

// Whether the limits on the date of a rule repeating more often than daily let `day` through.
bool dayAllowed(const Shape& shape, date::sys_days day) {
    date::year_month_day ymd{day};
    if (!monthListed(shape, ymd.month())) {
        return false;
    }
    if (!shape.monthDays.empty()) {
        auto last = static_cast<int>(static_cast<unsigned>(lastDayOf(ymd.year() / ymd.month())));
        auto dayOfMonth = static_cast<int>(static_cast<unsigned>(ymd.day()));
        if (!std::any_of(shape.monthDays.begin(), shape.monthDays.end(), [&](int monthDay) {
                return (monthDay > 0 ? monthDay : last + monthDay + 1) == dayOfMonth;
            })) {
            return false;
        }
    }
    if (!shape.yearDays.empty()) {
        date::sys_days first = ymd.year() / date::January / 1;
        date::sys_days last = ymd.year() / date::December / 31;
        // BYYEARDAY counts from 1 at the front and from -1 at the back: 1 January is 1 and 31
        // December is -1. A day passes when either of its two numbers is listed.
        auto fromStart = (day - first).count() + 1;
        auto fromEnd = -((last - day).count() + 1);
        if (!contains(shape.yearDays, fromStart) && !contains(shape.yearDays, fromEnd)) {
            return false;
        }
    }
    return shape.days.empty() || weekdayListed(shape.days, date::weekday{day});
}

// The span libical walks in one step of its search: a step of the rule's frequency below a day,
// a day for daily, weekly and monthly rules (it tries day after day for the rules it is given
// here), a year for yearly ones.
seconds libicalStepOf(const icalrecurrencetype& rule) {
    // The result must not be zero, as `walked` divides by it.
    auto interval = std::max(1, static_cast<int>(rule.interval));
    switch (rule.freq) {
        case ICAL_SECONDLY_RECURRENCE:
            return seconds(interval);
        case ICAL_MINUTELY_RECURRENCE:
            return minutes(interval);
        case ICAL_HOURLY_RECURRENCE:
            return hours(interval);
        case ICAL_DAILY_RECURRENCE:
            return days(interval);
        case ICAL_WEEKLY_RECURRENCE:
        case ICAL_MONTHLY_RECURRENCE:
            return days(1);
        default:
            // Counting 366 days keeps one step from being shorter than any calendar year.
            return days(366) * interval;
    }
}

}  // namespace

std::optional<std::string> unsupportedReason(const icalrecurrencetype& rule) {
    if (rule.freq == ICAL_NO_RECURRENCE) {
        return "it has no FREQ";
    }
    if (rule.interval < 1) {
        return "its INTERVAL is not a positive number";
    }
    // libical walks such rules one second, minute or hour at a time, a rule limited to some days
    // for minutes: every one this program cannot compute is refused.
    if (isSubDaily(rule.freq) && !computedHere(rule)) {
        return "it repeats more often than daily with limits that cannot be computed";
    }
    return std::nullopt;
}

bool computedHere(const icalrecurrencetype& rule) {
    if (rule.freq == ICAL_NO_RECURRENCE) {
        return false;
    }
    // The period engine has no code for RSCALE calendars or BYWEEKNO, so rules with either are
    // left to libical.
    if (rule.interval < 1 || (rule.rscale != nullptr && rule.rscale[0] != '\0') || has(rule.by_week_no)) {
        return false;
    }
    // Only the sub-daily search reads `yearDays`, in `dayAllowed`. Coarser rules would drop the
    // limit silently if they were accepted here.
    if (has(rule.by_year_day) && !isSubDaily(rule.freq)) {
        return false;
    }
    auto inYear = [](const std::vector<int>& values) {
        return std::all_of(values.begin(), values.end(),
                           [](int v) { return v != 0 && v >= -366 && v <= 366; });
    };
    if (!inYear(listed(rule.by_year_day, ICAL_BY_YEARDAY_SIZE))) {
        return false;
    }
    for (int month : listed(rule.by_month, ICAL_BY_MONTH_SIZE)) {
        if (icalrecurrencetype_month_is_leap(static_cast<short>(month))) {
            return false;
        }
    }
    // The values are added to a day as they stand, so one outside the clock's range would move a
    // start into another hour or day. A BYSECOND of 60 is turned down for this reason.
    auto inRange = [](const std::vector<int>& values, int most) {
        return std::all_of(values.begin(), values.end(), [&](int v) { return v >= 0 && v <= most; });
    };
    if (!inRange(listed(rule.by_hour, ICAL_BY_HOUR_SIZE), 23) ||
        !inRange(listed(rule.by_minute, ICAL_BY_MINUTE_SIZE), 59) ||
        !inRange(listed(rule.by_second, ICAL_BY_SECOND_SIZE), 59)) {
        return false;
    }
    auto dayRules = byDays(rule);
    bool ordinals = anyOrdinal(dayRules);
    switch (rule.freq) {
        case ICAL_SECONDLY_RECURRENCE:
        case ICAL_MINUTELY_RECURRENCE:
        case ICAL_HOURLY_RECURRENCE:
        case ICAL_DAILY_RECURRENCE:
            // The daily and sub-daily filters compare weekdays only, so a numbered weekday would
            // match every such weekday.
            return !ordinals;
        case ICAL_WEEKLY_RECURRENCE:
            // The weekly branch of `candidates` does not look at BYMONTHDAY either, so a rule with
            // it must not reach that branch.
            return !ordinals && !has(rule.by_month_day);
        default:
            // libical searches a numbered BYDAY beside BYMONTHDAY day after day, past UNTIL, for
            // centuries when they never meet.
            return true;
    }
}

std::string ruleText(const icalrecurrencetype& rule) {
    // libical's function takes a pointer to a non-const rule, hence the copy. The text it returns
    // belongs to the caller, so it is copied into a string before its buffer is released.
    auto copy = rule;
    char* text = icalrecurrencetype_as_string_r(&copy);
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

void StepBudget::take(std::size_t steps) {
    // A stop request is looked at now and then: the program's own steps take nanoseconds.
    if ((steps > 1 || (taken_ + steps) / 256 != taken_ / 256) && stop_.stop_requested()) {
        throw ExpansionStopped();
    }
    taken_ += steps;
    // Exactly `limit_` steps are allowed; the next one throws. The steps stay counted, so further
    // calls throw as well.
    if (taken_ > limit_) {
        exhausted();
    }
}

void StepBudget::exhausted() const {
    throw std::runtime_error("The calendar feed's recurring events need more than " + std::to_string(limit_) +
                             " steps to expand; the feed was not read.");
}

// Picks the engine once and prepares what stays the same for every period. The libical engine
// needs nothing here, as `startLibical` sets it up at the first search.
RuleStarts::RuleStarts(const icalrecurrencetype& rule, date::local_seconds dtstart, bool isDate,
                       date::local_seconds searchEnd, Engine engine, StepBudget* budget)
    : rule_(rule),
      shape_(shapeOf(rule)),
      dtstart_(dtstart),
      firstDay_(date::floor<days>(dtstart).time_since_epoch()),
      searchEnd_(searchEnd),
      isDate_(isDate),
      own_(engine == Engine::automatic && computedHere(rule)),
      count_(rule.count),
      budget_(budget) {
    if (!own_) {
        return;
    }
    if (isSubDaily(shape_.freq)) {
        // `nextListed` searches these lists by halves, and a repeated value would be counted twice
        // by BYSETPOS.
        for (auto* values : {&shape_.hours, &shape_.minutes, &shape_.seconds}) {
            std::sort(values->begin(), values->end());
            values->erase(std::unique(values->begin(), values->end()), values->end());
        }
        unit_ = shape_.freq == ICAL_HOURLY_RECURRENCE     ? seconds(hours(1))
                : shape_.freq == ICAL_MINUTELY_RECURRENCE ? seconds(minutes(1))
                                                          : seconds(1);
        // Cuts DTSTART down to its period: 10:17:30 becomes 10:00:00 for an hourly rule and
        // 10:17:00 for a minutely one. Periods are counted from here, so INTERVAL stays aligned
        // with DTSTART.
        firstPeriod_ = dtstart - (dtstart - date::floor<days>(dtstart)) % unit_;
        return;
    }
    // Every time of day the rule names; a DATE start has only midnight.
    date::hh_mm_ss<seconds> start{dtstart - date::floor<days>(dtstart)};
    // A part the rule leaves out is taken from DTSTART: BYHOUR 9 and 14 with a start at 08:30 give
    // 09:30 and 14:30.
    auto orStart = [](const std::vector<int>& values, long own) {
        return values.empty() ? std::vector<int>{static_cast<int>(own)} : values;
    };
    for (int hour : orStart(shape_.hours, start.hours().count())) {
        for (int minute : orStart(shape_.minutes, start.minutes().count())) {
            for (int second : orStart(shape_.seconds, start.seconds().count())) {
                timesOfDay_.push_back(hours(hour) + minutes(minute) + seconds(second));
            }
        }
    }
    if (isDate_) {
        timesOfDay_ = {seconds(0)};
    }
    // `fillPeriod` appends these times day by day and relies on their order for ascending starts.
    // Duplicates would also shift the positions BYSETPOS counts.
    std::sort(timesOfDay_.begin(), timesOfDay_.end());
    timesOfDay_.erase(std::unique(timesOfDay_.begin(), timesOfDay_.end()), timesOfDay_.end());
}

// Hands out DTSTART without any search, then one later start per call. Once `done_` is set, every
// further call returns none.
std::optional<date::local_seconds> RuleStarts::next() {
    if (!startGiven_) {
        startGiven_ = true;
        return dtstart_;
    }
    // `given_` leaves DTSTART out, so it is added here if it counts: with COUNT 3 the rule ends
    // after two further starts, or after three with `countStart(false)`. A count of 0 means no
    // COUNT.
    if (done_ || (count_ > 0 && given_ + (startCounted_ ? 1 : 0) >= count_)) {
        done_ = true;
        return std::nullopt;
    }
    // This may set `done_`, which is why it is tested again below before more periods are filled.
    searchAfterStart();
    std::optional<date::local_seconds> start;
    if (!own_) {
        // The search has already pulled one start from the iterator to learn about DTSTART. That
        // one must go out first or it would be lost.
        start = pulledWaiting_ ? pulled_ : pullFromLibical();
        pulledWaiting_ = false;
    } else if (!done_ && fillUntilPending()) {
        start = pending_[pendingAt_++];
    }
    if (!start) {
        done_ = true;
        return std::nullopt;
    }
    ++given_;
    return start;
}

// The answer is known after the first search, because the starts at DTSTART come up before any
// later one. The start found on the way is kept for `next`, so the two can be called in either
// order.
bool RuleStarts::givesStart() {
    searchAfterStart();
    return startOnRule_;
}

void RuleStarts::searchAfterStart() {
    if (searched_) {
        return;
    }
    searched_ = true;
    if (!own_) {
        startLibical();
        pulled_ = pullFromLibical();
        pulledWaiting_ = true;
    } else if ((isDate_ && isSubDaily(shape_.freq)) || !fillUntilPending()) {
        // A date has no time of day to repeat within; otherwise the rule is done once nothing is pending.
        done_ = true;
    }
}

bool RuleStarts::fillUntilPending() {
    // Both are 0 at first, so the first call fills a period. Periods left empty by the limits are
    // passed over here until one has a start or the search ends.
    while (pendingAt_ == pending_.size()) {
        if (!(isSubDaily(shape_.freq) ? fillSubDailyPeriod() : fillPeriod())) {
            return false;
        }
    }
    return true;
}

bool RuleStarts::step() {
    // The rule's own share is checked before the feed's budget: running out of it just ends this
    // rule, whereas `take` throws and ends the expansion of the feed.
    if (++steps_ > maxStepsPerRule) {
        return false;
    }
    if (budget_ != nullptr) {
        budget_->take();
    }
    return true;
}

bool RuleStarts::fillPeriod() {
    if (!step()) {
        return false;
    }
    const auto& shape = shape_;
    date::sys_days periodStart;
    long step = period_ * shape.interval;
    date::year_month_day first{firstDay_};
    switch (shape.freq) {
        case ICAL_DAILY_RECURRENCE:
            periodStart = firstDay_ + days(step);
            break;
        case ICAL_WEEKLY_RECURRENCE:
            // Goes back to the first day of DTSTART's week before adding weeks. With a Monday week
            // start, a Wednesday goes back two days. For an INTERVAL above 1 this decides which
            // weeks are counted together.
            periodStart = firstDay_ - (date::weekday{firstDay_} - shape.weekStart) + days(7 * step);
            break;
        case ICAL_MONTHLY_RECURRENCE:
            // Adding to a year and month rather than a full date avoids days that do not exist,
            // such as one month after 31 January.
            periodStart = (date::year_month(first.year(), first.month()) + date::months(step)) / 1;
            break;
        default:
            periodStart = (first.year() + date::years(step)) / date::January / 1;
            break;
    }
    // Ends a rule that never matches. Only the period's beginning is compared, so its last starts
    // can still lie after `searchEnd_`.
    if (date::local_days(periodStart.time_since_epoch()) > searchEnd_) {
        return false;
    }
    candidates(period_, days_);
    pending_.clear();
    // Days and times are both ascending, so `pending_` is too, as BYSETPOS needs.
    for (auto day : days_) {
        for (auto time : timesOfDay_) {
            pending_.push_back(date::local_days(day.time_since_epoch()) + time);
        }
    }
    keepPositionsAfterStart();
    ++period_;
    return true;
}

// The order matters: positions are picked from the full period, then DTSTART is looked for, and
// only then are the earlier starts dropped. Dropping them sooner would make position 1 mean the
// first start after DTSTART.
void RuleStarts::keepPositionsAfterStart() {
    if (!shape_.positions.empty()) {
        std::vector<date::local_seconds> picked;
        auto size = static_cast<long>(pending_.size());
        for (int position : shape_.positions) {
            // Positions count from 1, or from -1 at the end: among five starts, 2 is index 1 and
            // -1 is index 4. A position outside the period picks nothing.
            long index = position > 0 ? position - 1 : size + position;
            if (index >= 0 && index < size) {
                picked.push_back(pending_[static_cast<std::size_t>(index)]);
            }
        }
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        pending_ = std::move(picked);
    }
    // Only the period holding DTSTART can hold it.
    if (std::find(pending_.begin(), pending_.end(), dtstart_) != pending_.end()) {
        startOnRule_ = true;
    }
    // DTSTART goes too, since `next` hands it out separately.
    std::erase_if(pending_, [&](date::local_seconds at) { return at <= dtstart_; });
    pendingAt_ = 0;
}

// Hourly, minutely and secondly rules: BYMONTH, BYMONTHDAY, BYYEARDAY, BYDAY and BYHOUR (and
// BYMINUTE for minutely and secondly rules, BYSECOND for secondly ones) limit the periods; the
// finer BYMINUTE and BYSECOND expand each period. A period that a limit rules out moves the search
// on to the first period the limit can let through, so that a rule limited to a few hours of a few
// days costs a few steps a day rather than one a minute.
bool RuleStarts::fillSubDailyPeriod() {
    const auto& shape = shape_;
    auto span = unit_ * shape.interval;
    // The first period at or after `target`, never the same period again.
    auto jumpTo = [&](date::local_seconds target) {
        // Division rounded up. With first period 10:00 and a span of 5 hours, a target of midnight
        // is 14 hours away and gives period 3, at 01:00; rounding down would give 20:00, before
        // the target.
        auto wanted = (target - firstPeriod_ + span - seconds(1)) / span;
        period_ = std::max(period_ + 1, static_cast<long>(wanted));
    };
    while (true) {
        if (!step()) {
            return false;
        }
        auto periodStart = firstPeriod_ + span * period_;
        if (periodStart > searchEnd_) {
            return false;
        }
        auto dayStart = date::floor<days>(periodStart);
        // A day that is ruled out is left in one jump, whatever the length of a period.
        if (!dayAllowed(shape, date::sys_days(dayStart.time_since_epoch()))) {
            jumpTo(dayStart + days(1));
            continue;
        }
        date::hh_mm_ss<seconds> time{periodStart - dayStart};
        auto hourStart = dayStart + time.hours();
        auto minuteStart = hourStart + time.minutes();
        // With an INTERVAL the jump can land past the listed hour it aimed for. The loop then
        // tests the new period from the top, as it may even lie on another day.
        if (!shape.hours.empty() && !contains(shape.hours, time.hours().count())) {
            auto next = nextListed(shape.hours, time.hours().count());
            jumpTo(next ? dayStart + hours(*next) : dayStart + days(1));
            continue;
        }
        // Minutes limit only periods of a minute or less. For an hourly rule they are expanded
        // below instead.
        if (shape.freq != ICAL_HOURLY_RECURRENCE && !shape.minutes.empty() &&
            !contains(shape.minutes, time.minutes().count())) {
            auto next = nextListed(shape.minutes, time.minutes().count());
            jumpTo(next ? hourStart + minutes(*next) : hourStart + hours(1));
            continue;
        }
        if (shape.freq == ICAL_SECONDLY_RECURRENCE && !shape.seconds.empty() &&
            !contains(shape.seconds, time.seconds().count())) {
            auto next = nextListed(shape.seconds, time.seconds().count());
            jumpTo(next ? minuteStart + seconds(*next) : minuteStart + minutes(1));
            continue;
        }
        // Parts finer than the period come from DTSTART when not listed: an hourly rule starting
        // at 10:17:30 with BYMINUTE 0 and 30 gives 30 seconds past each of those minutes.
        date::hh_mm_ss<seconds> start{dtstart_ - date::floor<days>(dtstart_)};
        auto orStart = [](const std::vector<int>& values, long own) {
            return values.empty() ? std::vector<int>{static_cast<int>(own)} : values;
        };
        pending_.clear();
        if (shape.freq == ICAL_HOURLY_RECURRENCE) {
            for (int minute : orStart(shape.minutes, start.minutes().count())) {
                for (int second : orStart(shape.seconds, start.seconds().count())) {
                    pending_.push_back(hourStart + minutes(minute) + seconds(second));
                }
            }
        } else if (shape.freq == ICAL_MINUTELY_RECURRENCE) {
            for (int second : orStart(shape.seconds, start.seconds().count())) {
                pending_.push_back(minuteStart + seconds(second));
            }
        } else {
            pending_.push_back(periodStart);
        }
        keepPositionsAfterStart();
        ++period_;
        return true;
    }
}

// Replaces `found` with the days of one period, sorted and without duplicates. It changes no state
// of the search; `fillPeriod` adds the times and moves on.
void RuleStarts::candidates(long period, std::vector<date::sys_days>& found) const {
    const auto& shape = shape_;
    long step = period * shape.interval;
    date::year_month_day first{firstDay_};
    found.clear();
    switch (shape.freq) {
        case ICAL_DAILY_RECURRENCE: {
            auto day = firstDay_ + days(step);
            date::year_month_day ymd{day};
            // Without BYMONTHDAY every day passes, so the flag starts out true.
            bool monthDayListed = shape.monthDays.empty();
            auto last = static_cast<int>(static_cast<unsigned>(lastDayOf(ymd.year() / ymd.month())));
            for (int monthDay : shape.monthDays) {
                int wanted = monthDay > 0 ? monthDay : last + monthDay + 1;
                monthDayListed =
                    monthDayListed || wanted == static_cast<int>(static_cast<unsigned>(ymd.day()));
            }
            if (monthListed(shape, ymd.month()) && monthDayListed &&
                (shape.days.empty() || weekdayListed(shape.days, date::weekday{day}))) {
                found.push_back(day);
            }
            break;
        }
        case ICAL_WEEKLY_RECURRENCE: {
            auto weekStart = firstDay_ - (date::weekday{firstDay_} - shape.weekStart) + days(7 * step);
            if (shape.days.empty()) {
                found.push_back(weekStart + (date::weekday{firstDay_} - shape.weekStart));
            } else {
                for (const auto& dayRule : shape.days) {
                    // The offset is counted from the week start: Sunday lies 6 days into a week
                    // that begins on Monday.
                    found.push_back(weekStart + (dayRule.weekday - shape.weekStart));
                }
            }
            // Months are checked day by day, because a week can span two of them.
            std::erase_if(found, [&](date::sys_days day) {
                return !monthListed(shape, date::year_month_day{day}.month());
            });
            break;
        }
        case ICAL_MONTHLY_RECURRENCE: {
            auto ym = date::year_month(first.year(), first.month()) + date::months(step);
            // BYMONTH limits a monthly rule but expands a yearly one, which goes through the
            // listed months itself below.
            if (monthListed(shape, ym.month())) {
                monthCandidates(shape, ym, first.day(), found);
            }
            break;
        }
        default: {
            auto year = first.year() + date::years(step);
            if (!shape.months.empty()) {
                for (unsigned month : shape.months) {
                    monthCandidates(shape, year / date::month{month}, first.day(), found);
                }
            } else if (!shape.monthDays.empty()) {
                // Month days without months: those days of every month.
                for (unsigned month = 1; month <= 12; ++month) {
                    // Passing the year makes a numbered BYDAY count within the year. The call for
                    // listed months leaves it out, so there it counts within the month.
                    monthCandidates(shape, year / date::month{month}, first.day(), found, year);
                }
            } else if (!shape.days.empty()) {
                yearDayCandidates(shape, year, found);
            } else {
                auto day = year / first.month() / first.day();
                // A yearly series starting on 29 February gives a day in leap years only.
                if (day.ok()) {
                    found.push_back(day);
                }
            }
            break;
        }
    }
    std::sort(found.begin(), found.end());
    // Two entries can name one day, such as 31 and -1 in July. Kept twice, it would shift the
    // BYSETPOS positions.
    found.erase(std::unique(found.begin(), found.end()), found.end());
}

void RuleStarts::startLibical() {
    lastGiven_ = dtstart_;
    walkedTo_ = dtstart_;
    auto rule = rule_;
    if (isDate_) {
        // A date has no time of day to pick; libical loops for ever trying.
        rule.by_hour[0] = rule.by_minute[0] = rule.by_second[0] = ICAL_RECURRENCE_ARRAY_MAX;
    }
    // libical walks the periods between two starts inside one call, out of reach of the steps
    // counted here: its search ends at the search's end, at this rule's share of periods, or at
    // what is left of the feed's steps, whichever comes first. COUNT is counted here instead, as
    // libical takes no UNTIL beside a COUNT.
    rule.count = 0;
    libicalPeriod_ = libicalStepOf(rule);
    std::size_t periods = maxStepsPerRule;
    // With 50000 steps left at 100 per period, libical may walk 500 periods. The flag is set
    // provisionally and cleared below if the search end is reached first.
    if (budget_ != nullptr && budget_->remaining() / libicalStepCost < periods) {
        periods = budget_->remaining() / libicalStepCost;
        budgetEndsSearch_ = true;
    }
    auto end = searchEnd_;
    auto reach = libicalPeriod_ * static_cast<std::int64_t>(periods);
    if (end - dtstart_ > reach) {
        end = dtstart_ + reach;
    } else {
        budgetEndsSearch_ = false;
    }
    rule.until = toFields(end, isDate_);
    // `pullFromLibical` takes this as the point reached when the iterator runs out, so it must
    // match the UNTIL given to libical.
    searchEnd_ = end;
    // libical gives no iterator both for a rule it refuses and for one it finds no occurrence of:
    // either way the rule adds nothing to DTSTART.
    iterator_.reset(icalrecur_iterator_new(rule, toFields(dtstart_, isDate_)));
}

std::optional<date::local_seconds> RuleStarts::pullFromLibical() {
    if (!iterator_) {
        return std::nullopt;
    }
    while (true) {
        auto t = icalrecur_iterator_next(iterator_.get());
        // A null time means the iterator has finished. The stretch up to the search end is then
        // charged as walked, since libical went through it without a find.
        auto wall = icaltime_is_null_time(t) ? searchEnd_ : fromFields(t);
        if (!walked(wall) || icaltime_is_null_time(t)) {
            if (icaltime_is_null_time(t) && budgetEndsSearch_ && budget_ != nullptr) {
                // The search was cut short by the feed's budget, not by the rule, so it ends in
                // the error instead of passing for a complete series.
                budget_->exhausted();
            }
            iterator_.reset();
            return std::nullopt;
        }
        if (wall == dtstart_) {
            // libical starts from the first start at or after DTSTART.
            startOnRule_ = true;
        }
        // `lastGiven_` begins at DTSTART, so this also drops DTSTART itself after it was noted
        // above, and keeps the starts strictly ascending.
        if (wall <= lastGiven_) {
            // libical can hand the same time out again and again on odd rules: give up after a
            // while rather than spin.
            if (++repeats_ > maxRepeats) {
                iterator_.reset();
                return std::nullopt;
            }
            continue;
        }
        repeats_ = 0;
        lastGiven_ = wall;
        return wall;
    }
}

bool RuleStarts::walked(date::local_seconds to) {
    // At least one period per call: a repeated time cost a call too.
    auto periods = std::max<std::int64_t>(1, (to - walkedTo_) / libicalPeriod_);
    // Never moves back, so an earlier time handed out again does not make the same stretch count
    // twice.
    walkedTo_ = std::max(walkedTo_, to);
    steps_ += static_cast<std::size_t>(periods);
    if (steps_ > maxStepsPerRule) {
        return false;
    }
    if (budget_ != nullptr) {
        // The rule's own share counts plain periods, the feed's budget the weighted cost: seven
        // days walked for a weekly rule are 7 steps there and 700 here.
        budget_->take(static_cast<std::size_t>(periods) * libicalStepCost);
    }
    return true;
}

}  // namespace mirelda::sources::recurrence

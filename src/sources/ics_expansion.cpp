/*
 * Turns the parsed events of a calendar into one list of occurrences sorted by start, with
 * recurring series followed up to a horizon. expandCalendar() groups the events by UID and runs a
 * SeriesExpansion for each; that merges the starts from rules and extra dates in ascending order,
 * drops repeats and exceptions, and has emit() give each remaining start its end and texts.
 * Wall-clock times are turned into instants before they are compared, so starts, overrides and
 * exceptions match even when written in different zones. The expansions append to one shared
 * result and draw on one shared step budget, so the limits hold for the feed as a whole, and the
 * sort comes last.
 */
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "sources/ics_feed.h"
#include "sources/ics_recurrence.h"

namespace mirelda::sources {

using std::chrono::days;
using std::chrono::seconds;

namespace {

// `start` moved by a DURATION: whole days on the wall clock of `clock`, the rest exactly.
Instant addDuration(const WallClock& clock, Instant start, const IcsDuration& duration) {
    Instant end = start;
    if (duration.days != 0) {
        end = clock.toInstant(clock.toLocal(start) + days(duration.days));
    }
    return std::max(start, end + duration.exact);
}

// The end of an occurrence that an item describes on its own: a single event, or an override.
Instant ownEnd(const Calendar& calendar, const IcsEvent& item, Instant start) {
    if (item.end) {
        return std::max(start, calendar.instantOf(*item.end));
    }
    if (item.duration) {
        return addDuration(calendar.clockOf(item.start), start, *item.duration);
    }
    if (item.start.isDate) {
        return addDuration(calendar.clockOf(item.start), start, IcsDuration{.days = 1});
    }
    return start;
}

// Fills in `end` in every case, which emit() relies on when it takes the length of an override.
Occurrence describedBy(const Calendar& calendar, const IcsEvent& item) {
    Instant start = calendar.instantOf(item.start);
    return Occurrence{item.text, start, ownEnd(calendar, item, start),
                      item.text->allDayFlag || item.start.isDate};
}

// Expands one event, with the overrides of its UID, into the shared result. It keeps references to
// the calendar, the event, the result and the budget, so it must not outlive them;
// expandCalendar() uses it as a temporary for a single run().
class SeriesExpansion {
  public:
    SeriesExpansion(const Calendar& calendar, const IcsEvent& series,
                    const std::vector<const IcsEvent*>& overrides, Instant until, CalendarExpansion& out,
                    recurrence::StepBudget& budget)
        : calendar_(calendar),
          series_(series),
          until_(until),
          out_(out.occurrences),
          cut_(out.cut),
          budget_(budget),
          clock_(calendar.clockOf(series.start)) {
        if (series.end) {
            // A DTEND gives every occurrence the same exact length.
            exactLength_ =
                std::max(calendar.instantOf(*series.end) - calendar.instantOf(series.start), seconds(0));
        }
        for (const auto* item : overrides) {
            // Each item passed as an override must have a recurrence id, as it is read unchecked
            // here. When two overrides name the same id, the later one in the feed replaces the
            // earlier in `replaced_`.
            Instant id = calendar.instantOf(*item->recurrenceId);
            replaced_[id] = item;
            if (item->thisAndFuture) {
                fromHereOn_[id] = item;
            }
        }
    }

    void run() {
        Instant first = clock_.toInstant(series_.start.wall);
        // A single event is emitted wherever it lies; the horizon bounds only the recurring ones.
        if (!series_.recurs()) {
            emit(first, series_.start.isDate, nullptr);
            return;
        }
        // An occurrence due after the horizon may have been moved before it: look that far.
        Instant limit = until_;
        for (const auto& [id, item] : replaced_) {
            if (id >= until_ && calendar_.instantOf(item->start) < until_) {
                // With a horizon of 10 March and an occurrence of 12 March 09:00 moved to 8 March,
                // the limit becomes 12 March 09:00:01. The extra second is needed because the loop
                // below stops at a start equal to the limit.
                limit = std::max(limit, id + seconds(1));
            }
        }
        readExceptions();

        std::vector<std::pair<Instant, const IcsRecurrenceDate*>> dates;
        for (const auto& date : series_.recurrenceDates) {
            dates.emplace_back(calendar_.instantOf(date.start), &date);
        }
        std::stable_sort(dates.begin(), dates.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        RuleStream rule(*this, limit);
        std::size_t nextDate = 0;
        std::size_t taken = 0;
        std::optional<Instant> last;
        while (true) {
            auto fromRule = rule.peek();
            // A merge of two ascending streams. When a date and a rule give the same start, the
            // rule goes first and the date is then dropped as a repeat, together with any period
            // it carries.
            bool dateFirst = nextDate < dates.size() && (!fromRule || dates[nextDate].first < *fromRule);
            if (!fromRule && !dateFirst) {
                break;
            }
            Instant start = dateFirst ? dates[nextDate].first : *fromRule;
            const IcsRecurrenceDate* date = dateFirst ? dates[nextDate].second : nullptr;
            bool isDate = date ? date->start.isDate : series_.start.isDate;
            if (dateFirst) {
                ++nextDate;
            } else {
                rule.pop();
            }
            if (start >= limit) {
                break;
            }
            // Comparing with the previous start is enough to find repeats, because starts arrive
            // in ascending order.
            if (last && start <= *last) {
                continue;  // the same start from RRULE and RDATE, or a repeated RDATE
            }
            // Set before the exception check, so that a repeat of an excluded start is skipped as
            // well.
            last = start;
            // Excluded starts do not count towards the limit on occurrences. As this comes before
            // emit(), an exception also wins over an override of the same start.
            if (excluded(start)) {
                continue;
            }
            // Reached with one more valid start than the limit allows, which proves that something
            // is left out. It is recorded only when it lies before the horizon; a later one would
            // not have been shown anyway.
            if (taken == maxOccurrencesPerSeries) {
                if (start < until_) {
                    cut_.push_back({eventName(*series_.text), start});
                }
                break;
            }
            ++taken;
            // Between the horizon and the extended limit, only starts with an override matter,
            // since the override may have moved them to before the horizon.
            if (start >= until_ && !replaced_.contains(start)) {
                continue;
            }
            emit(start, isDate, date);
        }
    }

  private:
    // The starts of the RRULEs as instants, ascending, DTSTART first (once from each rule); each
    // rule ends at its UNTIL or at the search limit.
    class RuleStream {
      public:
        RuleStream(SeriesExpansion& owner, Instant limit) {
            const auto& series = owner.series_;
            if (series.rules.empty()) {
                // Without a rule, the series consists of its DTSTART and its extra dates, so the
                // stream yields this one start and then ends.
                dtstartOnly_ = owner.clock_.toInstant(series.start.wall);
                return;
            }
            rules_.reserve(series.rules.size());
            for (const auto& rule : series.rules) {
                rules_.emplace_back(owner, rule, limit);
            }
            // DTSTART takes one of the COUNT of each rule that gives it, and only of those: a
            // Thursday start of a weekly rule on Thursdays leaves a monthly rule on second Mondays
            // all its own. A DTSTART that no rule gives is the first occurrence of each.
            if (rules_.size() > 1 &&
                std::any_of(rules_.begin(), rules_.end(), [](OneRule& rule) { return rule.givesStart(); })) {
                for (auto& rule : rules_) {
                    rule.countStart(rule.givesStart());
                }
            }
        }

        std::optional<Instant> peek() const {
            if (rules_.empty()) {
                return dtstartOnly_;
            }
            std::optional<Instant> first;
            for (const auto& rule : rules_) {
                // A rule that has ended yields no value and is passed over; the stream ends when
                // all of them have.
                if (auto next = rule.peek(); next && (!first || *next < *first)) {
                    first = next;
                }
            }
            return first;
        }
        void pop() {
            dtstartOnly_.reset();
            auto first = peek();
            for (auto& rule : rules_) {
                // Advances one rule only. Two rules that give the same start thus yield it twice,
                // and run() drops the second.
                if (rule.peek() == first) {
                    rule.pop();
                    return;
                }
            }
        }

      private:
        // One rule with its next start held ready in `next_`, so that peek() can compare rules
        // without advancing them.
        class OneRule {
          public:
            OneRule(SeriesExpansion& owner, const icalrecurrencetype& rule, Instant limit) : owner_(owner) {
                const auto& series = owner.series_;
                // The search works on wall-clock time while the limits are instants, and the two
                // can differ in order around a clock change. The extra day keeps starts near the
                // limit from being lost; the exact cut is made later, at UNTIL in advance() and at
                // the limit in run().
                auto searchEnd = owner.clock_.toLocal(limit) + days(1);
                if (!icaltime_is_null_time(rule.until)) {
                    untilInstant_ = owner.untilOf(rule.until);
                    searchEnd = std::min(searchEnd, owner.clock_.toLocal(*untilInstant_) + days(1));
                }
                starts_.emplace(rule, series.start.wall, series.start.isDate, searchEnd,
                                recurrence::Engine::automatic, &owner.budget_);
                // Reads the first start at once, because peek() is expected to work straight after
                // construction.
                advance();
            }

            std::optional<Instant> peek() const { return next_; }
            bool givesStart() { return starts_ && starts_->givesStart(); }
            void countStart(bool counts) {
                if (starts_) {
                    starts_->countStart(counts);
                }
            }
            void pop() {
                next_.reset();
                if (starts_) {
                    advance();
                }
            }

          private:
            // Needs `starts_` to be set, and `next_` to be empty: when the rule has no further
            // start, `next_` is left as it is and so tells peek() that the rule has ended.
            void advance() {
                auto wall = starts_->next();
                if (!wall) {
                    return;
                }
                Instant at = owner_.clock_.toInstant(*wall);
                // A start equal to UNTIL still counts. Starts ascend, so the first one past it
                // ends the rule for good, and later calls of pop() find nothing to advance.
                if (untilInstant_ && at > *untilInstant_) {
                    starts_.reset();
                    return;
                }
                next_ = at;
            }

            SeriesExpansion& owner_;
            std::optional<recurrence::RuleStarts> starts_;
            std::optional<Instant> untilInstant_;
            std::optional<Instant> next_;
        };

        std::vector<OneRule> rules_;
        std::optional<Instant> dtstartOnly_;
    };

    // UNTIL as an instant: "Z" is UTC; a date alone covers that whole day; anything else is a
    // wall-clock time of the series' own zone.
    Instant untilOf(const icaltimetype& until) const {
        auto day = date::local_days(date::year{until.year} / static_cast<unsigned>(until.month) /
                                    static_cast<unsigned>(until.day));
        if (until.is_date) {
            if (series_.start.isDate) {
                return Instant(day.time_since_epoch());
            }
            // UNTIL=20240315 in a timed series becomes 15 March 23:59:59 in the series' zone, so
            // an occurrence at 18:00 that day is kept. It is reckoned back from the next midnight,
            // which stays right on days of 23 or 25 hours.
            return clock_.toInstant(day + days(1)) - seconds(1);
        }
        auto wall =
            day + std::chrono::hours(until.hour) + std::chrono::minutes(until.minute) + seconds(until.second);
        if (icaltime_is_utc(until)) {
            return Instant(wall.time_since_epoch());
        }
        return clock_.toInstant(wall);
    }

    void readExceptions() {
        for (const auto& date : series_.exceptionDates) {
            if (date.isDate && !series_.start.isDate) {
                // A bare date against timed occurrences removes that whole day of the series' zone.
                excludedDays_.insert(date::floor<days>(date.wall));
            } else {
                // Compared as an instant: an exception of 09:00 written in one zone also removes
                // an occurrence that another zone writes as 08:00, if both are the same moment.
                excludedStarts_.insert(calendar_.instantOf(date));
            }
        }
    }

    bool excluded(Instant start) const {
        if (excludedStarts_.contains(start)) {
            return true;
        }
        // The day is that of the series' zone, not of UTC. An occurrence at 23:30 five hours
        // behind UTC falls on the next day in UTC, yet is removed by the date its own calendar
        // shows.
        return !excludedDays_.empty() && excludedDays_.contains(date::floor<days>(clock_.toLocal(start)));
    }

    // Follows the order of ownEnd(), but a DTEND counts here as a length measured once from
    // DTSTART: 09:00 to 10:00 makes each occurrence 60 minutes long.
    Instant seriesEnd(Instant start) const {
        const auto& series = series_;
        if (exactLength_) {
            return start + *exactLength_;
        }
        if (series.duration) {
            return addDuration(clock_, start, *series.duration);
        }
        if (series.start.isDate) {
            return addDuration(clock_, start, IcsDuration{.days = 1});
        }
        return start;
    }

    // Adds exactly one occurrence. What describes it is chosen in this order: an override of this
    // very start, the latest THISANDFUTURE override at or before it, the period of an extra date,
    // and last the series itself.
    void emit(Instant start, bool isDate, const IcsRecurrenceDate* date) {
        // `out_` is shared by all series, so this limits the feed and not a single series. The
        // exception ends the whole expansion, and nothing of it is returned.
        if (out_.size() == maxOccurrencesPerFeed) {
            throw std::runtime_error("The calendar feed has more than " +
                                     std::to_string(maxOccurrencesPerFeed) + " occurrences up to " +
                                     date::format("%F", until_) + "; the feed was not read.");
        }
        if (auto found = replaced_.find(start); found != replaced_.end()) {
            out_.push_back(describedBy(calendar_, *found->second));
            return;
        }
        // A THISANDFUTURE override moves every later occurrence by as much as it moved its own,
        // and gives them its length and its texts.
        if (auto after = fromHereOn_.upper_bound(start); after != fromHereOn_.begin()) {
            const auto& [id, item] = *std::prev(after);
            auto moved = describedBy(calendar_, *item);
            auto length = *moved.end - moved.start;
            // If the override moved 4 March 09:00 to 10:30 and lasts 45 minutes, the occurrence of
            // 11 March 09:00 runs from 10:30 to 11:15. The shift is an exact span, not a change of
            // wall-clock time.
            moved.start = start + (moved.start - id);
            moved.end = moved.start + length;
            out_.push_back(std::move(moved));
            return;
        }
        Instant end = seriesEnd(start);
        if (date && date->periodEnd) {
            end = std::max(start, calendar_.instantOf(*date->periodEnd));
        } else if (date && date->periodDuration) {
            // The days of this duration are counted on the clock of the date's own zone, which may
            // differ from that of the series.
            end = addDuration(calendar_.clockOf(date->start), start, *date->periodDuration);
        }
        out_.push_back(Occurrence{series_.text, start, end, series_.text->allDayFlag || isDate});
    }

    const Calendar& calendar_;
    const IcsEvent& series_;
    Instant until_;
    std::vector<Occurrence>& out_;
    std::vector<SeriesCut>& cut_;
    recurrence::StepBudget& budget_;
    WallClock clock_;
    std::optional<seconds> exactLength_;
    // Both maps are keyed by the start that the series gives, not by the start the override moves
    // it to, so that emit() can look up a start as it is generated.
    std::map<Instant, const IcsEvent*> replaced_;
    std::map<Instant, const IcsEvent*> fromHereOn_;
    std::set<Instant> excludedStarts_;
    std::set<date::local_days> excludedDays_;
};

}  // namespace

CalendarExpansion expandCalendar(const Calendar& calendar, Instant until, std::stop_token stop) {
    struct Series {
        const IcsEvent* event;
        std::vector<const IcsEvent*> overrides;
    };
    // An index into this list, unlike a pointer, stays valid while the list grows, which is why
    // `seriesByUid` holds positions.
    std::vector<Series> series;
    std::unordered_map<std::string_view, std::size_t> seriesByUid;
    std::vector<const IcsEvent*> extras;
    std::vector<const IcsEvent*> overrides;
    for (const auto& event : calendar.events()) {
        if (event.recurrenceId) {
            // The first event with a UID that is not an override becomes the series and gets the
            // overrides. Further ones with the same UID are kept as events of their own, without
            // any.
            overrides.push_back(&event);
        } else if (seriesByUid.emplace(event.text->uid, series.size()).second) {
            series.push_back({&event, {}});
        } else {
            extras.push_back(&event);
        }
    }
    // A second pass is needed because a feed may list an override before its series. One whose
    // series is not in the feed is expanded as an event of its own.
    for (const auto* item : overrides) {
        if (auto found = seriesByUid.find(item->text->uid); found != seriesByUid.end()) {
            series[found->second].overrides.push_back(item);
        } else {
            extras.push_back(item);
        }
    }

    CalendarExpansion expansion;
    // One budget for the whole feed: rules that need many steps use up what is left for the series
    // after them. It also holds the stop token, while the check below covers events that take no
    // steps.
    recurrence::StepBudget budget(maxStepsPerFeed, stop);
    auto expand = [&](const IcsEvent& event, const std::vector<const IcsEvent*>& related) {
        if (stop.stop_requested()) {
            throw recurrence::ExpansionStopped();
        }
        SeriesExpansion(calendar, event, related, until, expansion, budget).run();
    };
    for (const auto& one : series) {
        expand(*one.event, one.overrides);
    }
    for (const auto* extra : extras) {
        expand(*extra, {});
    }
    // Sorting small keys and moving each occurrence once is several times cheaper than sorting
    // the occurrences themselves; the index keeps equal starts in the order they were made.
    auto& occurrences = expansion.occurrences;
    std::vector<std::pair<Instant, std::size_t>> order;
    order.reserve(occurrences.size());
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
        order.emplace_back(occurrences[i].start, i);
    }
    // Pairs compare by start and then by index, so the plain sort is enough: starts of 9, 8 and 9
    // o'clock come out as indexes 1, 0, 2.
    std::sort(order.begin(), order.end());
    std::vector<Occurrence> sorted;
    sorted.reserve(occurrences.size());
    for (const auto& [start, index] : order) {
        sorted.push_back(std::move(occurrences[index]));
    }
    occurrences = std::move(sorted);
    return expansion;
}

// Drops the record of series that were cut at their limit; a caller that has to report them needs
// expandCalendar().
std::vector<Occurrence> expandOccurrences(const Calendar& calendar, Instant until, std::stop_token stop) {
    return expandCalendar(calendar, until, stop).occurrences;
}

}  // namespace mirelda::sources

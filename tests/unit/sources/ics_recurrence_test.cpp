/*
 * Checks which wall-clock starts RuleStarts hands out for recurrence rules. Rule texts are parsed
 * by libical and walked by repeated next() calls, and the starts are compared as text: engine
 * against engine where both agree, against written lists where libical differs. A walk begins with
 * DTSTART itself, whether or not the rule gives that time. The later tests turn to the limits on
 * searching, to givesStart() and to countStart(), both called before the first next().
 */
#include <gtest/gtest.h>

#include <date/date.h>

#include <cstddef>
#include <stop_token>

#include "sources/ics_recurrence.h"

using namespace mirelda::sources;
using namespace mirelda::sources::recurrence;
using std::chrono::hours;

namespace {

// Local time without a zone, so no daylight saving change can shift an expected hour.
date::local_seconds wall(int y, unsigned m, unsigned d, int hour = 10) {
    return date::local_days(date::year{y} / m / d) + hours(hour);
}

// Collects starts up to and including searchEnd. The cap of 5000 bounds long walks: four starts a
// day (BYHOUR=9,14;BYMINUTE=0,30) over the seven years to 2031 would give more than 10,000, so for
// that rule the engines are compared on their first 5000.
std::vector<std::string> startsOf(const icalrecurrencetype& rule, date::local_seconds dtstart, bool isDate,
                                  date::local_seconds searchEnd, Engine engine) {
    RuleStarts starts(rule, dtstart, isDate, searchEnd, engine);
    std::vector<std::string> found;
    while (auto next = starts.next()) {
        if (*next > searchEnd || found.size() == 5000) {
            break;
        }
        found.push_back(date::format("%Y-%m-%d %H:%M:%S", *next));
    }
    return found;
}

// libical's first occurrence from a start: a DTSTART that the rule itself gives.
date::local_seconds firstFromLibical(const icalrecurrencetype& rule, date::local_seconds from, bool isDate) {
    RuleStarts starts(rule, from, isDate, from + date::years(10), Engine::libical);
    starts.next();  // the start we gave
    auto matching = starts.next();
    // Without a match within 400 days the original time is kept. The limit leaves room for a
    // yearly rule: from 1 January 2024 the next start of FREQ=YEARLY is 366 days away.
    return matching && (*matching < from + date::days(400)) ? *matching : from;
}

}  // namespace

TEST(RuleStarts, GivesTheSameStartsAsLibicalForTheRulesItComputes) {
    const char* rules[] = {
        "FREQ=DAILY",
        "FREQ=DAILY;INTERVAL=3;COUNT=50",
        "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
        // libical ignores a negative BYMONTHDAY in a daily rule and BYSETPOS in a weekly one, so
        // those are left out of the comparison.
        "FREQ=DAILY;BYMONTH=1,3;BYMONTHDAY=1,15",
        "FREQ=DAILY;BYHOUR=9,14;BYMINUTE=0,30",
        "FREQ=WEEKLY",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU;WKST=SU",
        "FREQ=WEEKLY;INTERVAL=3;BYDAY=SA,MO;WKST=TU;COUNT=40",
        "FREQ=WEEKLY;BYDAY=TU,TH;BYMONTH=6,7",
        "FREQ=MONTHLY",
        "FREQ=MONTHLY;BYMONTHDAY=31",
        "FREQ=MONTHLY;BYMONTHDAY=-1,1",
        "FREQ=MONTHLY;BYDAY=2TU",
        "FREQ=MONTHLY;BYDAY=-1FR",
        "FREQ=MONTHLY;BYDAY=2MO;BYMONTHDAY=8,9,10,11,12,13,14",
        "FREQ=MONTHLY;BYDAY=-1SU,1MO;BYMONTHDAY=1,2,3,25,26,27,28,29,30,31",
        "FREQ=MONTHLY;BYDAY=5WE",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
        "FREQ=MONTHLY;BYDAY=TU;BYSETPOS=1,3",
        "FREQ=MONTHLY;INTERVAL=3;BYDAY=1MO",
        "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
        "FREQ=MONTHLY;BYMONTH=2,8;BYMONTHDAY=10",
        "FREQ=YEARLY",
        "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
        "FREQ=YEARLY;BYDAY=20MO",
        "FREQ=YEARLY;BYDAY=-1FR",
        "FREQ=YEARLY;INTERVAL=2;BYMONTH=1,7;BYDAY=1MO,-1MO",
        "FREQ=YEARLY;BYMONTH=11;BYDAY=TH;BYSETPOS=4",
    };
    for (const char* text : rules) {
        SCOPED_TRACE(text);
        auto rule = icalrecurrencetype_from_string(text);
        // A rule left to libical would make the comparison below worthless: the automatic engine
        // would then be libical checked against itself.
        ASSERT_TRUE(computedHere(rule));
        auto dtstart = firstFromLibical(rule, wall(2024, 1, 1), false);
        auto searchEnd = wall(2031, 1, 1, 0);
        auto ours = startsOf(rule, dtstart, false, searchEnd, Engine::automatic);
        auto libical = startsOf(rule, dtstart, false, searchEnd, Engine::libical);
        // Two empty lists would be equal too, so the walk must have found something.
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, libical);
    }
}

// libical walks these one period at a time, within the periods a rule may look at: the comparison
// stays within three weeks.
TEST(RuleStarts, GivesTheSameStartsAsLibicalForRulesRepeatingMoreOftenThanDaily) {
    const char* rules[] = {
        "FREQ=HOURLY",
        "FREQ=HOURLY;INTERVAL=5",
        "FREQ=HOURLY;BYHOUR=9,15;BYDAY=MO,FR",
        "FREQ=HOURLY;BYMINUTE=0,30;BYHOUR=9",
        "FREQ=HOURLY;INTERVAL=7;BYMONTHDAY=1,15",
        "FREQ=MINUTELY;INTERVAL=30;BYHOUR=9,10",
        "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9;BYDAY=TU",
        "FREQ=MINUTELY;BYSECOND=0,30;BYHOUR=12;BYMINUTE=5",
        "FREQ=SECONDLY;INTERVAL=45;BYMINUTE=0;BYHOUR=9",
    };
    for (const char* text : rules) {
        SCOPED_TRACE(text);
        auto rule = icalrecurrencetype_from_string(text);
        ASSERT_TRUE(computedHere(rule));
        auto dtstart = firstFromLibical(rule, wall(2024, 1, 1), false);
        auto searchEnd = dtstart + date::days(20);
        auto ours = startsOf(rule, dtstart, false, searchEnd, Engine::automatic);
        auto libical = startsOf(rule, dtstart, false, searchEnd, Engine::libical);
        // The first entry is DTSTART itself; a second one shows that the rule really repeated.
        EXPECT_GT(ours.size(), 1u);
        EXPECT_EQ(ours, libical);
    }
}

// Where libical leaves the rules aside: it ignores BYSETPOS in an hourly rule and the INTERVAL of a
// minutely rule limited to some minutes.
TEST(RuleStarts, PicksPositionsAndKeepsTheIntervalInRulesRepeatingMoreOftenThanDaily) {
    struct Case {
        const char* rule;
        date::local_seconds dtstart;
        std::vector<std::string> expected;
    };
    // In the first case -1 picks the last of the minutes 0, 20 and 40 of each hour. The second has
    // nothing on 3 January because none of its six candidates, 1440 to 1460 and 1500 to 1520
    // minutes after the start, is a multiple of 7; 08:20 on the 5th is minute 4340, or 620 times
    // 7. In the third the start is off the rule but still uses one of COUNT=3, which leaves two
    // for February.
    const Case cases[] = {
        {"FREQ=HOURLY;BYMINUTE=0,20,40;BYSETPOS=-1;COUNT=3",
         wall(2024, 1, 1, 10) + std::chrono::minutes(40),
         {"2024-01-01 10:40:00", "2024-01-01 11:40:00", "2024-01-01 12:40:00"}},
        // Every seventh minute from 08:00 on the 2nd: 09:10 is the 10th, 09:00 on the 4th the 420th.
        {"FREQ=MINUTELY;INTERVAL=7;BYMINUTE=0,10,20;BYHOUR=8,9;COUNT=4",
         wall(2024, 1, 2, 8),
         {"2024-01-02 08:00:00", "2024-01-02 09:10:00", "2024-01-04 09:00:00", "2024-01-05 08:20:00"}},
        {"FREQ=SECONDLY;BYSECOND=15;BYMINUTE=1,2;BYHOUR=23;BYMONTH=2;COUNT=3",
         wall(2024, 1, 1, 10),
         {"2024-01-01 10:00:00", "2024-02-01 23:01:15", "2024-02-01 23:02:15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(startsOf(icalrecurrencetype_from_string(c.rule), c.dtstart, false, wall(2031, 1, 1, 0),
                           Engine::automatic),
                  c.expected);
    }
}

// libical reads month days without months in DTSTART's month only; they name days of every month.
TEST(RuleStarts, RepeatsAYearlyRuleOnItsMonthDaysInEveryMonth) {
    // -1 is the last day of whichever month is looked at: 31 January, 29 February in the leap year
    // 2024, 31 March. The start is itself a month end and so the first of the five; 1 January lies
    // before it and does not appear.
    auto rule = icalrecurrencetype_from_string("FREQ=YEARLY;BYMONTHDAY=1,-1;COUNT=5");
    EXPECT_EQ(startsOf(rule, wall(2024, 1, 31), false, wall(2031, 1, 1, 0), Engine::automatic),
              (std::vector<std::string>{"2024-01-31 10:00:00", "2024-02-01 10:00:00", "2024-02-29 10:00:00",
                                        "2024-03-01 10:00:00", "2024-03-31 10:00:00"}));
}

// libical drifts on DATE starts (a monthly series from the 31st lands on the 30th); all-day
// occurrences are never collected, and here they follow the same rules as timed ones.
TEST(RuleStarts, RepeatsDatesLikeTimes) {
    // Months without a 31st are passed over, neither moved to their last day nor counted: COUNT=4
    // reaches July because February, April and June take nothing from it.
    auto rule = icalrecurrencetype_from_string("FREQ=MONTHLY;COUNT=4");
    EXPECT_EQ(startsOf(rule, wall(2024, 1, 31, 0), true, wall(2031, 1, 1, 0), Engine::automatic),
              (std::vector<std::string>{"2024-01-31 00:00:00", "2024-03-31 00:00:00", "2024-05-31 00:00:00",
                                        "2024-07-31 00:00:00"}));
}

TEST(RuleStarts, CountsAStartOffTheRuleAsTheFirstOccurrence) {
    auto rule = icalrecurrencetype_from_string("FREQ=WEEKLY;BYDAY=TU;COUNT=3");
    for (auto engine : {Engine::automatic, Engine::libical}) {
        SCOPED_TRACE(engine == Engine::automatic ? "own engine" : "libical");
        // 1 January 2024 is a Monday.
        EXPECT_EQ(
            startsOf(rule, wall(2024, 1, 1), false, wall(2025, 1, 1), engine),
            (std::vector<std::string>{"2024-01-01 10:00:00", "2024-01-02 10:00:00", "2024-01-09 10:00:00"}));
    }
}

TEST(RuleStarts, LeavesExoticRulesToLibical) {
    const char* rules[] = {"FREQ=YEARLY;BYWEEKNO=20", "FREQ=YEARLY;BYYEARDAY=100", "FREQ=DAILY;BYDAY=2MO"};
    for (const char* text : rules) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(computedHere(icalrecurrencetype_from_string(text)));
    }
}

TEST(RuleStarts, EndsARuleThatFindsNothingAfterItsShareOfSteps) {
    struct Case {
        const char* rule;
        Engine engine;
    };
    // The first two can never match: February has no 30th, and a first Monday falls on the 7th at
    // the latest.
    const Case cases[] = {
        {"FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", Engine::automatic},
        {"FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=20", Engine::automatic},
        {"FREQ=DAILY;BYDAY=5MO", Engine::libical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // From the year 1 to 2027 holds more periods than a rule may look at.
        StepBudget budget(maxStepsPerRule * libicalStepCost * 2, {});
        RuleStarts starts(icalrecurrencetype_from_string(c.rule), wall(1, 1, 1), false, wall(2027, 1, 1),
                          c.engine, &budget);
        // DTSTART comes out first although the rule does not give it; the second call has to end
        // without a start, not with an exception.
        EXPECT_EQ(starts.next(), wall(1, 1, 1));
        EXPECT_FALSE(starts.next());
        // Steps left over show that the rule stopped at its own limit and did not use up the whole
        // budget.
        EXPECT_GT(budget.remaining(), std::size_t{0});
    }
}

TEST(RuleStarts, CountsItsStepsAgainstTheFeedsAndHearsTheStopRequest) {
    const auto rule = icalrecurrencetype_from_string("FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30");
    // 1000 steps run out before the rule reaches its own limit, and that raises an error instead
    // of ending the series quietly as above.
    StepBudget small(1000, {});
    RuleStarts starts(rule, wall(1, 1, 1), false, wall(2027, 1, 1), Engine::automatic, &small);
    starts.next();
    EXPECT_THROW(starts.next(), std::runtime_error);

    std::stop_source stop;
    // Requested before the walk starts, with a budget of ten times a rule's share, so the
    // exception comes from the stop request and not from a lack of steps.
    stop.request_stop();
    StepBudget stopped(maxStepsPerRule * 10, stop.get_token());
    RuleStarts interrupted(rule, wall(1, 1, 1), false, wall(2027, 1, 1), Engine::automatic, &stopped);
    interrupted.next();
    EXPECT_THROW(interrupted.next(), ExpansionStopped);
}

TEST(RuleStarts, TellsWhetherItsStartIsOneOfItsOwn) {
    struct Case {
        const char* rule;
        date::local_seconds dtstart;
        // Whether the rule by itself yields dtstart. 31 January 2024 is a Wednesday and the
        // month's last weekday, so BYSETPOS=-1 gives it and not the 30th; week 1 of 2024 begins on
        // Monday 1 January, which makes BYWEEKNO=1 true and BYWEEKNO=2 false.
        bool given;
    };
    // 1 January 2024 is a Monday, 12 January 2023 a Thursday.
    const Case cases[] = {
        {"FREQ=WEEKLY;BYDAY=TU", wall(2024, 1, 1), false},
        {"FREQ=WEEKLY;BYDAY=TU", wall(2024, 1, 2), true},
        {"FREQ=WEEKLY;BYDAY=TH;COUNT=20", wall(2023, 1, 12), true},
        {"FREQ=MONTHLY;BYDAY=2MO;COUNT=2", wall(2023, 1, 12), false},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", wall(2024, 1, 31), true},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", wall(2024, 1, 30), false},
        {"FREQ=DAILY;BYHOUR=9,14", wall(2024, 1, 1, 14), true},
        {"FREQ=DAILY;BYHOUR=9,14", wall(2024, 1, 1, 10), false},
        {"FREQ=HOURLY;BYHOUR=9", wall(2024, 1, 1, 9), true},
        {"FREQ=HOURLY;BYHOUR=9", wall(2024, 1, 1, 10), false},
        {"FREQ=YEARLY;BYMONTH=3", wall(2024, 1, 1), false},
        {"FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO", wall(2024, 1, 1), true},
        {"FREQ=YEARLY;BYWEEKNO=2;BYDAY=MO", wall(2024, 1, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule + std::string(" from ") + date::format("%F %H:%M", c.dtstart));
        auto rule = icalrecurrencetype_from_string(c.rule);
        for (auto engine : {Engine::automatic, Engine::libical}) {
            SCOPED_TRACE(engine == Engine::automatic ? "own engine" : "libical");
            RuleStarts starts(rule, c.dtstart, false, c.dtstart + date::years(2), engine);
            // Asked before next(), which must still return DTSTART afterwards: the question may
            // not use up the start, whatever its answer.
            EXPECT_EQ(starts.givesStart(), c.given);
            EXPECT_EQ(starts.next(), c.dtstart);
        }
    }
}

TEST(RuleStarts, LeavesAStartOutOfCountWhenToldTo) {
    auto rule = icalrecurrencetype_from_string("FREQ=MONTHLY;BYDAY=2MO;COUNT=2");
    for (auto engine : {Engine::automatic, Engine::libical}) {
        SCOPED_TRACE(engine == Engine::automatic ? "own engine" : "libical");
        RuleStarts starts(rule, wall(2023, 1, 12), false, wall(2025, 1, 1), engine);
        // With the start left out, COUNT=2 is spent on the second Mondays 13 February and 13
        // March. Were 12 January counted, the list would end in February.
        starts.countStart(false);
        std::vector<std::string> found;
        while (auto next = starts.next()) {
            found.push_back(date::format("%F", *next));
        }
        EXPECT_EQ(found, (std::vector<std::string>{"2023-01-12", "2023-02-13", "2023-03-13"}));
    }
}

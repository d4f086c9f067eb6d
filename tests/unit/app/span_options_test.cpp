/*
 * Checks how SpanOptions reads the command-line options that choose a span of days, and how it
 * turns them into dates. Arguments are first fed one by one to read, then namedDays resolves words
 * such as today in a given time zone and returns the first and last day, or nullopt when no days
 * are named. Contradictory or unreadable options must end in a UsageError with an exact message.
 * The SinceLastOption given at construction decides whether --since-last is an option at all, and
 * so changes the messages and the usage text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/span_options.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/time.h"

using namespace mirelda;
using app::SinceLastOption;
using app::SpanOptions;
using base::DaySpan;

namespace {

// Reads every argument as a span option, as a command's loop would; an argument that is not one is an
// error in the test.
SpanOptions readAll(const std::vector<std::string>& args,
                    SinceLastOption sinceLast = SinceLastOption::accepted) {
    SpanOptions options(sinceLast);
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option with a value has to move i onto that value, and the loop then steps past it.
        // With "--date 2025-01-03", i goes from 0 to 1 and the loop ends; otherwise the date
        // itself would be read as an option.
        if (!options.read(args, i)) {
            // Not a UsageError, so the refusal test does not catch it as an expected message.
            throw std::logic_error("not a span option: " + args[i]);
        }
    }
    return options;
}

date::year_month_day day(int y, unsigned m, unsigned d) {
    return date::year(y) / date::month(m) / date::day(d);
}

}  // namespace

TEST(SpanOptions, NameTheDaysCountedInTheZone) {
    auto paris = base::zoneNamed("Europe/Paris");
    // Wednesday 8 January 2025, 23:30 in Paris (22:30 UTC).
    auto now = base::fromDbTime("2025-01-08 22:30:00");
    base::FixedClock clock(now);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        DaySpan expected;
    };
    // Both ends of a span are included, so a range from today to today equals oneDay. With now on
    // Wednesday 8 January, --week gives Monday the 6th to the 8th.
    const Case cases[] = {
        {"one day", {"--date", "2025-01-03"}, DaySpan::oneDay(day(2025, 1, 3))},
        {"yesterday in the zone, not in UTC", {"--date=yesterday"}, DaySpan::oneDay(day(2025, 1, 7))},
        {"a range", {"--from", "2025-01-02", "--to", "2025-01-06"}, {day(2025, 1, 2), day(2025, 1, 6)}},
        {"--to before --from on the line",
         {"--to", "2025-01-06", "--from", "2025-01-02"},
         {day(2025, 1, 2), day(2025, 1, 6)}},
        {"a range without --to ends today", {"--from", "2025-01-06"}, {day(2025, 1, 6), day(2025, 1, 8)}},
        {"a range of one day", {"--from", "today", "--to", "today"}, DaySpan::oneDay(day(2025, 1, 8))},
        {"the week runs from Monday to today", {"--week"}, {day(2025, 1, 6), day(2025, 1, 8)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = readAll(c.args);
        EXPECT_FALSE(options.empty());
        EXPECT_FALSE(options.sinceLast());
        EXPECT_EQ(options.namedDays(paris, now), c.expected);
    }
}

TEST(SpanOptions, NoOptionAndSinceLastNameNoDays) {
    auto utc = base::utcZone();
    // Both cases below name no days, so a caller has to ask empty() or sinceLast() to tell them
    // apart.
    auto none = readAll({});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.namedDays(utc), std::nullopt);
    auto sinceLast = readAll({"--since-last"});
    EXPECT_TRUE(sinceLast.sinceLast());
    EXPECT_EQ(sinceLast.namedDays(utc), std::nullopt);
}

TEST(SpanOptions, RefuseSpansThatContradictEachOther) {
    auto utc = base::utcZone();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Also decides the wording: where --since-last is refused, the message about conflicting
        // options leaves it out of the list.
        SinceLastOption sinceLast;
        std::string message;
    };
    const Case cases[] = {
        {"a day and a week",
         {"--date", "today", "--week"},
         SinceLastOption::accepted,
         "Give only one of --date, --from, --week and --since-last."},
        {"a range and since the last",
         {"--from", "today", "--since-last"},
         SinceLastOption::accepted,
         "Give only one of --date, --from, --week and --since-last."},
        {"a day and a range",
         {"--from", "today", "--date", "today"},
         SinceLastOption::refused,
         "Give only one of --date, --from and --week."},
        {"a day given twice",
         {"--date", "today", "--date", "yesterday"},
         SinceLastOption::accepted,
         "The option --date is given twice."},
        {"an end given twice",
         {"--from", "2025-01-01", "--to", "today", "--to", "today"},
         SinceLastOption::accepted,
         "The option --to is given twice."},
        {"an end without a start",
         {"--to", "today"},
         SinceLastOption::accepted,
         "The option --to ends a span that --from starts: give --from DAY too."},
        {"an end with a single day",
         {"--date", "today", "--to", "today"},
         SinceLastOption::accepted,
         "The option --to ends a span that --from starts: give --from DAY too."},
        {"an end before the start",
         {"--from", "2025-01-06", "--to", "2025-01-02"},
         SinceLastOption::accepted,
         "The day --to (2025-01-02) is before --from (2025-01-06)."},
        {"an unreadable day",
         {"--from", "monday"},
         SinceLastOption::accepted,
         "Invalid date \"monday\": use YYYY-MM-DD, today or yesterday."},
        {"a value left out", {"--date"}, SinceLastOption::accepted, "The option --date needs a value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Reading and resolving share one try block, since an error may come from either step.
            // A lone --to, for instance, cannot be judged when it is read, because --from is
            // allowed to follow it.
            readAll(c.args, c.sinceLast).namedDays(utc);
            // Reached only when nothing was thrown; without it, a wrongly accepted span would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const base::UsageError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(SpanOptions, SinceLastIsNotAnOptionOfCommandsThatRefuseIt) {
    SpanOptions options(SinceLastOption::refused);
    std::vector<std::string> args{"--since-last"};
    std::size_t i = 0;
    // The option is reported as unknown by a false result rather than an exception, which leaves
    // the command free to handle the argument itself.
    EXPECT_FALSE(options.read(args, i));
    EXPECT_EQ(options.usage(), "--date DAY | --from DAY [--to DAY] | --week");
    EXPECT_EQ(SpanOptions(SinceLastOption::accepted).usage(),
              "--date DAY | --from DAY [--to DAY] | --week | --since-last");
}

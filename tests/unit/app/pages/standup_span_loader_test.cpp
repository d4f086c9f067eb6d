/*
 * Checks which days the day page's stand-up covers, what its text says of them, and what is
 * remembered once it is copied. The fixture opens a migrated database with a temporary config
 * directory in place, fixes the clock on Monday 10 March 2025 at 08:00 UTC, and stores two commits
 * and two open tickets. Tests load the page, mark its stand-up as copied, move the clock and load
 * again, so that a stored copy shapes the span and the open work read later. The order matters:
 * the clock has to be set before the load or copy meant to happen at that moment.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/pages/day_page_loader.h"
#include "app/pages/standup_loader.h"
#include "base/clock.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "store/standup_copies.h"
#include "support/temp_dir.h"
#include "views/day_page_model.h"

using namespace mirelda;
using base::DaySpan;

namespace {

date::year_month_day day(unsigned month, unsigned d) {
    return date::year(2025) / date::month(month) / date::day(d);
}

// Work on ABC-1 on Friday 7 and Saturday 8 March 2025, nothing on Sunday 9 (days in Paris, times UTC),
// and ABC-1 in progress in the open work.
class StandupSpanTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, so the clock is fixed and the temporary
    // config directory is in place before openDatabase(), which is given no path, runs.
    StandupSpanTest() : clock(base::fromDbTime("2025-03-10 08:00:00")), db(store::openDatabase()) {
        store::runMigrations(db);
        // Paris is one hour ahead of UTC on these dates, so the commits below, stored at 09:00 and
        // 10:00, fall at 10:00 and 11:00 local time, well inside their day.
        settings = store::parseSettings({{"timezone", "Europe/Paris"}});
        commit("2025-03-07 09:00:00", "ABC-1 write the CSV", "ABC-1");
        commit("2025-03-08 10:00:00", "ABC-2 fix the totals", "ABC-2");
        // Neither ticket has a since date, so a "depuis" in a later text has to come from an
        // earlier copy. They share one category too, which leaves the status "Bloqué" to set ABC-9
        // apart as a blocker.
        db.execute(
            "INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) "
            "VALUES "
            "('jira', 'ticket', 'ABC-1', 'ABC-1', 'Export CSV', 'In Progress', NULL, "
            "'{\"category\":\"indeterminate\"}', '2025-03-10 06:00:00'), "
            "('jira', 'ticket', 'ABC-9', 'ABC-9', 'Taux de TVA', 'Bloqué', NULL, "
            "'{\"category\":\"indeterminate\"}', '2025-03-10 06:00:00')");
    }

    // Takes a UTC time and gives a new external_id on every call (c1, c2, ...), so that no two
    // commits of a test share one.
    void commit(const char* at, const char* title, const char* ref) {
        db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, ref, raw) VALUES "
            "('gitlab', ?, 'commit', ?, ?, ?, '{}')",
            {"c" + std::to_string(++count), at, title, ref});
    }

    // Reads the clock at the call, so a clock.set() between two calls changes which day counts as
    // today. Without parameters the span is the one since the last stand-up.
    views::DayPage page(views::DayPageParams params = {}) {
        return app::loadDayPage(db, settings, params, nullptr, base::Clock::now());
    }

    base::FixedClock clock;
    mirelda::testing::TempConfigDir config;
    store::Database db;
    store::Settings settings;
    int count = 0;
};

// ABC-9 stands in both lists: a blocker remains work to do. No "depuis" or "nouveau" follows a
// status here, as this is the text when no earlier copy exists to compare with.
const std::string openWork =
    "À faire :\n"
    "- ABC-1 Export CSV : In Progress\n"
    "- ABC-9 Taux de TVA : Bloqué\n"
    "\n"
    "Blocages :\n"
    "- ABC-9 Taux de TVA : Bloqué";

}  // namespace

TEST_F(StandupSpanTest, OnMondayWithoutACopyItTellsFridayAndSaturdayNotTheEmptySunday) {
    auto shown = page();
    EXPECT_EQ(shown.standupSpan.choice, views::StandupSpanChoice::sinceLast);
    // Today is the 10th and Sunday the 9th has no work, so the span stops at Saturday the 8th
    // instead of the day before today.
    EXPECT_EQ(shown.standupSpan.days, (DaySpan{day(3, 7), day(3, 8)}));
    EXPECT_EQ(shown.standup.text,
              "Vendredi 7 mars :\n- ABC-1 write the CSV : 1 commit sur la branche principale\n\n"
              "Samedi 8 mars :\n- ABC-2 fix the totals : 1 commit sur la branche principale\n\n" +
                  openWork);
    // The same text read apart, as `mirelda standup` and the benchmarks read it.
    EXPECT_EQ(app::loadStandupForPage(db, shown).text, shown.standup.text);
    // A day named is that day alone, as before.
    EXPECT_EQ(page({.date = "2025-03-07"}).standup.text,
              "Vendredi 7 mars :\n- ABC-1 write the CSV : 1 commit sur la branche principale");
}

TEST_F(StandupSpanTest, TheSpansThePageOffers) {
    struct Case {
        const char* name;
        views::DayPageParams params;
        DaySpan days;
    };
    // Today, the 10th, is a Monday, so its week is cut to that one day, while the past week of
    // Wednesday the 5th runs in full from the 3rd to the 9th. "monday" is not a date, so that
    // range falls back to the day shown. The longest range keeps its end and moves its start: 24
    // days of December, 31 of January, 28 of February and 9 of March make 92.
    const Case cases[] = {
        {"this day", {.date = "2025-03-08", .standup = "day"}, DaySpan::oneDay(day(3, 8))},
        {"this week, to today", {.date = "2025-03-10", .standup = "week"}, DaySpan::oneDay(day(3, 10))},
        {"the week of the day shown", {.date = "2025-03-05", .standup = "week"}, {day(3, 3), day(3, 9)}},
        {"a range", {.standup = "range", .from = "2025-03-06", .to = "2025-03-09"}, {day(3, 6), day(3, 9)}},
        {"a range written backwards",
         {.standup = "range", .from = "2025-03-09", .to = "2025-03-06"},
         {day(3, 6), day(3, 9)}},
        {"a range without its first day is the day shown",
         {.date = "2025-03-04", .standup = "range", .from = "monday"},
         DaySpan::oneDay(day(3, 4))},
        {"a range of years keeps its last 92 days",
         {.standup = "range", .from = "2020-01-01", .to = "2025-03-09"},
         {date::year(2024) / date::December / date::day(8), day(3, 9)}},
        {"an unknown span with a day is that day",
         {.date = "2025-03-04", .standup = "fortnight"},
         DaySpan::oneDay(day(3, 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page(c.params).standupSpan.days, c.days);
    }
    // A span with an empty day leaves it out; the open work comes once, at the end.
    auto range = page({.standup = "range", .from = "2025-03-06", .to = "2025-03-09"});
    // The 6th to the 9th is four days, but commits lie on the 7th and the 8th alone, so two are
    // left and Thursday ("Jeudi") is not named.
    EXPECT_EQ(range.standup.days.size(), 2u);
    EXPECT_EQ(range.standup.text.find("Jeudi"), std::string::npos);
    EXPECT_TRUE(range.standup.text.ends_with(openWork)) << range.standup.text;
}

TEST_F(StandupSpanTest, AfterACopyTheNextStandupStartsWhereItEndedAndTellsTheOpenWorkAgainstIt) {
    // Monday: work at 09:00 and 15:00 (UTC); the stand-up of Monday itself copied at 16:00 UTC; more work
    // at 17:00.
    clock.set(base::fromDbTime("2025-03-10 16:00:00"));
    commit("2025-03-10 09:00:00", "ABC-1 read the rates", "ABC-1");
    commit("2025-03-10 15:00:00", "ABC-1 round the rates", "ABC-1");
    // Monday has to be named: without parameters the page would tell the days before it.
    auto monday = page({.date = "2025-03-10"});
    app::markStandupCopied(db, monday, monday.standup, base::Clock::now());
    commit("2025-03-10 17:00:00", "ABC-3 late fix", "ABC-3");

    // Tuesday: the stand-up starts on Monday, after the copy's moment.
    clock.set(base::fromDbTime("2025-03-11 08:00:00"));
    auto tuesday = page();
    // Monday stays in the span because its copy was taken during that same day. The `after` moment
    // then cuts it: the commits of 09:00 and 15:00 were told already, and that of 17:00 remains.
    EXPECT_EQ(tuesday.standupSpan.days, DaySpan::oneDay(day(3, 10)));
    EXPECT_EQ(tuesday.standupSpan.after, base::fromDbTime("2025-03-10 16:00:00"));
    EXPECT_EQ(tuesday.standupSpan.lastCopyAt, base::fromDbTime("2025-03-10 16:00:00"));
    // Both tickets were in Monday's copy, so "depuis" counts from there: Monday to Tuesday is one
    // working day.
    EXPECT_EQ(tuesday.standup.text,
              "Hier :\n- ABC-3 late fix : 1 commit sur la branche principale\n\n"
              "À faire :\n"
              "- ABC-1 Export CSV : In Progress, depuis hier (1 j ouvré)\n"
              "- ABC-9 Taux de TVA : Bloqué, depuis hier (1 j ouvré)\n"
              "\n"
              "Blocages :\n"
              "- ABC-9 Taux de TVA : Bloqué, depuis hier (1 j ouvré)");

    // Copied again later that Tuesday: the same span and the same text, the open work read anew.
    app::markStandupCopied(db, tuesday, tuesday.standup, base::Clock::now());
    clock.set(base::fromDbTime("2025-03-11 13:00:00"));
    auto again = page();
    // The copy made at 08:00 today does not move the start of today's span. If it did, this second
    // load would find Monday already told and lose its text.
    EXPECT_EQ(again.standupSpan.days, tuesday.standupSpan.days);
    EXPECT_EQ(again.standup.text, tuesday.standup.text);

    // Thursday: ABC-9 is unblocked, ABC-4 new; the blocker still counts from Monday's copy.
    db.execute("UPDATE work_items SET status = 'In Progress' WHERE key = 'ABC-9'");
    db.execute(
        "INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) VALUES "
        "('jira', 'ticket', 'ABC-4', 'ABC-4', 'Nouveau rapport', 'En attente', NULL, "
        "'{\"category\":\"indeterminate\"}', '2025-03-13 06:00:00')");
    clock.set(base::fromDbTime("2025-03-13 08:00:00"));
    auto thursday = page();
    // Tuesday's copy told Monday, so the next span opens on the 11th and runs to the 12th, the day
    // before today. Neither day has a commit, so the text begins with the open work.
    EXPECT_EQ(thursday.standupSpan.days, (DaySpan{day(3, 11), day(3, 12)}));
    // Monday to Thursday is three working days: the start survives both Tuesday's copy and the new
    // status of ABC-9. A ticket missing from the earlier copy is "nouveau", and a blocker that was
    // in it but is no longer blocked gets the line "débloqué".
    EXPECT_EQ(thursday.standup.text,
              "À faire :\n"
              "- ABC-1 Export CSV : In Progress, depuis lundi (3 j ouvrés)\n"
              "- ABC-9 Taux de TVA : In Progress, depuis lundi (3 j ouvrés)\n"
              "- ABC-4 Nouveau rapport : En attente, nouveau\n"
              "\n"
              "Blocages :\n"
              "- ABC-4 Nouveau rapport : En attente, nouveau\n"
              "- ABC-9 Taux de TVA : débloqué");
}

TEST_F(StandupSpanTest, ACopyIsStoredWholeWithItsOpenWork) {
    auto shown = page();
    auto copy = app::markStandupCopied(db, shown, shown.standup, base::Clock::now());
    // The bound is exclusive, so a second is added to find a copy made at this very moment. The
    // last check asks with the moment itself and gets nothing.
    auto stored = store::lastStandupCopyBefore(db, base::Clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, copy.id);
    EXPECT_EQ(stored->copiedAt, base::Clock::now());
    EXPECT_EQ(stored->span, (DaySpan{day(3, 7), day(3, 8)}));
    EXPECT_TRUE(stored->openWorkShown);
    EXPECT_EQ(stored->openWork, copy.openWork);
    // Two entries of work to do and then one blocker: ABC-9 is stored once for each list. An item
    // is identified by kind and key, and its text leaves the key out.
    ASSERT_EQ(stored->openWork.size(), 3u);
    EXPECT_EQ(stored->openWork[2].list, store::OpenWorkList::blockers);
    EXPECT_EQ(stored->openWork[2].item, "ticket:ABC-9");
    EXPECT_EQ(stored->openWork[2].text, "Taux de TVA : Bloqué");
    // Nothing before it.
    EXPECT_FALSE(store::lastStandupCopyBefore(db, base::Clock::now()));
}

TEST_F(StandupSpanTest, ACopyFromTheButtonStoresTheDaysItNamesAndTheirOpenWork) {
    // The call gets days instead of a loaded page, so it has to read the open work itself. The 7th
    // to the 8th is what Monday's page shows by default, hence the open work belongs to it
    // although both days are past.
    auto copy = app::markShownStandupCopied(
        db, settings, {.days = {day(3, 7), day(3, 8)}, .after = std::nullopt, .onlyHighlighted = false});
    EXPECT_EQ(copy.span, (DaySpan{day(3, 7), day(3, 8)}));
    EXPECT_EQ(copy.openWork.size(), 3u);
    // A past day's stand-up shows no open work, and keeps none.
    auto past = app::markShownStandupCopied(
        db, settings, {.days = DaySpan::oneDay(day(3, 3)), .after = std::nullopt, .onlyHighlighted = false});
    EXPECT_FALSE(past.openWorkShown);
    EXPECT_TRUE(past.openWork.empty());
}

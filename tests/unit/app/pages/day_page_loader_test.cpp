/*
 * Checks how stored events, settings and the address parameters turn into the day page. Each test
 * inserts rows with UTC times, then build() parses the settings and loads the page for a fixed
 * Monday in Paris, so changes to rows, settings or clock count from the next build(). The checks
 * cover the day and month chosen, the links, the counts, unreadable data, and the marks for
 * sources that missed a day. Some of them render the page and search its HTML, so they also fix
 * the wording and the class names used there.
 */
#include "app/pages/day_page_loader.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "store/database.h"
#include "store/day_coverage.h"
#include "store/migrations.h"
#include "support/temp_dir.h"
#include "views/day_page_view.h"

using namespace mirelda;
using namespace mirelda::views;

namespace {

// The values for one row of events, with defaults so that a test names only what it cares about.
// Designated initialisers must follow the order of the fields, so moving a field breaks the calls
// that name several. occurredAt has no useful default and has to be given.
struct Stored {
    std::string type = "commit";
    std::string occurredAt = {};  // UTC, database form
    std::string title = "something";
    std::optional<std::string> ref = std::nullopt;
    bool highlighted = false;
    // An empty JSON object: valid, but without details. The malformed-record test replaces it with
    // texts of the wrong shape.
    std::string raw = "{}";
    std::string source = "gitlab";
};

// Holds a migrated database, a clock set to a Monday morning and the raw settings as a map. A test
// may edit the map at any time, since it is parsed anew for each page.
class DayPageModelTest : public ::testing::Test {
  protected:
    // Monday 10 March 2025, 09:00 in Paris.
    DayPageModelTest() : clock(base::fromDbTime("2025-03-10 08:00:00")), db(store::openDatabase()) {
        store::runMigrations(db);
        settings["timezone"] = "Europe/Paris";
    }

    // Writes straight to the table, so a test can store values that are no dates or no JSON. Each
    // row gets its own external_id from the counter: "e1", "e2" and so on. Returns the new row's
    // id.
    std::int64_t insert(const Stored& e) {
        return *db.execute(
                      "INSERT INTO events (source, external_id, type, occurred_at, title, ref, raw, "
                      "highlighted) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      {e.source, "e" + std::to_string(++count), e.type, e.occurredAt, e.title,
                       store::textOrNull(e.ref), e.raw, store::flag(e.highlighted)})
                    .lastInsertId;
    }

    // Without parameters this is the page as first opened, where the loader picks the day itself.
    DayPage build(DayPageParams params = {}) {
        return app::loadDayPage(db, mirelda::store::parseSettings(settings), params);
    }
    // Formats in Paris time, because a page's date is the instant of local midnight: 10 March is
    // held as 23:00 UTC on the 9th.
    std::string day(base::Instant at) { return base::formatDay(at, base::zoneNamed("Europe/Paris")); }

    // The clock comes before the database in the order of construction, so the time is already
    // fixed when the database is opened and migrated.
    base::FixedClock clock;
    mirelda::testing::TempConfigDir config;
    store::Database db;
    store::SettingsMap settings;
    int count = 0;
};

// Takes the parameters as raw text, unchecked, so malformed days and months reach the loader as
// they would from a link.
DayPageParams on(std::optional<std::string> date, std::optional<std::string> month = std::nullopt,
                 bool highlighted = false) {
    return DayPageParams{.date = std::move(date), .month = std::move(month), .highlighted = highlighted};
}

}  // namespace

// The only event is at 08:30 today in Paris, so no earlier day has activity and the choice falls
// back to Sunday the 9th.
TEST_F(DayPageModelTest, WithoutEarlierEventsTheDefaultDayIsYesterday) {
    insert({.occurredAt = "2025-03-10 07:30:00"});  // today does not count
    auto page = build();
    EXPECT_EQ(day(page.today), "2025-03-10");
    EXPECT_EQ(day(page.date), "2025-03-09");
    EXPECT_EQ(page.dayLabel, "Hier");
}

TEST_F(DayPageModelTest, ASavedZoneThatIsNotKnownCountsTheDaysInTheMachinesZoneAndSaysSo) {
    // A known zone gives no warning, which shows that the one below comes from the changed
    // setting.
    EXPECT_EQ(build().zoneWarning, std::nullopt);
    base::Clock::setSystemZoneName("Asia/Tokyo");
    settings["timezone"] = "Mars/Olympus";
    auto page = build(on("2025-03-04"));
    // Reset before the checks, because the name is shared by the whole process. The page already
    // holds the zone it was built with.
    base::Clock::setSystemZoneName(std::nullopt);
    EXPECT_EQ(page.tz, "Asia/Tokyo");
    // Midnight on 4 March in Tokyo, nine hours ahead of UTC, is 15:00 UTC on the 3rd.
    EXPECT_EQ(page.date, base::fromDbTime("2025-03-03 15:00:00"));
    EXPECT_EQ(page.zoneWarning,
              "The saved time zone \"Mars/Olympus\" is not known: days are counted in this computer's zone "
              "(Asia/Tokyo) until another is chosen in the settings.");
}

TEST_F(DayPageModelTest, OnAMondayTheDefaultDayIsTheLastDayWithActivity) {
    insert({.occurredAt = "2025-03-07 16:00:00"});
    insert({.occurredAt = "2025-03-07 22:59:59"});  // 23:59:59 on Friday in Paris
    // 08:00 today in Paris: newer than Friday's events, but today is never the default day.
    insert({.occurredAt = "2025-03-10 07:00:00"});
    auto page = build();
    EXPECT_EQ(day(page.date), "2025-03-07");
    EXPECT_EQ(page.dayLabel, "Vendredi 7 mars");
    // Both Friday events belong to the day, up to its last second; the one of this morning is left
    // out.
    EXPECT_EQ(page.events.size(), 2u);
}

// A text that isn't exactly one real day is treated as if no parameter were given. The event on
// Friday 7 March makes that fallback visible, since it differs from each valid day in the table. A
// leading blank is enough to refuse a day; nothing is trimmed.
TEST_F(DayPageModelTest, ReadsTheDateParameterAsAWholeRealDay) {
    insert({.occurredAt = "2025-03-07 16:00:00"});
    struct Case {
        const char* name;
        std::optional<std::string> date;
        const char* shown;
        const char* label;
    };
    const Case cases[] = {
        {"no parameter: the stand-up day", std::nullopt, "2025-03-07", "Vendredi 7 mars"},
        {"a past day", "2025-03-03", "2025-03-03", "Lundi 3 mars"},
        {"today", "2025-03-10", "2025-03-10", "Aujourd'hui"},
        {"yesterday", "2025-03-09", "2025-03-09", "Hier"},
        {"a future day is accepted", "2025-03-12", "2025-03-12", "Mercredi 12 mars"},
        {"the 30th of February", "2025-02-30", "2025-03-07", "Vendredi 7 mars"},
        {"another shape", "10/03/2025", "2025-03-07", "Vendredi 7 mars"},
        {"blanks around", " 2025-03-03", "2025-03-07", "Vendredi 7 mars"},
        {"empty", "", "2025-03-07", "Vendredi 7 mars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = build(on(c.date));
        EXPECT_EQ(day(page.date), c.shown);
        EXPECT_EQ(page.dayLabel, c.label);
    }
}

TEST_F(DayPageModelTest, DayLinksKeepTheirParameterOrders) {
    // Picks a month other than the day's and turns the highlight filter on, so each link has three
    // parameters to carry.
    auto page = build(on("2025-03-03", "2025-01", true));
    // The order depends on the link: day links put highlighted before month, month links put it
    // last. The comparisons are on whole texts, so a change of order fails here.
    EXPECT_EQ(prevDayLink(page), "#/?date=2025-03-02&highlighted=1&month=2025-01");
    EXPECT_EQ(nextDayLink(page), "#/?date=2025-03-04&highlighted=1&month=2025-01");
    // The filter is on, so its switch leads to the same page without the parameter; on the plain
    // page below it adds it.
    EXPECT_EQ(highlightSwitchLink(page), "#/?date=2025-03-03&month=2025-01");
    // Stepping back from January 2025 has to change the year too.
    EXPECT_EQ(monthLink(page, page.prevMonth), "#/?date=2025-03-03&month=2024-12&highlighted=1");
    EXPECT_EQ(monthLink(page, *page.nextMonth), "#/?date=2025-03-03&month=2025-02&highlighted=1");

    auto plain = build(on("2025-03-10"));
    EXPECT_EQ(prevDayLink(plain), "#/?date=2025-03-09");
    // The page shows today, so there is no link to a later day, and no later month either.
    EXPECT_EQ(nextDayLink(plain), std::nullopt);
    EXPECT_EQ(highlightSwitchLink(plain), "#/?date=2025-03-10&highlighted=1");
    EXPECT_EQ(monthLink(plain, plain.prevMonth), "#/?date=2025-03-10&month=2025-02");
    EXPECT_EQ(plain.nextMonth, std::nullopt);
}

// The month block can be moved without changing the day shown. A month that is malformed or later
// than March 2025 is dropped, and the block shows February, the month of the day. pickedMonth
// stays empty then, so the bad text isn't carried into the links.
TEST_F(DayPageModelTest, AcceptsOnlyWellFormedMonthsUpToTheCurrentOne) {
    struct Case {
        const char* name;
        std::optional<std::string> month;
        std::optional<std::string> picked;
        const char* block;
        const char* prev;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"no month: the month of the day", std::nullopt, std::nullopt, "Février 2025", "2025-01", "2025-03"},
        {"an earlier month", "2024-12", "2024-12", "Décembre 2024", "2024-11", "2025-01"},
        {"the current month has no next", "2025-03", "2025-03", "Mars 2025", "2025-02", std::nullopt},
        {"a later month is ignored", "2025-04", std::nullopt, "Février 2025", "2025-01", "2025-03"},
        {"month 13", "2025-13", std::nullopt, "Février 2025", "2025-01", "2025-03"},
        {"month 00", "2025-00", std::nullopt, "Février 2025", "2025-01", "2025-03"},
        {"one digit", "2025-1", std::nullopt, "Février 2025", "2025-01", "2025-03"},
        {"a whole day", "2025-01-01", std::nullopt, "Février 2025", "2025-01", "2025-03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = build(on("2025-02-15", c.month));
        EXPECT_EQ(page.pickedMonth, c.picked);
        EXPECT_EQ(page.month.label, c.block);
        EXPECT_EQ(page.prevMonth, c.prev);
        // February still has a next month because March is the current one; March itself has none.
        EXPECT_EQ(page.nextMonth, c.next);
        EXPECT_EQ(day(page.date), "2025-02-15");
    }
}

TEST_F(DayPageModelTest, ReadsWholeDaysOfTwentyThreeAndTwentyFiveHours) {
    // Paris: 30 March 2025 lasts 23 hours, 26 October 2025 lasts 25.
    clock.set(base::fromDbTime("2025-11-03 08:00:00"));
    // In UTC the short day runs from 23:00 on the 29th to 22:00 on the 30th, and the long one from
    // 22:00 on 25 October to 23:00 on the 26th. The events sit on the first and last second of
    // each day and just outside, so a fixed length of 24 hours would pick wrong ones.
    insert({.occurredAt = "2025-03-29 22:59:59", .title = "Saturday"});
    insert({.occurredAt = "2025-03-29 23:00:00", .title = "first second of the short day"});
    insert({.occurredAt = "2025-03-30 21:59:59", .title = "last second of the short day"});
    insert({.occurredAt = "2025-03-30 22:00:00", .title = "Monday"});
    insert({.occurredAt = "2025-10-25 22:00:00", .title = "first second of the long day"});
    insert({.occurredAt = "2025-10-26 22:59:59", .title = "last second of the long day"});
    insert({.occurredAt = "2025-10-26 23:00:00", .title = "Monday again"});

    auto titles = [&](const char* date) {
        std::vector<std::string> out;
        // The loop reads the events member of the temporary page directly, which keeps the whole
        // page alive until the loop ends.
        for (const auto& e : build(on(date)).events) {
            out.push_back(e.title);
        }
        return out;
    };
    EXPECT_EQ(titles("2025-03-30"),
              (std::vector<std::string>{"first second of the short day", "last second of the short day"}));
    EXPECT_EQ(titles("2025-10-26"),
              (std::vector<std::string>{"first second of the long day", "last second of the long day"}));
    // Steps go by calendar day: 24 hours before midnight on 31 March is 23:00 on the 29th, which
    // would skip the short day.
    EXPECT_EQ(day(build(on("2025-03-31")).prev), "2025-03-30");
    // In the other direction, 24 hours after midnight on 26 October is 23:00 on the same day, so
    // adding hours would not move on.
    EXPECT_EQ(day(*build(on("2025-10-26")).next), "2025-10-27");
}

TEST_F(DayPageModelTest, CountsEventsAndHighlights) {
    // Twelve events one minute apart, 09:00 to 09:11, of which the first three are highlighted.
    // The zero is added by hand because the database form needs two digits.
    for (int i = 0; i < 12; ++i) {
        insert({.occurredAt = "2025-03-03 09:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00",
                .highlighted = i < 3});
    }
    insert({.occurredAt = "2025-03-04 09:00:00"});

    auto all = build(on("2025-03-03"));
    EXPECT_EQ(all.highlightedCount, 3);
    EXPECT_EQ(countText(all.events.size(), all.highlightedCount, all.onlyHighlighted),
              "12 events · 3 highlighted");
    // With the filter on, the list shrinks to 3 and the text drops the total, which the page no
    // longer shows.
    auto only = build(on("2025-03-03", std::nullopt, true));
    EXPECT_EQ(only.events.size(), 3u);
    EXPECT_EQ(countText(only.events.size(), only.highlightedCount, only.onlyHighlighted), "3 highlighted");
    auto single = build(on("2025-03-04"));
    EXPECT_EQ(countText(single.events.size(), single.highlightedCount, false), "1 event");
    // A day without events gives no rows, and the filtered text still states its zero.
    auto none = build(on("2025-03-05", std::nullopt, true));
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(countText(none.events.size(), none.highlightedCount, true), "0 highlighted");
    EXPECT_EQ(countText(0, 0, false), "0 events");
}

TEST_F(DayPageModelTest, AMalformedRecordNeverBreaksARow) {
    // Five pushes with ever less damage: JSON of the wrong type, no JSON at all, a number where an
    // object belongs, a missing commit count, and a count that is no number.
    insert({.type = "push", .occurredAt = "2025-03-03 09:00:00", .raw = "[1,2]"});
    insert({.type = "push", .occurredAt = "2025-03-03 09:01:00", .raw = "not json"});
    insert({.type = "push", .occurredAt = "2025-03-03 09:02:00", .raw = R"({"push_data": 3})"});
    insert({.type = "push", .occurredAt = "2025-03-03 09:03:00", .raw = R"({"push_data": {"ref": "main"}})"});
    insert({.type = "push",
            .occurredAt = "2025-03-03 09:04:00",
            .raw = R"({"push_data": {"ref": "main", "commit_count": "x"}})"});
    auto page = build(on("2025-03-03"));
    // The first three have no readable branch and stay in rows of their own; the last two share
    // "main" and form the fourth row. ASSERT, since rows[3] is read next.
    ASSERT_EQ(page.rows.size(), 4u);
    EXPECT_EQ(page.rows[3].events.size(), 2u);
    // Without a usable commit count the text gives the number of pushes and no commits. The times
    // are in Paris: 09:03 and 09:04 UTC show as 10:03 and 10:04.
    EXPECT_EQ(describeRow(page.rows[3], page.zone).secondary, "2 pushes · on main · 10:03 → 10:04");
}

TEST_F(DayPageModelTest, ReadsTicketTitlesOfTheDayAndTheJiraSite) {
    insert({.occurredAt = "2025-03-03 09:00:00", .ref = "QWTR-1"});
    insert({.occurredAt = "2025-03-03 09:10:00", .ref = "QWTR-2"});
    insert({.occurredAt = "2025-03-03 09:20:00", .ref = ""});
    db.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-1', 'Login', '2025-03-03 10:00:00'), "
        "('QWTR-2', NULL, '2025-03-03 10:00:00'), ('QWTR-3', 'Other day', '2025-03-03 10:00:00')");
    settings["jira.url"] = "  https://acme.atlassian.net// ";
    auto page = build(on("2025-03-03"));
    // Only QWTR-1 is left: QWTR-2 has no summary to show, and no event of the day refers to
    // QWTR-3.
    EXPECT_EQ(page.tickets, (store::TicketTitleMap{{"QWTR-1", "Login"}}));
    EXPECT_EQ(page.jiraUrl, "https://acme.atlassian.net");
    // Once the blanks and slashes are removed nothing remains, which has to count as no address.
    settings["jira.url"] = " / ";
    EXPECT_EQ(build(on("2025-03-03")).jiraUrl, std::nullopt);
}

TEST_F(DayPageModelTest, ReadsTheProgressOfEachSourceForTheFooter) {
    EXPECT_TRUE(build().syncStates.empty());
    db.execute(
        "INSERT INTO sync_states (source, synced_until, last_run_at, last_error) VALUES "
        "('gitlab', '2025-03-03 13:00:00', '2025-03-03 13:05:00', 'HTTP 500 from gitlab.example'), "
        "('github', '2025-03-03 13:00:00', '2025-03-03 13:05:00', NULL)");
    auto page = build();
    // The states come sorted by source, though gitlab was inserted first.
    ASSERT_EQ(page.syncStates.size(), 2u);
    // The time shown is that of the last run, 13:05 UTC, put in Paris time; synced_until would
    // have given 14:00.
    EXPECT_EQ(syncText(page.syncStates[0], page.zone), "github: synced 3 Mar 14:05");
    EXPECT_EQ(syncText(page.syncStates[1], page.zone), "gitlab: synced 3 Mar 14:05 (failed)");
    // The footer text says only "(failed)", so the stored error is kept beside it in full.
    EXPECT_EQ(page.syncStates[1].lastError, "HTTP 500 from gitlab.example");
}

// What an older import may have left: the page still shows the rest of the day, and says how many
// rows it left out.
TEST_F(DayPageModelTest, RowsWhoseDatesCannotBeReadAreLeftOutAndCountedOnThePage) {
    insert({.occurredAt = "2025-03-07 16:00:00", .title = "Readable"});
    insert({.occurredAt = "2025-03-07 17:00:00 or so", .title = "Start unreadable"});
    // Here the start is readable and the end is a run of digits, not a date. One unreadable date
    // is enough to leave the row out.
    db.execute("UPDATE events SET ended_at = '1764583200' WHERE id = ?",
               {insert({.type = "meeting", .occurredAt = "2025-03-07 18:00:00", .title = "End unreadable"})});
    // Later than the readable rows when compared as text, so it would be met first in a search for
    // the last active day.
    insert({.occurredAt = "2025-03-07 19:00 (late)", .title = "Newest, unreadable"});
    db.execute(
        "INSERT INTO sync_states VALUES ('jira', 'not a date', 'not a date', NULL), ('gitlab', "
        "'2025-03-07 10:00:00', '2025-03-07 10:00:00', NULL)");

    auto page = build();
    EXPECT_EQ(day(page.date), "2025-03-07") << "the stand-up day passes over a text that is no date";
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].title, "Readable");
    // The two rows with a bad start and the one with a bad end.
    EXPECT_EQ(page.unreadableEvents, 3u);
    // The jira state has no readable dates and is dropped, while the one of gitlab stays.
    ASSERT_EQ(page.syncStates.size(), 1u);
    EXPECT_EQ(page.syncStates[0].source, "gitlab");
    EXPECT_NE(
        renderDayPage(page, "").find("3 event(s) of this day are left out: their stored dates cannot be "
                                     "read."),
        std::string::npos);
    // The count belongs to the day shown, not to the whole table.
    EXPECT_EQ(build(on("2025-03-06")).unreadableEvents, 0u);
}

namespace {

// Builds the record of one source's collection of one Paris day. collectedAt is in UTC database
// form, so 07:05 appears on the page as 08:05. The day must be a valid one, as the parsed value is
// used unchecked.
store::DayCoverage coverageOf(const std::string& day, const std::string& source, store::CoverageState state,
                              const char* collectedAt, std::optional<std::string> detail = std::nullopt,
                              store::CoverageGap gap = store::CoverageGap::none) {
    auto zone = base::zoneNamed("Europe/Paris");
    auto start = *base::parseDayParam(day, zone);
    // Moves on by a calendar day, not by 24 hours. coveredUntil is set to the same instant as
    // dayEnd, so what a record lacks is expressed by its state and gap alone.
    auto end = shiftDay(start, 1, zone);
    return store::DayCoverage{.day = day,
                              .source = source,
                              .state = state,
                              .gap = gap,
                              .detail = std::move(detail),
                              .collectedAt = base::fromDbTime(collectedAt),
                              .coveredUntil = end,
                              .dayEnd = end};
}

}  // namespace

// GitHub and GitLab set up; on Friday 7 March GitHub read commits only and GitLab failed, and on
// 5 March GitLab was only partly collected.
TEST_F(DayPageModelTest, MarksWhatTheDaysCollectionsCouldNotSee) {
    // Marks concern sources that are set up, so both need their settings before the page is built.
    settings["github.username"] = "ada";
    settings["github.token"] = "t";
    settings["gitlab.url"] = "https://gitlab.example";
    settings["gitlab.token"] = "t";
    insert({.occurredAt = "2025-03-07 09:00:00", .title = "feat: export", .source = "github"});
    store::recordDayCoverage(
        db, {coverageOf("2025-03-07", "github", store::CoverageState::partial, "2025-03-09 08:00:00",
                        "GitHub keeps 30 days only", store::CoverageGap::commitsOnly),
             coverageOf("2025-03-07", "gitlab", store::CoverageState::failed, "2025-03-09 07:05:00",
                        "GitLab refused the token: HTTP 401 from gitlab.example: 401 Unauthorized")});
    store::recordDayCoverage(
        db, {coverageOf("2025-03-05", "gitlab", store::CoverageState::partial, "2025-03-09 06:00:00",
                        "The open work failed: HTTP 500", store::CoverageGap::stepFailed)});

    auto page = build(on("2025-03-07"));
    auto html = renderDayPage(page, "");
    // Under the title, one quiet mark per source, the detail on hover.
    auto coverage = html.substr(html.find("id=\"day-coverage\""));
    // Cuts the HTML down to the coverage block, so that a match elsewhere on the page can't
    // satisfy the checks. If the block is missing, the substr() above throws and the test fails.
    coverage = coverage.substr(0, coverage.find("</div>"));
    EXPECT_NE(coverage.find("GitHub: commits only for this day"), std::string::npos) << coverage;
    EXPECT_NE(coverage.find("GitLab failed on 9 Mar 08:05: GitLab refused the token: HTTP 401 from …"),
              std::string::npos)
        << coverage;
    // The visible mark shortens the message with an ellipsis; the title attribute has to keep all
    // of it.
    EXPECT_NE(
        coverage.find("title=\"GitLab refused the token: HTTP 401 from gitlab.example: 401 Unauthorized\""),
        std::string::npos)
        << coverage;
    // The month block marks both days, the failed one as failed.
    EXPECT_NE(html.find("class=\"coverage-partial\" href=\"#/?date=2025-03-05\""), std::string::npos) << html;
    EXPECT_NE(html.find("class=\"coverage-failed\" href=\"#/?date=2025-03-07\""), std::string::npos);
    // The footer marks GitLab, whose latest collection failed.
    EXPECT_NE(html.find("gitlab: failed 9 Mar 08:05"), std::string::npos);
    // The test adds coverage records and no sync_states rows of its own, and the footer must still
    // not claim that nothing was ever synced.
    EXPECT_EQ(html.find("Never synced."), std::string::npos);
    // The stand-up ends with the line.
    EXPECT_TRUE(page.standup.text.ends_with(
        "\n(GitHub : commits seulement le 7 mars ; collecte GitLab en échec le 7 mars)"))
        << page.standup.text;

    // A later collection of GitLab that goes through clears its footer mark and the day's.
    store::recordDayCoverage(
        db, {coverageOf("2025-03-07", "gitlab", store::CoverageState::complete, "2025-03-09 09:00:00")});
    // The page is a snapshot, so it has to be loaded again to see the new record. That record is
    // for the same day and source but collected later, and takes the place of the failed one.
    page = build(on("2025-03-07"));
    html = renderDayPage(page, "");
    EXPECT_EQ(html.find("gitlab: failed"), std::string::npos);
    EXPECT_EQ(html.find("coverage-failed"), std::string::npos);
    // The GitLab part goes and the GitHub part stays, without a separator left behind.
    EXPECT_TRUE(page.standup.text.ends_with("\n(GitHub : commits seulement le 7 mars)"));
}

TEST_F(DayPageModelTest, ADayEveryConfiguredSourceCoversHasAnEmptyMarkAndNoLine) {
    settings["gitlab.url"] = "https://gitlab.example";
    settings["gitlab.token"] = "t";
    insert({.occurredAt = "2025-03-07 09:00:00", .title = "feat: export"});
    // Teams is not set up, so its missing record says nothing.
    store::recordDayCoverage(
        db, {coverageOf("2025-03-07", "gitlab", store::CoverageState::complete, "2025-03-09 08:00:00")});
    auto page = build(on("2025-03-07"));
    auto html = renderDayPage(page, "");
    // The element is still there when it has nothing to say; the check is on the exact text, so
    // even a blank inside would fail it.
    EXPECT_NE(html.find("<div id=\"day-coverage\" class=\"day-coverage\"></div>"), std::string::npos) << html;
    EXPECT_EQ(html.find("month-coverage"), std::string::npos);
    EXPECT_FALSE(page.coverageNote);
    // The stand-up line is in brackets at the very end, so a text that doesn't end with one has no
    // such line.
    EXPECT_FALSE(page.standup.text.ends_with(")"));

    // A day no collection read says so, on the page and in the stand-up.
    insert(
        {.type = "note", .occurredAt = "2025-03-06 09:00:00", .title = "feat: import", .source = "manual"});
    // The one event of 6 March was entered by hand, and GitLab has no record for that day. A
    // missing record of a configured source counts as not collected, even when the day has events.
    page = build(on("2025-03-06"));
    EXPECT_NE(renderDayPage(page, "").find("GitLab: not collected for this day"), std::string::npos);
    EXPECT_EQ(page.coverageNote, "(GitLab non collecté le 6 mars)");
}

/*
 * Checks the French stand-up text that buildDayPage puts in a day page, character by character in
 * most cases. A fixture fills a migrated database with two days of activity and one ticket, and
 * build() turns the stored rows into a page for the date asked for. Open work is not part of the
 * basic data: a test that wants it calls storeOpenWork() before build(), since the page reflects
 * what the database holds at that moment.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "standup/daily_summary.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"
#include "views/day_page_model.h"
#include "views/standup_text.h"

using namespace mirelda;
using namespace mirelda::views;

namespace {

// One row for the events table, with defaults so that each insert names only what matters to it.
// Designated initialisers must follow the order of these fields.
struct Stored {
    std::string source = "gitlab";
    std::string type = "commit";
    std::string occurredAt = {};  // UTC, database form
    std::optional<std::string> endedAt = std::nullopt;
    std::string title = "something";
    std::optional<std::string> ref = std::nullopt;
    std::string raw = "{}";
    bool highlighted = false;
};

// Monday 10 March 2025, 09:00 in Paris; the last day with activity is Friday 7 March.
class StandupTextTest : public ::testing::Test {
  protected:
    // Members are initialised in the order of their declaration, so config exists before
    // openDatabase() runs, although it is not in this list.
    StandupTextTest() : clock(base::fromDbTime("2025-03-10 08:00:00")), db(store::openDatabase()) {
        store::runMigrations(db);
        settings["timezone"] = "Europe/Paris";

        insert({.occurredAt = "2025-03-03 10:00:00",
                .title = "feat(export): add the CSV writer",
                .ref = "ABC-1"});
        // The only highlighted event, which the highlighted-only test relies on. The "2 commits"
        // in the expected text come from commit_count in raw, not from the number of rows.
        insert(
            {.type = "push",
             .occurredAt = "2025-03-07 09:30:00",
             .title = "ABC-1 more work",
             .ref = "ABC-1",
             .raw =
                 R"({"push_data":{"commit_count":2,"ref":"feature/abc-1","action":"pushed to","ref_type":"branch"}})",
             .highlighted = true});
        insert({.source = "teams",
                .type = "meeting",
                .occurredAt = "2025-03-07 08:00:00",
                .endedAt = "2025-03-07 08:45:00",
                .title = "Sprint review"});
        // Runs from 08:45 to 09:00 in Paris and appears in no expected text: the meetings line
        // names the Sprint review alone.
        insert({.source = "teams",
                .type = "meeting",
                .occurredAt = "2025-03-07 07:45:00",
                .endedAt = "2025-03-07 08:00:00",
                .title = "Daily standup"});
        // Supplies the words after ABC-1 in the day part; the event titles do not contain them.
        db.execute(
            "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV des factures', "
            "'2025-03-07 00:00:00')");
    }

    // The counter numbers the external ids e1, e2 and so on, so no two rows of one fixture share
    // an id.
    void insert(const Stored& e) {
        db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, ref, raw, "
            "highlighted) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {e.source, "e" + std::to_string(++count), e.type, e.occurredAt, store::textOrNull(e.endedAt),
             e.title, store::textOrNull(e.ref), e.raw, store::flag(e.highlighted)});
    }

    void storeOpenWork() {
        db.execute(
            "INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) "
            "VALUES "
            "('jira', 'ticket', 'ABC-1', 'ABC-1', 'Export CSV des factures', 'In Progress', '2025-03-01 "
            "09:00:00', "
            "'{\"category\":\"indeterminate\",\"epic\":false}', '2025-03-10 06:00:00')");
    }

    // Without a date the page falls on the stand-up day, here Friday 7 March.
    DayPage build(std::optional<std::string> date = std::nullopt, bool highlighted = false) {
        return buildDayPage(db, mirelda::store::parseSettings(settings),
                            {.date = std::move(date), .month = std::nullopt, .highlighted = highlighted});
    }

    base::FixedClock clock;
    mirelda::testing::TempConfigDir config;
    store::Database db;
    store::SettingsMap settings;
    int count = 0;
};

}  // namespace

TEST_F(StandupTextTest, TheStandupDayTellsTheWorkTheMeetingsAndTheOpenWork) {
    storeOpenWork();
    auto page = build();
    EXPECT_EQ(page.standup.text,
              "Vendredi 7 mars :\n"
              "- Export · ABC-1 Export CSV des factures : 2 commits\n"
              "- Réunions : Sprint review (45 min)\n"
              "\n"
              "À faire :\n"
              "- ABC-1 Export CSV des factures : In Progress\n"
              "\n"
              "Blocages : aucun");
    ASSERT_TRUE(page.standup.plan);
    EXPECT_EQ(page.standup.plan->fetchedAt, base::fromDbTime("2025-03-10 06:00:00"));
    // Building the text again from the database and the finished page must give what the page
    // already carries.
    EXPECT_EQ(standupForPage(db, page).text, page.standup.text);
}

TEST_F(StandupTextTest, OpenWorkBelongsToTheStandupDayAndTheDaysAfterIt) {
    storeOpenWork();
    struct Case {
        const char* name;
        std::optional<std::string> date;
        bool plan;
    };
    const Case cases[] = {
        {"the stand-up day", std::nullopt, true},
        {"the stand-up day named", "2025-03-07", true},
        {"a weekend day after it", "2025-03-08", true},
        {"today", "2025-03-10", true},
        {"the day before the stand-up day", "2025-03-06", false},
        {"an older day with work", "2025-03-03", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = build(c.date);
        EXPECT_EQ(page.standup.plan.has_value(), c.plan);
        // The blockers part is written even when nothing is blocked, as "Blocages : aucun", so
        // finding the word is enough to tell that the text includes open work.
        EXPECT_EQ(page.standup.text.find("Blocages") != std::string::npos, c.plan) << page.standup.text;
    }
}

TEST_F(StandupTextTest, WithoutOpenWorkAnOlderDayKeepsOnlyItsDayPart) {
    auto page = build("2025-03-03");
    // Comparing the whole text also shows that no blank line, to-do list or blockers part follows
    // the day.
    EXPECT_EQ(
        page.standup.text,
        "Lundi 3 mars :\n- Export · ABC-1 Export CSV des factures : 1 commit sur la branche principale");
}

TEST_F(StandupTextTest, HighlightedOnlyTellsOnlyTheHighlightedEvents) {
    // Neither meeting of 7 March is highlighted, so the Réunions line disappears and only the push
    // is left.
    auto page = build("2025-03-07", true);
    EXPECT_EQ(page.standup.text, "Vendredi 7 mars :\n- Export · ABC-1 Export CSV des factures : 2 commits");
    EXPECT_FALSE(page.standup.plan);  // no open work stored
}

TEST_F(StandupTextTest, ADayWithNothingToTellHasAnEmptyText) {
    // 5 March has no events and no open work is stored, so not even the day heading is written.
    auto page = build("2025-03-05");
    EXPECT_TRUE(page.standup.summary.empty());
    EXPECT_EQ(page.standup.text, "");
}

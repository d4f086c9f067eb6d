/*
 * Tests the stand-up text of a day page, the history that ticket scopes are learnt from, and the
 * cache that keeps titles and scopes between drawings. Events, tickets and open work are written
 * as rows, then read back through the loaders. A scope is the word in brackets of a title such as
 * "feat(export): …"; it becomes the heading of its ticket, even on days whose own titles have
 * none. The history loader reads a reduced set of rows, so its tests compare the resulting index
 * with one built from every row. The cache tests check that a kept copy is reused until a write
 * from any connection.
 */
#include "app/pages/standup_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "app/pages/day_page_loader.h"
#include "base/clock.h"
#include "standup/daily_summary.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"
#include "views/day_page_model.h"

using namespace mirelda;
using namespace mirelda::views;
using app::loadStandupSources;
using app::loadSummaryHistory;
using app::StandupSourcesCache;
using app::summaryHistoryQuery;
using standup::buildScopeIndex;
using standup::StandupSources;
using standup::SummaryHistoryRow;

namespace {

// The defaults let a test name just the fields it is about. Designated initialisers must follow
// the order of declaration, so moving a field here breaks the callers.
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
    StandupTextTest() : clock(base::fromDbTime("2025-03-10 08:00:00")), db(store::openDatabase()) {
        store::runMigrations(db);
        settings["timezone"] = "Europe/Paris";

        // The one title that carries a scope for ABC-1. The push of 7 March has none, and its
        // "Export" heading is learnt from this earlier day.
        insert({.occurredAt = "2025-03-03 10:00:00",
                .title = "feat(export): add the CSV writer",
                .ref = "ABC-1"});
        // One event that stands for two commits: the text takes the number from commit_count in
        // the raw JSON. It is also the one highlighted row of the fixture.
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
        // Ends when the review starts. The expected text lists the review alone, so this meeting
        // must be left out of it.
        insert({.source = "teams",
                .type = "meeting",
                .occurredAt = "2025-03-07 07:45:00",
                .endedAt = "2025-03-07 08:00:00",
                .title = "Daily standup"});
        // The summary stored here is what the text shows after the key, in place of the commit
        // titles.
        db.execute(
            "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV des factures', "
            "'2025-03-07 00:00:00')");
    }

    // Writes the row as given, with absent values as NULL. The counter makes external ids differ
    // within a test.
    void insert(const Stored& e) {
        db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, ref, raw, "
            "highlighted) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {e.source, "e" + std::to_string(++count), e.type, e.occurredAt, store::textOrNull(e.endedAt),
             e.title, store::textOrNull(e.ref), e.raw, store::flag(e.highlighted)});
    }

    // Kept out of the constructor because its presence changes the text: it adds the "À faire" and
    // "Blocages" parts. Tests without it check the day part on its own.
    void storeOpenWork() {
        db.execute(
            "INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) "
            "VALUES "
            "('jira', 'ticket', 'ABC-1', 'ABC-1', 'Export CSV des factures', 'In Progress', '2025-03-01 "
            "09:00:00', "
            "'{\"category\":\"indeterminate\",\"epic\":false}', '2025-03-10 06:00:00')");
    }

    // Without a date the page tells the stand-up day, here Friday 7 March. The settings are parsed
    // at each call, so a change to the map takes effect at the next build.
    DayPage build(std::optional<std::string> date = std::nullopt, bool highlighted = false) {
        return app::loadDayPage(db, mirelda::store::parseSettings(settings),
                                {.date = std::move(date), .month = std::nullopt, .highlighted = highlighted});
    }

    // The directory must come before the database, which is opened in the constructor's list, and
    // must outlive it.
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
    // The plan carries the time at which the open work was fetched, not the time of the fixed
    // clock.
    EXPECT_EQ(page.standup.plan->fetchedAt, base::fromDbTime("2025-03-10 06:00:00"));
    // Rebuilding the stand-up from a page already loaded must give the same text as loading the
    // page did.
    EXPECT_EQ(app::loadStandupForPage(db, page).text, page.standup.text);
}

TEST_F(StandupTextTest, OpenWorkBelongsToTheStandupDayAndTheDaysAfterIt) {
    storeOpenWork();
    struct Case {
        const char* name;
        std::optional<std::string> date;
        bool plan;
    };
    // The bound lies between 6 and 7 March. Saturday 8 March has no events and still gets the
    // plan, so the day's place in time decides, not its activity.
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
        // "Blocages" is written along with the plan, so the text and the plan field must agree in
        // each case.
        EXPECT_EQ(page.standup.text.find("Blocages") != std::string::npos, c.plan) << page.standup.text;
    }
}

TEST_F(StandupTextTest, WithoutOpenWorkAnOlderDayKeepsOnlyItsDayPart) {
    auto page = build("2025-03-03");
    // A commit event is told as being on the main branch, unlike the push to feature/abc-1 in the
    // other tests.
    EXPECT_EQ(
        page.standup.text,
        "Lundi 3 mars :\n- Export · ABC-1 Export CSV des factures : 1 commit sur la branche principale");
}

TEST_F(StandupTextTest, HighlightedOnlyTellsOnlyTheHighlightedEvents) {
    // The filter drops the meetings, which are not highlighted. The scope is still "Export"
    // although the commit it was learnt from is not highlighted either: the filter limits what is
    // told, not what is learnt.
    auto page = build("2025-03-07", true);
    EXPECT_EQ(page.standup.text, "Vendredi 7 mars :\n- Export · ABC-1 Export CSV des factures : 2 commits");
    EXPECT_FALSE(page.standup.plan);  // no open work stored
}

TEST_F(StandupTextTest, ADayWithNothingToTellHasAnEmptyText) {
    auto page = build("2025-03-05");
    EXPECT_TRUE(page.standup.summary.empty());
    // Not even the heading with the day's name is written, so callers can test for an empty text.
    EXPECT_EQ(page.standup.text, "");
}

namespace {

// Filled by position in the tests, so the order of the fields matters.
struct HistoryEvent {
    std::string source;
    std::string occurredAt;
    std::optional<std::string> ref;
    std::string title;
};

class SummaryHistoryTest : public ::testing::Test {
  protected:
    SummaryHistoryTest() : db(store::openDatabase()) { store::runMigrations(db); }

    // Every row is a commit, whatever its source, so the tests show that the source and not the
    // type decides what counts as code. Rows of the same instant are told apart by id, which
    // follows the order of insertion.
    void insert(const HistoryEvent& e) {
        db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, ref) VALUES (?, ?, ?, ?, ?, "
            "?)",
            {e.source, "e" + std::to_string(++count), "commit", e.occurredAt, e.title,
             store::textOrNull(e.ref)});
    }

    // What the scopes are learnt from when every code event with a key is read, in time order.
    std::vector<SummaryHistoryRow> everyRow() const {
        std::vector<SummaryHistoryRow> rows;
        for (const auto& row : db.select("SELECT ref, title FROM events WHERE source IN ('gitlab', 'github') "
                                         "AND ref IS NOT NULL ORDER BY occurred_at, id")) {
            // Columns are read by position, so the SELECT must keep ref before title.
            rows.push_back({store::textOf(row.at(0)).value_or(""), store::textOf(row.at(1)).value_or("")});
        }
        return rows;
    }

    // The full read serves as the reference. The loader may drop or reorder rows as long as the
    // index built from them is the same in all four parts, including the order of the keys.
    void expectSameIndexAsEveryRow(const store::TicketTitleMap& titles) const {
        auto expected = buildScopeIndex(everyRow(), titles);
        auto actual = buildScopeIndex(loadSummaryHistory(db), titles);
        EXPECT_EQ(actual.refOrder, expected.refOrder);
        EXPECT_EQ(actual.byRef, expected.byRef);
        EXPECT_EQ(actual.scopes, expected.scopes);
        EXPECT_EQ(actual.byPrefix, expected.byPrefix);
    }

    mirelda::testing::TempConfigDir config;
    store::Database db;
    int count = 0;
};

}  // namespace

TEST_F(SummaryHistoryTest, KeepsPerKeyTheLatestScopeWhereTheKeyFirstHadOne) {
    const HistoryEvent rows[] = {
        {"gitlab", "2025-01-02 09:00:00", "ABC-1", "ABC-1 no scope yet"},
        {"gitlab", "2025-01-03 09:00:00", "ABC-2", "feat(billing): first"},
        {"github", "2025-01-04 09:00:00", "ABC-1", "feat(api): add"},
        {"gitlab", "2025-01-05 09:00:00", "ABC-1", "fix(ui)!: later scope wins"},
        {"gitlab", "2025-01-06 09:00:00", "ABC-1", "ABC-1 a later title without scope"},
        // A title that looks like a scope to a pattern but is none, first and last of its key.
        {"gitlab", "2025-01-07 09:00:00", "ABC-3", "Fix (again): crash"},
        {"gitlab", "2025-01-08 09:00:00", "ABC-3", "feat(db): real"},
        {"gitlab", "2025-01-09 09:00:00", "ABC-3", "Merge (x): y"},
        {"gitlab", "2025-01-09 10:00:00", "ABC-4", "Only (looks): like one"},
        // Not code, or no key: never learnt from.
        {"jira", "2025-01-01 09:00:00", "ABC-5", "feat(jira): not code"},
        {"gitlab", "2025-01-01 09:00:00", "", "feat(empty): empty key"},
        {"gitlab", "2025-01-01 09:00:00", std::nullopt, "feat(none): no key"},
        // Same instant: the lower id comes first.
        {"gitlab", "2025-01-10 09:00:00", "ABC-7", "feat(seven): inserted first"},
        {"gitlab", "2025-01-10 09:00:00", "ABC-6", "feat(six): inserted second"},
        {"gitlab", "2025-01-10 09:00:00", "ABC-7", "feat(again): same instant, later id"},
    };
    for (const auto& row : rows) {
        insert(row);
    }
    auto history = loadSummaryHistory(db);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& row : history) {
        found.emplace_back(row.ref, row.title);
    }
    // A key takes its place from its first title with a scope and its text from its latest one.
    // ABC-1 appears on 2 January without a scope and gets one on the 4th, so it comes after ABC-2
    // of the 3rd; its text is that of the 5th, as the title of the 6th has no scope. ABC-7 keeps
    // its place before ABC-6 although its text comes from the row inserted after it. ABC-4 never
    // has a scope and is missing.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"ABC-2", "feat(billing): first"},
                         {"ABC-1", "fix(ui)!: later scope wins"},
                         {"ABC-3", "feat(db): real"},
                         {"ABC-7", "feat(again): same instant, later id"},
                         {"ABC-6", "feat(six): inserted second"},
                     }));
    expectSameIndexAsEveryRow({{"ABC-1", "Add the export of the invoices"}});
}

TEST_F(SummaryHistoryTest, GivesTheSameScopeIndexAsEveryRowOnVariedData) {
    // The fixed seed repeats the same data from run to run, so a failure can be reproduced.
    std::mt19937 random(11);
    // Real scopes are mixed with near misses, such as a blank scope, a space before the colon, a
    // leading request number and two bracketed parts. The reduced and the full read must agree on
    // each of them.
    const char* titles[] = {
        "feat(api): add routes",    "fix(ui): button",         "chore: bump",
        "Fix (again): crash",       "KEY work on it",          "refactor(l'app)!: move",
        "feat( ): empty scope",     "feat(db) : space",        "  docs(readme): words",
        "!12 feat(api): a request", "build(ci)(x): two parts", "feat(Export-Csv): things"};
    const char* sources[] = {"gitlab", "github", "jira", "teams"};
    std::uniform_int_distribution<int> title(0, std::size(titles) - 1);
    std::uniform_int_distribution<int> source(0, std::size(sources) - 1);
    // 0 stands for a row without a key, which leaves 40 keys. Over 2000 rows a key gets about 49,
    // enough for scoped and unscoped titles to alternate.
    std::uniform_int_distribution<int> key(0, 40);
    // 2000 rows over 301 minutes make about six or seven per instant, so the order by id is
    // exercised throughout.
    std::uniform_int_distribution<int> minute(0, 300);  // many rows share an instant
    for (int i = 0; i < 2000; ++i) {
        int k = key(random);
        int m = minute(random);
        // Minute 75 becomes 01:15:00. The highest value, 300, gives 05:00:00, so one digit after
        // the leading zero is enough for the hour.
        std::string at = "2025-02-01 0" + std::to_string(m / 60) + ":" + (m % 60 < 10 ? "0" : "") +
                         std::to_string(m % 60) + ":00";
        // Values in braces are evaluated from left to right, so the source is drawn before the
        // title. Another order of draws would give other data for the same seed.
        insert({sources[source(random)], at,
                k == 0 ? std::optional<std::string>() : "KEY-" + std::to_string(k), titles[title(random)]});
    }
    store::TicketTitleMap ticketTitles;
    // Gives titles to 14 of the 40 keys: 1, 4, 7 and so on up to 40. The others stay without one,
    // so the index is compared for both kinds.
    for (int k = 1; k <= 40; k += 3) {
        ticketTitles["KEY-" + std::to_string(k)] = "Add the export " + std::to_string(k % 4) + " of things";
    }
    expectSameIndexAsEveryRow(ticketTitles);
}

TEST_F(SummaryHistoryTest, ReadsOnlyTheHistoryIndex) {
    std::string plan;
    // SQLite describes how it would run the query without running it, so an empty table will do.
    for (const auto& row : db.select("EXPLAIN QUERY PLAN " + summaryHistoryQuery())) {
        plan += store::textOf(row["detail"]).value_or("") + "\n";
    }
    // A covering index holds every column the query needs, so the rows of the table itself are not
    // read.
    EXPECT_NE(plan.find("USING COVERING INDEX events_summary_history_index"), std::string::npos) << plan;
    // Every access to events goes through that index: no scan of the table, no other index.
    for (std::size_t at = plan.find("events"); at != std::string::npos; at = plan.find("events", at + 1)) {
        // Cuts from this mention to the end of its line. Each detail was given a line end above,
        // so one is found even for the last.
        auto lineEnd = plan.find('\n', at);
        auto line = plan.substr(at, lineEnd - at);
        // The index name itself begins with "events", so a line naming both table and index is met
        // twice. The second meeting is not an access of its own.
        if (line.starts_with("events_summary_history_index")) {
            continue;
        }
        EXPECT_NE(line.find("USING COVERING INDEX events_summary_history_index"), std::string::npos) << plan;
    }
}

// Uses no fixture, so it prepares its own directory and database, in that order.
TEST(SummaryHistory, ReadsTheScopedCodeEventsWithTicketKeysOfAllDaysOldestFirst) {
    mirelda::testing::TempConfigDir config;
    auto db = store::openDatabase();
    store::runMigrations(db);
    const char* insert =
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) VALUES (?, ?, ?, ?, ?, ?)";
    struct Row {
        const char* source;
        const char* type;
        const char* at;
        const char* title;
        const char* ref;
    };
    // Code events of several types are mixed with rows that must be left out for their source,
    // their missing key or their lack of a scope. ABC-1 and ABC-5 share an instant, so their order
    // rests on the id.
    const Row rows[] = {
        {"github", "push", "2025-03-04 10:00:00", "feat(ui): later", "ABC-1"},
        {"gitlab", "mr_opened", "2024-11-02 08:00:00", "!3 feat(api): first", "ABC-2"},
        {"jira", "transition", "2024-12-01 08:00:00", "Jira is no code", "ABC-3"},
        {"manual", "note", "2024-12-01 08:00:00", "Nor is a note", "ABC-4"},
        {"github", "commit", "2024-12-01 08:00:00", "No key", nullptr},
        {"gitlab", "push", "2025-03-04 10:00:00", "fix(ui): same time, later id", "ABC-5"},
    };
    int id = 0;
    for (const auto& r : rows) {
        // A null ref must become an SQL NULL; building a string from a null pointer is undefined
        // behaviour.
        db.execute(insert,
                   {std::string(r.source), std::to_string(++id), std::string(r.type), std::string(r.at),
                    std::string(r.title), r.ref ? store::Value{std::string(r.ref)} : store::Value{}});
    }
    auto history = loadSummaryHistory(db);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& row : history) {
        got.emplace_back(row.ref, row.title);
    }
    // Only the titles that teach a scope are kept: a merge request's "!3 feat(api): …" has none.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"ABC-1", "feat(ui): later"},
                       {"ABC-5", "fix(ui): same time, later id"},
                   }));

    // The history feeds the scopes of tickets worked on another day.
    store::Event comment;
    // A Jira comment with no scope in its title, on the ticket whose scope is known from the
    // fix(ui) push.
    comment.id = 1;
    comment.source = "jira";
    comment.externalId = "1";
    comment.type = "comment";
    comment.occurredAt = base::fromDbTime("2025-03-04 09:00:00");
    comment.title = "Routes";
    comment.ref = "ABC-5";
    // No ticket titles are passed, so "Ui" can come from nowhere but the history. The name of the
    // ticket is then taken from the event's own title.
    EXPECT_EQ(standup::dayPartText("Hier", standup::buildDaySummary({comment}, {}, history)),
              "Hier :\n- Ui \u00b7 ABC-5 Routes : 1 commentaire");
}

namespace {

// The window keeps the stand-up's titles and scopes between drawings: a kept copy must never outlive
// a write, whoever makes it.
class StandupSourcesCacheTest : public ::testing::Test {
  public:
    // The members are public because the write functions below reach them through a reference to
    // this class. Test bodies live in derived classes, where protected members could not be used
    // that way.
    StandupSourcesCacheTest() : db(store::openDatabase()) {
        store::runMigrations(db);
        commit(db, "feat(export): add the CSV writer", "ABC-1");
        db.execute(
            "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV', "
            "'2025-03-07 00:00:00')");
    }

    // The connection is a parameter so that the same row can be written as this program or as
    // another process. Both draw on one counter, which keeps their external ids apart.
    void commit(const store::Database& on, const std::string& title, const std::string& ref) {
        on.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, ref, raw, highlighted) "
            "VALUES ('gitlab', ?, 'commit', '2025-03-07 10:00:00', ?, ?, '{}', 0)",
            {"e" + std::to_string(++count), title, ref});
    }

    mirelda::testing::TempConfigDir config;
    store::Database db;
    StandupSourcesCache cache;
    int count = 0;
};

// A missing key gives no value instead of throwing, so a failed check reports the difference and
// the remaining cases still run.
std::optional<std::string> titleOf(const StandupSources& sources, const std::string& key) {
    auto it = sources.titles.find(key);
    return it == sources.titles.end() ? std::nullopt : it->second;
}

}  // namespace

TEST_F(StandupSourcesCacheTest, KeepsTheSourcesWhileNothingIsWritten) {
    auto first = cache.get(db);
    db.select("SELECT count(*) FROM events");  // reading changes nothing
    auto second = cache.get(db);
    // The same address means that nothing was read again; equal contents alone would not show it.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(titleOf(*second, "ABC-1"), "Export CSV");
    // The scope is written "export" in the commit title and is kept with a capital.
    EXPECT_EQ(second->scopes.scopes, std::vector<std::string>{"Export"});
}

TEST_F(StandupSourcesCacheTest, AnyWriteIsSeenAtTheNextDrawing) {
    struct Case {
        const char* what;
        std::function<void(StandupSourcesCacheTest&)> write;
        std::function<void(const StandupSources&)> check;
    };
    // The cases share one database and one cache and build on each other: the deletion at the end
    // removes the ABC-2 commit that the second case adds, so their order matters.
    const Case cases[] = {
        {"a ticket title refreshed by this program",
         [](auto& t) {
             t.db.execute("UPDATE tickets SET summary = 'Export des factures' WHERE key = 'ABC-1'");
         },
         [](const auto& s) { EXPECT_EQ(titleOf(s, "ABC-1"), "Export des factures"); }},
        {"a scoped commit collected by this program",
         [](auto& t) { t.commit(t.db, "fix(billing): round the totals", "ABC-2"); },
         [](const auto& s) { EXPECT_EQ(s.scopes.byRef.at("ABC-2"), "Billing"); }},
        {"a ticket stored by another process (another connection to the file)",
         [](auto&) {
             // The second connection is closed when this function returns, before the cache is
             // asked again.
             auto other = store::openDatabase();
             other.execute(
                 "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-3', 'Import', "
                 "'2025-03-08 00:00:00')");
         },
         [](const auto& s) { EXPECT_EQ(titleOf(s, "ABC-3"), "Import"); }},
        {"a scoped commit collected by another process",
         [](auto& t) { t.commit(store::openDatabase(), "feat(search): index titles", "ABC-4"); },
         [](const auto& s) { EXPECT_EQ(s.scopes.byRef.at("ABC-4"), "Search"); }},
        {"an event deleted by this program (a manual entry removed)",
         [](auto& t) { t.db.execute("DELETE FROM events WHERE ref = 'ABC-2'"); },
         [](const auto& s) { EXPECT_FALSE(s.scopes.byRef.contains("ABC-2")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This copy is held across the write. Had it been freed, the new one could take the same
        // address and the comparison below would prove nothing.
        auto before = cache.get(db);
        c.write(*this);
        auto after = cache.get(db);
        EXPECT_NE(before.get(), after.get());
        c.check(*after);
        // One write must cause one new read, not turn the cache off for the drawings that follow.
        EXPECT_EQ(after.get(), cache.get(db).get()) << "kept again once read";
    }
}

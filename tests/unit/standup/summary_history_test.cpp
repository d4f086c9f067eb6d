/*
 * Checks that the reduced rows from loadSummaryHistory lead buildScopeIndex to the same index as
 * feeding it each code event that has a key. The fixture opens a migrated database in a temporary
 * config folder; tests fill it through insert and take everyRow as the slow reference. One test
 * spells out the expected rows, one repeats the comparison on 2000 generated events, and the last
 * reads SQLite's query plan to hold the query to its covering index.
 */
#include <gtest/gtest.h>

#include <random>

#include "standup/daily_summary.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
using namespace mirelda::standup;

namespace {

struct Stored {
    std::string source;
    std::string occurredAt;
    std::optional<std::string> ref;
    std::string title;
};

class SummaryHistoryTest : public ::testing::Test {
  protected:
    SummaryHistoryTest() : db(store::openDatabase()) { store::runMigrations(db); }

    // The running number keeps each external_id new, because events refuses a second row with the
    // same source, external_id and type. Row ids rise in insertion order, which settles ties in
    // time.
    void insert(const Stored& e) {
        db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, ref) VALUES (?, ?, ?, ?, ?, "
            "?)",
            {e.source, "e" + std::to_string(++count), "commit", e.occurredAt, e.title,
             store::textOrNull(e.ref)});
    }

    // What the scopes are learnt from when every code event with a key is read, in time order.
    std::vector<SummaryHistoryRow> everyRow() const {
        std::vector<SummaryHistoryRow> rows;
        // An empty key is not NULL and passes this filter, so the comparison also demands that
        // buildScopeIndex gives the same result with such a row as without it.
        for (const auto& row : db.select("SELECT ref, title FROM events WHERE source IN ('gitlab', 'github') "
                                         "AND ref IS NOT NULL ORDER BY occurred_at, id")) {
            rows.push_back({store::textOf(row.at(0)).value_or(""), store::textOf(row.at(1)).value_or("")});
        }
        return rows;
    }

    void expectSameIndexAsEveryRow(const store::TicketTitleMap& titles) const {
        auto expected = buildScopeIndex(everyRow(), titles);
        auto actual = buildScopeIndex(loadSummaryHistory(db), titles);
        EXPECT_EQ(actual.refOrder, expected.refOrder);
        EXPECT_EQ(actual.byRef, expected.byRef);
        EXPECT_EQ(actual.scopes, expected.scopes);
        EXPECT_EQ(actual.byPrefix, expected.byPrefix);
    }

    // Must stay declared before db: members are built in this order, and openDatabase() needs the
    // temporary folder in place. On the way out db goes first, then its folder.
    mirelda::testing::TempConfigDir config;
    store::Database db;
    int count = 0;
};

}  // namespace

// ABC-1 shows the rule: its title of 2 January has no scope, so its place is set by 4 January,
// after ABC-2 of 3 January, while its text comes from 5 January, the latest with a scope. ABC-4
// has nothing but a look-alike and is missing from the result. ABC-7 precedes ABC-6 through its
// lower first id, yet carries the title of its later one.
TEST_F(SummaryHistoryTest, KeepsPerKeyTheLatestScopeWhereTheKeyFirstHadOne) {
    const Stored rows[] = {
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
    // The fixed seed repeats the same draws on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(11);
    const char* titles[] = {
        "feat(api): add routes",    "fix(ui): button",         "chore: bump",
        "Fix (again): crash",       "KEY work on it",          "refactor(l'app)!: move",
        "feat( ): empty scope",     "feat(db) : space",        "  docs(readme): words",
        "!12 feat(api): a request", "build(ci)(x): two parts", "feat(Export-Csv): things"};
    const char* sources[] = {"gitlab", "github", "jira", "teams"};
    std::uniform_int_distribution<int> title(0, std::size(titles) - 1);
    std::uniform_int_distribution<int> source(0, std::size(sources) - 1);
    std::uniform_int_distribution<int> key(0, 40);
    std::uniform_int_distribution<int> minute(0, 300);  // many rows share an instant
    for (int i = 0; i < 2000; ++i) {
        int k = key(random);
        int m = minute(random);
        // Minutes up to 300 give hours 0 to 5, so one leading zero is enough: 65 becomes 01:05:00.
        std::string at = "2025-02-01 0" + std::to_string(m / 60) + ":" + (m % 60 < 10 ? "0" : "") +
                         std::to_string(m % 60) + ":00";
        insert({sources[source(random)], at,
                k == 0 ? std::optional<std::string>() : "KEY-" + std::to_string(k), titles[title(random)]});
    }
    store::TicketTitleMap ticketTitles;
    // Keys 1, 4, 7 up to 40 get a ticket title and the others none; k % 4 makes several of them
    // share one text.
    for (int k = 1; k <= 40; k += 3) {
        ticketTitles["KEY-" + std::to_string(k)] = "Add the export " + std::to_string(k % 4) + " of things";
    }
    expectSameIndexAsEveryRow(ticketTitles);
}

TEST_F(SummaryHistoryTest, ReadsOnlyTheHistoryIndex) {
    std::string plan;
    for (const auto& row : db.select("EXPLAIN QUERY PLAN " + summaryHistoryQuery())) {
        plan += store::textOf(row["detail"]).value_or("") + "\n";
    }
    EXPECT_NE(plan.find("USING COVERING INDEX events_summary_history_index"), std::string::npos) << plan;
    // Every access to events goes through that index: no scan of the table, no other index.
    for (std::size_t at = plan.find("events"); at != std::string::npos; at = plan.find("events", at + 1)) {
        auto lineEnd = plan.find('\n', at);
        auto line = plan.substr(at, lineEnd - at);
        // The index name itself begins with "events", so the search hits it too; that hit is not
        // an access to the table.
        if (line.starts_with("events_summary_history_index")) {
            continue;
        }
        EXPECT_NE(line.find("USING COVERING INDEX events_summary_history_index"), std::string::npos) << plan;
    }
}

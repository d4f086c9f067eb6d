/*
 * Checks that StandupSourcesCache hands out the same titles and scopes until the database changes,
 * and fresh ones after that. The fixture opens a migrated database with one scoped commit and one
 * ticket; tests then write to it, through its own connection or a second one, and call get()
 * again. Whether a copy was kept is judged by comparing pointers, its content by looking up keys.
 */
#include <gtest/gtest.h>

#include <functional>

#include "standup/standup_sources.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
using namespace mirelda::standup;

namespace {

// The window keeps the stand-up's titles and scopes between drawings: a kept copy must never outlive
// a write, whoever makes it.
class StandupSourcesCacheTest : public ::testing::Test {
  public:
    StandupSourcesCacheTest() : db(store::openDatabase()) {
        store::runMigrations(db);
        commit(db, "feat(export): add the CSV writer", "ABC-1");
        db.execute(
            "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV', "
            "'2025-03-07 00:00:00')");
    }

    // Takes the connection as a parameter so that a test can write through another one. The
    // counter belongs to the fixture, so external ids stay distinct whichever connection is used.
    void commit(const store::Database& on, const std::string& title, const std::string& ref) {
        on.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, ref, raw, highlighted) "
            "VALUES ('gitlab', ?, 'commit', '2025-03-07 10:00:00', ?, ?, '{}', 0)",
            {"e" + std::to_string(++count), title, ref});
    }

    // Must stay above db: members are built in declaration order, so the temporary directory is in
    // place before openDatabase() runs, and it is destroyed after the connection.
    mirelda::testing::TempConfigDir config;
    store::Database db;
    StandupSourcesCache cache;
    int count = 0;
};

std::optional<std::string> titleOf(const StandupSources& sources, const std::string& key) {
    auto it = sources.titles.find(key);
    // An unknown key and a key stored without a title both come back as nullopt.
    return it == sources.titles.end() ? std::nullopt : it->second;
}

}  // namespace

TEST_F(StandupSourcesCacheTest, KeepsTheSourcesWhileNothingIsWritten) {
    auto first = cache.get(db);
    db.select("SELECT count(*) FROM events");  // reading changes nothing
    auto second = cache.get(db);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(titleOf(*second, "ABC-1"), "Export CSV");
    EXPECT_EQ(second->scopes.scopes, std::vector<std::string>{"Export"});
}

TEST_F(StandupSourcesCacheTest, AnyWriteIsSeenAtTheNextDrawing) {
    struct Case {
        const char* what;
        std::function<void(StandupSourcesCacheTest&)> write;
        std::function<void(const StandupSources&)> check;
    };
    // The cases share one database and run in order: the last one deletes the ABC-2 commit that
    // the second one added.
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
        // Holding this copy keeps its address in use, so the new one cannot land there and look
        // unchanged.
        auto before = cache.get(db);
        c.write(*this);
        auto after = cache.get(db);
        EXPECT_NE(before.get(), after.get());
        c.check(*after);
        // A cache that reloaded on each call would pass the checks above; this one catches it.
        EXPECT_EQ(after.get(), cache.get(db).get()) << "kept again once read";
    }
}

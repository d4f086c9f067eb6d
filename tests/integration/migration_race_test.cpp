#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <string>

#include "store/database.h"
#include "store/migrations.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

constexpr std::string_view searchIndexMigration = "2026_12_16_000003_create_search_index";
// Enough events that filling the search index outlasts the second process's first second of waiting.
constexpr int eventsBeforeTheIndex = 400'000;
constexpr std::string_view waitNotice = "Another Mirelda is updating the database";

std::int64_t number(const store::Database& db, const std::string& sql) {
    return std::get<std::int64_t>(db.select(sql)[0]["n"]);
}

// A database as a version before the search index left it: the events, no index.
void prepareDatabaseWithoutIndex(const std::filesystem::path& path) {
    auto db = store::openDatabase(path.string());
    store::runMigrations(db);
    for (const char* drop : {"DROP TRIGGER events_search_insert", "DROP TRIGGER events_search_update",
                             "DROP TRIGGER events_search_delete", "DROP TRIGGER tickets_search_insert",
                             "DROP TRIGGER tickets_search_update", "DROP TRIGGER tickets_search_delete",
                             "DROP TABLE events_search"}) {
        db.execute(drop);
    }
    db.execute("DELETE FROM schema_migrations WHERE name = ?", {std::string(searchIndexMigration)});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) "
        "SELECT 'gitlab', 'c' || i, 'commit', datetime(1700000000 + i * 60, 'unixepoch'), "
        "'Refactor the parser step ' || i, 'QWTR-' || (i % 500) FROM n",
        {std::int64_t{eventsBeforeTheIndex}});
    db.close();
}

// True while another connection holds the database's write lock.
bool writeLockHeld(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    int rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return rc == SQLITE_BUSY;
}

}  // namespace

// Two commands start on a database that still needs its search index; the first is killed while it
// fills it. The second waits for it, says so, then builds the whole index and records it once.
TEST(MigrationRace, ASecondProcessWaitsAndAKillDuringTheFillLeavesNoHalfIndex) {
    support::TempDir config;
    const auto path = config.path() / "mirelda.db";
    prepareDatabaseWithoutIndex(path);
    const std::vector<std::string> search = {
        "--config-dir", config.path().string(), "search", "parser", "--limit", "1"};

    support::RunningProcess first(MIRELDA_BINARY, search);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!writeLockHeld(path)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first process never began migrating";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    support::RunningProcess second(MIRELDA_BINARY, search);
    while (second.errorsSoFar().find(waitNotice) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second process never said it waits";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    first.signal(SIGKILL);
    auto killed = first.wait();
    ASSERT_EQ(killed.signal, SIGKILL) << "the first process ended before it was killed: add events";

    auto completed = second.wait();
    EXPECT_EQ(completed.exitCode, 0) << completed.err;
    EXPECT_NE(completed.out.find("Refactor the parser step"), std::string::npos) << completed.out;

    auto db = store::openDatabase(path.string(), store::OpenMode::mustExist);
    EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM schema_migrations WHERE name = '" +
                             std::string(searchIndexMigration) + "'"),
              1);
    EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM events_search"), eventsBeforeTheIndex);
    EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM events_search WHERE events_search MATCH 'parser'"),
              eventsBeforeTheIndex);
}

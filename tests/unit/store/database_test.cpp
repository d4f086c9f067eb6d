/*
 * Exercises the SQLite layer on real files in temporary folders: where a database is opened, how
 * values, errors, threads and transactions behave, and what the migrations leave behind. A
 * TempConfigDir redirects the default database, so a test that calls openDatabase() without a path
 * must create one first and keep it alive. The migration tests run runMigrations on a new file,
 * then on one whose records or index were taken away, and compare the names it returns with the
 * schema found in sqlite_master.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::testing::TempConfigDir;
using mirelda::testing::TempDir;

TEST(Database, OpensRelativeNamesInTheConfigDirectoryAndCreatesIt) {
    TempConfigDir config;
    // The folder is removed so that openDatabase has to create it again, not just the file in it.
    std::filesystem::remove_all(config.path());
    auto db = openDatabase();
    EXPECT_EQ(db.path(), config.path() / "mirelda.db");
    EXPECT_TRUE(std::filesystem::exists(config.path() / "mirelda.db"));
    EXPECT_EQ(databaseFilePath(), config.path() / "mirelda.db");
}

TEST(Database, MissingFileWithoutCreateFailsAndCreatesNothing) {
    TempDir dir;
    auto path = dir / "nothing.sqlite";
    try {
        openDatabase(path.string(), OpenMode::mustExist);
        // Reached when the open succeeds. FAIL records the failure and leaves the test, so the
        // file check below runs after the expected exception.
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos);
    }
    // SQLite can create a missing file on open, so the error alone would not prove that the path
    // was left untouched.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// SQLite by itself accepts such a file at open and notices the wrong header on the first read. The
// exception is expected from openDatabase, so it has to touch the content before it returns.
TEST(Database, NotADatabaseFailsAtOpen) {
    TempDir dir;
    auto path = dir / "notes.txt";
    std::ofstream(path) << "these are not the tables you are looking for, not at all, really not";
    EXPECT_THROW(openDatabase(path.string(), OpenMode::mustExist), std::runtime_error);
}

TEST(Database, ValuesComeBackByStorageClass) {
    TempConfigDir config;
    auto db = openDatabase();
    // A DATETIME column has numeric affinity in SQLite, but a text that is no number is stored as
    // text. That is why d comes back as a string and not as a number.
    db.execute("CREATE TABLE t (d DATETIME, n INTEGER, r REAL, b BLOB, x TEXT)");
    auto result =
        db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                   {std::string("2025-03-04 10:00:00"), std::int64_t{42}, 1.5, Blob{1, 2, 3}, Value{}});
    EXPECT_EQ(result.rowsAffected, 1);
    EXPECT_EQ(result.lastInsertId, 1);
    auto rows = db.select("SELECT d, n, r, b, x FROM t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rows[0]["d"]), "2025-03-04 10:00:00");
    EXPECT_EQ(std::get<std::int64_t>(rows[0]["n"]), 42);
    EXPECT_EQ(std::get<double>(rows[0]["r"]), 1.5);
    EXPECT_EQ(std::get<Blob>(rows[0]["b"]), (Blob{1, 2, 3}));
    EXPECT_TRUE(isNull(rows[0]["x"]));
    EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"d", "n", "r", "b", "x"}));
}

TEST(Database, FailedStatementChangesNothingAndReportsSqlite) {
    TempConfigDir config;
    auto db = openDatabase();
    db.execute("CREATE TABLE t (k TEXT PRIMARY KEY)");
    db.execute("INSERT INTO t VALUES (?)", {std::string("a")});
    // The first value alone would be accepted; the second repeats the key "a". One row afterwards
    // shows that "b" was undone along with the failed statement.
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (?), (?)", {std::string("b"), std::string("a")}),
                 std::runtime_error);
    EXPECT_EQ(db.select("SELECT k FROM t").size(), 1u);
    try {
        db.select("SELECT nope FROM t");
        FAIL();
    } catch (const std::runtime_error& e) {
        // The whole text is compared, so a prefix or suffix added to SQLite's own message for this
        // kind of error breaks the test.
        EXPECT_STREQ(e.what(), "no such column: nope");
    }
    // SQLite would treat the missing parameter as NULL, and a TEXT primary key accepts NULL. The
    // error therefore has to come from comparing the number of values with the number of
    // placeholders.
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (?)"), std::runtime_error);
}

TEST(Database, ClosingASecondDatabaseLeavesTheFirstUsable) {
    TempConfigDir config;
    auto main = openDatabase();
    main.execute("CREATE TABLE t (x)");
    TempDir dir;
    auto other = openDatabase((dir / "other.sqlite").string());
    other.execute("CREATE TABLE u (y)");
    other.close();
    // A closed database must answer with an exception, while main, opened on another file, goes on
    // working.
    EXPECT_THROW(other.select("SELECT * FROM u"), std::runtime_error);
    main.execute("INSERT INTO t VALUES (1)");
    EXPECT_EQ(main.select("SELECT x FROM t").size(), 1u);
}

TEST(Database, ThreadsWriteSideBySide) {
    TempConfigDir config;
    auto db = openDatabase();
    db.execute("CREATE TABLE t (x INTEGER)");
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread works on its own copy of the Database object, and the copies write to the
        // same file. An exception that left the lambda would end the process, so a write refused
        // because another thread holds the lock cannot pass unnoticed.
        threads.emplace_back([db, t] {
            for (int i = 0; i < 50; ++i) {
                db.execute("INSERT INTO t VALUES (?)", {std::int64_t{t * 100 + i}});
            }
        });
    }
    // Destroying a std::jthread joins it, so the writers have finished before the rows are
    // counted: 4 threads of 50 make 200.
    threads.clear();
    EXPECT_EQ(std::get<std::int64_t>(db.select("SELECT count(*) AS n FROM t")[0]["n"]), 200);
}

TEST(Migrations, FirstStartCreatesEverythingSecondAppliesNothing) {
    TempConfigDir config;
    auto db = openDatabase();
    // The names come back in the order they were applied. A new migration has to be added here, to
    // the schema list below and to the count of 6 in the next test.
    EXPECT_EQ(runMigrations(db),
              (std::vector<std::string>{
                  "2026_10_23_000001_create_tables", "2026_12_16_000002_index_summary_history",
                  "2026_12_16_000003_create_search_index", "2027_01_02_000005_create_day_coverage",
                  "2027_01_02_000006_create_time_corrections", "2027_01_02_000007_create_standup_copies"}));
    EXPECT_TRUE(runMigrations(db).empty());
    // In LIKE an underscore stands for exactly one character, so 'events_search_%' drops the names
    // that go on after events_search but keeps events_search itself in the list.
    auto names = db.select(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'index', 'trigger') AND name NOT LIKE "
        "'sqlite_%' "
        "AND name NOT LIKE 'events_search_%' ORDER BY name");
    std::vector<std::string> found;
    for (auto& r : names) {
        found.push_back(*textOf(r["name"]));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"day_coverage",
                                               "day_coverage_day_index",
                                               "events",
                                               "events_highlighted_index",
                                               "events_occurred_at_index",
                                               "events_ref_index",
                                               "events_search",
                                               "events_source_occurred_at_index",
                                               "events_summary_history_index",
                                               "schema_migrations",
                                               "search_index_fill",
                                               "settings",
                                               "standup_copies",
                                               "standup_copies_copied_at_index",
                                               "standup_open_work",
                                               "sync_states",
                                               "tickets",
                                               "tickets_search_delete",
                                               "tickets_search_insert",
                                               "tickets_search_update",
                                               "time_corrections",
                                               "work_items",
                                               "work_items_source_kind_index"}));
    auto ranAt = textOf(db.select("SELECT ran_at FROM schema_migrations ORDER BY name")[0]["ran_at"]);
    ASSERT_TRUE(ranAt);
    // Nineteen characters is the length of a time such as 2025-01-01 00:00:00; the content itself
    // is not checked.
    EXPECT_EQ(ranAt->size(), 19u);
}

TEST(Migrations, TablesWithoutARecordAreRecordedWithoutError) {
    TempConfigDir config;
    auto db = openDatabase();
    runMigrations(db);
    // The tables stay and just the records go, so each migration runs again over what it created
    // before. It has to cope with that and still be reported and recorded.
    db.execute("DELETE FROM schema_migrations");
    EXPECT_EQ(runMigrations(db).size(), 6u);
    EXPECT_EQ(db.select("SELECT name FROM schema_migrations").size(), migrations().size());
}

TEST(Migrations, ADatabaseOfTheFirstReleaseGetsOnlyTheHistoryIndex) {
    TempConfigDir config;
    auto db = openDatabase();
    runMigrations(db);
    // Index and record go together: with the record still there the migration would be skipped,
    // and the index would stay missing.
    db.execute("DROP INDEX events_summary_history_index");
    db.execute("DELETE FROM schema_migrations WHERE name = '2026_12_16_000002_index_summary_history'");
    db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) "
        "VALUES ('gitlab', '1', 'push', '2025-01-01 00:00:00', 'feat(api): x', 'ABC-1')");
    // The later migrations are still recorded, so what to run must be decided by each missing
    // name, not by the newest name on record.
    EXPECT_EQ(runMigrations(db), (std::vector<std::string>{"2026_12_16_000002_index_summary_history"}));
    EXPECT_EQ(db.select("SELECT name FROM sqlite_master WHERE name = 'events_summary_history_index'").size(),
              1u);
    // The event was stored before the index existed and must survive its creation.
    EXPECT_EQ(db.select("SELECT id FROM events").size(), 1u);
}

TEST(Migrations, EventRulesHold) {
    TempConfigDir config;
    auto db = openDatabase();
    runMigrations(db);
    const char* insert =
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES (?, ?, ?, ?, ?)";
    // The rows differ in type alone. A commit and a push may share source and external_id, but a
    // second push with the same pair is refused.
    auto row = [](const char* type) {
        return Params{std::string("github"), std::string("1"), std::string(type),
                      std::string("2025-01-01 00:00:00"), std::string("t")};
    };
    db.execute(insert, row("commit"));
    db.execute(insert, row("push"));
    EXPECT_THROW(db.execute(insert, row("push")), std::runtime_error);
    EXPECT_EQ(
        std::get<std::int64_t>(db.select("SELECT highlighted FROM events WHERE id = 1")[0]["highlighted"]),
        0);
}

TEST(Database, ATransactionStandsWholeOrNotAtAll) {
    TempConfigDir config;
    auto db = openDatabase();
    db.execute("CREATE TABLE t (n INTEGER)");
    // The second statement fails on a missing table. The error must leave inTransaction, and the
    // row inserted before it must be gone.
    EXPECT_THROW(db.inTransaction([](const Transaction& tx) {
        tx.execute("INSERT INTO t VALUES (1)");
        tx.execute("INSERT INTO missing VALUES (2)");
    }),
                 DatabaseError);
    EXPECT_TRUE(db.select("SELECT n FROM t").empty());

    db.inTransaction([](const Transaction& tx) {
        tx.execute("INSERT INTO t VALUES (1)");
        // A select through tx sees the transaction's own row before the commit.
        EXPECT_EQ(tx.select("SELECT COUNT(*) AS c FROM t")[0]["c"], Value{std::int64_t{1}});
        tx.execute("INSERT INTO t VALUES (2)");
    });
    EXPECT_EQ(db.select("SELECT n FROM t").size(), 2U);
    // The connection went back to the pool outside any transaction.
    db.execute("INSERT INTO t VALUES (3)");
    EXPECT_EQ(openDatabase().select("SELECT n FROM t").size(), 3U);
}

TEST(Database, CacheAndDataFollowTheUsersFoldersUnlessAConfigFolderIsGiven) {
    TempDir home;
    // Environment variables belong to the whole process, so the old values are put back in the
    // destructor, which also runs if the test leaves early. It is declared after home and so
    // restores them before that folder is removed.
    struct RestoreEnvironment {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        RestoreEnvironment() {
            for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
                const char* value = std::getenv(name);
                // The value is copied because the pointer from getenv may not survive a later
                // setenv. An unset variable is kept as nullopt, so that it is unset again and not
                // left as an empty string.
                saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            }
        }
        ~RestoreEnvironment() {
            for (const auto& [name, value] : saved) {
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
            }
        }
    } restore;
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // No TempConfigDir is alive here, so the user's folders apply, each with the application's own
    // subfolder. Inside the block below the config folder wins and is used without a subfolder.
    EXPECT_EQ(cacheDirectory(), home / "cache" / "com.mirelda.desktop");
    EXPECT_EQ(dataDirectory(), home / "data" / "com.mirelda.desktop");
    {
        TempConfigDir config;
        EXPECT_EQ(cacheDirectory(), config.path());
        EXPECT_EQ(dataDirectory(), config.path());
    }
}

TEST(Database, FailuresSayWhichFileAndWhatToDo) {
    TempDir dir;
    const auto damaged = dir / "damaged.db";
    {
        auto db = openDatabase(damaged.string());
        db.execute("CREATE TABLE t (x TEXT)");
        // 200 rows of 500 characters fill about 100 kB, far more than the part overwritten below.
        // The block ends the life of db before the file is changed by hand.
        for (int i = 0; i < 200; ++i) {
            db.execute("INSERT INTO t VALUES (?)", {std::string(500, 'x')});
        }
    }
    {
        // Pages past the header overwritten: the file still opens, and reading it finds the damage.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Opening with in and out together keeps the existing content, where out alone would empty
        // the file. With pages of 4096 bytes, writing starts in the second page and leaves the
        // header in the first intact.
        file.seekp(4096 + 100);
        file << std::string(8192, '\x7f');
    }
    try {
        // The condition needs x from each row, so the query has to read the overwritten pages.
        openDatabase(damaged.string()).select("SELECT count(*) FROM t WHERE x LIKE '%y%'");
        FAIL() << "read a damaged file";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("The database " + damaged.string() + " is damaged ("),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("Restore it from a backup"), std::string::npos) << e.what();
    }

    // The temporary stream closes at the end of this statement, so a plain file stands where the
    // next path expects a folder.
    std::ofstream(dir / "not-a-folder") << "x";
    try {
        openDatabase((dir / "not-a-folder" / "mirelda.db").string());
        FAIL() << "opened under a file";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("not-a-folder is a file, not a folder"), std::string::npos)
            << e.what();
    }
}

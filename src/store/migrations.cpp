#include "store/migrations.h"

#include <set>
#include <string>
#include <string_view>

#include "base/identity.h"
#include "store/search_index.h"

namespace mirelda::store {
namespace {

constexpr std::string_view rebuildSearchIndex = "2027_01_02_000004_rebuild_search_index";

}  // namespace

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list = {
        {"2026_10_23_000001_create_tables",
         {
             "CREATE TABLE IF NOT EXISTS events ("
             "id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "source TEXT NOT NULL, "
             "external_id TEXT NOT NULL, "
             "type TEXT NOT NULL, "
             "occurred_at TEXT NOT NULL, "
             "ended_at TEXT NULL, "
             "title TEXT NOT NULL, "
             "project TEXT NULL, "
             "ref TEXT NULL, "
             "url TEXT NULL, "
             "detail TEXT NULL, "
             "raw TEXT NULL, "
             "highlighted INTEGER NOT NULL DEFAULT 0, "
             "created_at TEXT NULL, "
             "updated_at TEXT NULL, "
             "UNIQUE (source, external_id, type))",
             "CREATE INDEX IF NOT EXISTS events_occurred_at_index ON events (occurred_at)",
             "CREATE INDEX IF NOT EXISTS events_source_occurred_at_index ON events (source, occurred_at)",
             "CREATE INDEX IF NOT EXISTS events_ref_index ON events (ref)",
             "CREATE INDEX IF NOT EXISTS events_highlighted_index ON events (highlighted)",
             "CREATE TABLE IF NOT EXISTS sync_states ("
             "source TEXT PRIMARY KEY, "
             "synced_until TEXT NOT NULL, "
             "last_run_at TEXT NOT NULL, "
             "last_error TEXT NULL)",
             "CREATE TABLE IF NOT EXISTS tickets ("
             "key TEXT PRIMARY KEY, "
             "summary TEXT NULL, "
             "fetched_at TEXT NOT NULL)",
             "CREATE TABLE IF NOT EXISTS work_items ("
             "id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "source TEXT NOT NULL, "
             "kind TEXT NOT NULL, "
             "key TEXT NOT NULL, "
             "ref TEXT NULL, "
             "title TEXT NOT NULL, "
             "status TEXT NULL, "
             "url TEXT NULL, "
             "since TEXT NULL, "
             "details TEXT NULL, "
             "fetched_at TEXT NOT NULL)",
             "CREATE INDEX IF NOT EXISTS work_items_source_kind_index ON work_items (source, kind)",
             "CREATE TABLE IF NOT EXISTS settings ("
             "key TEXT PRIMARY KEY, "
             "value TEXT NULL)",
         }},
        // The stand-up learns each ticket's topic from the scopes ("feat(api): …") of the code events
        // that name it, at every drawing of the day page. This index holds only the code events whose
        // title may carry a scope, by ticket key and time, with the title, so that reading the first
        // and the latest of each key costs a few seeks. SQLite still checks the source named in the
        // WHERE, so the index carries it too and the table is never visited. Its WHERE must stay word
        // for word the one of the reading query (store/scoped_titles.cpp).
        {"2026_12_16_000002_index_summary_history",
         {
             "CREATE INDEX IF NOT EXISTS events_summary_history_index ON events (ref, occurred_at, id, "
             "title, source) "
             "WHERE source IN ('gitlab', 'github') AND ref IS NOT NULL AND title GLOB '*(?*)*:*'",
         }},
        // The index as it first came held its own copy of every text and was filled here, before the
        // first page. A database that never had it now gets the current index (cheap to set up: the
        // newest events at once, the rest in the background), which the next migration would only set
        // up again: it is recorded as done too.
        {"2026_12_16_000003_create_search_index",
         [] {
             auto statements = createSearchIndexStatements();
             statements.push_back("INSERT OR IGNORE INTO schema_migrations (name, ran_at) VALUES ('" +
                                  std::string(rebuildSearchIndex) + "', datetime('now'))");
             return statements;
         }()},
        // Sets aside the index of the earlier form (or an empty one left by two processes that raced
        // before migrations ran in a transaction) and sets up the current one, filled after start.
        {std::string(rebuildSearchIndex), replaceSearchIndexStatements()},
        // How far the latest collection of each day got for each source, and the latest attempt,
        // which the footer marks while it failed. Days are "yyyy-MM-dd" in the zone they were
        // collected in; a day without a row was never collected.
        {"2027_01_02_000005_create_day_coverage",
         {
             "CREATE TABLE IF NOT EXISTS day_coverage ("
             "source TEXT NOT NULL, "
             "day TEXT NOT NULL, "
             "state TEXT NOT NULL, "
             "gap TEXT NULL, "
             "detail TEXT NULL, "
             "collected_at TEXT NOT NULL, "
             "covered_until TEXT NOT NULL, "
             "day_end TEXT NOT NULL, "
             "attempted_at TEXT NOT NULL, "
             "attempt_error TEXT NULL, "
             "PRIMARY KEY (source, day))",
             "CREATE INDEX IF NOT EXISTS day_coverage_day_index ON day_coverage (day)",
         }},
        // The times the user enters for the lines of a day's time, apart from the events that
        // collections rewrite.
        {"2027_01_02_000006_create_time_corrections",
         {
             "CREATE TABLE IF NOT EXISTS time_corrections ("
             "day TEXT NOT NULL, "
             "ticket TEXT NOT NULL, "
             "minutes INTEGER NOT NULL, "
             "created_at TEXT NOT NULL, "
             "updated_at TEXT NOT NULL, "
             "PRIMARY KEY (day, ticket))",
         }},
        // Each copy of the stand-up, and the open work it showed, line by line: the next stand-up
        // starts after the last copy and tells its open work against that copy's.
        {"2027_01_02_000007_create_standup_copies",
         {
             "CREATE TABLE IF NOT EXISTS standup_copies ("
             "id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "copied_at TEXT NOT NULL, "
             "first_day TEXT NOT NULL, "
             "last_day TEXT NOT NULL, "
             "open_work_shown INTEGER NOT NULL DEFAULT 0)",
             "CREATE INDEX IF NOT EXISTS standup_copies_copied_at_index ON standup_copies (copied_at)",
             "CREATE TABLE IF NOT EXISTS standup_open_work ("
             "copy_id INTEGER NOT NULL REFERENCES standup_copies (id) ON DELETE CASCADE, "
             "position INTEGER NOT NULL, "
             "list TEXT NOT NULL, "
             "item TEXT NOT NULL, "
             "key TEXT NULL, "
             "subject TEXT NOT NULL, "
             "line TEXT NOT NULL, "
             "since TEXT NOT NULL, "
             "PRIMARY KEY (copy_id, position))",
         }},
    };
    return list;
}

namespace {

constexpr std::string_view createRecord =
    "CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY, ran_at TEXT NOT NULL)";

template <typename Connection>
std::set<std::string> appliedMigrations(const Connection& db) {
    std::set<std::string> applied;
    for (const auto& row : db.select("SELECT name FROM schema_migrations")) {
        if (auto name = textOf(row["name"])) {
            applied.insert(*name);
        }
    }
    return applied;
}

// The version that last migrated the database, in SQLite's user_version: what an older version names
// when it finds migrations it does not know.
constexpr std::int64_t versionNumber(std::int64_t major, std::int64_t minor, std::int64_t patch) {
    return major * 1'000'000 + minor * 1'000 + patch;
}
constexpr std::int64_t thisVersion =
    versionNumber(MIRELDA_VERSION_MAJOR, MIRELDA_VERSION_MINOR, MIRELDA_VERSION_PATCH);

std::string versionText(std::int64_t number) {
    return std::to_string(number / 1'000'000) + "." + std::to_string(number / 1'000 % 1'000) + "." +
           std::to_string(number % 1'000);
}

template <typename Connection>
void refuseNewerDatabase(const Connection& db, const std::set<std::string>& applied,
                         const std::string& path) {
    std::set<std::string> known;
    for (const auto& migration : migrations()) {
        known.insert(migration.name);
    }
    for (const auto& name : applied) {
        if (known.contains(name)) {
            continue;
        }
        auto written = integerOf(db.select("PRAGMA user_version")[0].at(0)).value_or(0);
        bool named = written > thisVersion;
        std::string newer = named ? "Mirelda " + versionText(written) : "a newer Mirelda";
        throw NewerDatabaseError("The database " + path + " was last changed by " + newer +
                                 ", and this is Mirelda " + std::string(base::productVersion) +
                                 ": this version reads it but does not write to it. Install " +
                                 (named ? newer + " or later" : std::string("the latest Mirelda")) +
                                 " to collect, add or change anything.");
    }
}

// Read without taking the write lock, so that an up-to-date database (every start but the first after
// an upgrade) never waits for a writer.
bool everyMigrationApplied(const Database& db) {
    if (db.select("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'")
            .empty()) {
        return false;
    }
    auto applied = appliedMigrations(db);
    refuseNewerDatabase(db, applied, db.path().string());
    for (const auto& migration : migrations()) {
        if (!applied.contains(migration.name)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> runMigrations(const Database& db, const std::function<void()>& waitingForAnother) {
    std::vector<std::string> ran;
    if (everyMigrationApplied(db)) {
        return ran;
    }
    WriterWait wait{.onWaiting = waitingForAnother ? waitingForAnother : [] {}};
    for (const auto& migration : migrations()) {
        db.inTransaction(
            [&](const Transaction& tx) {
                tx.execute(createRecord);
                auto applied = appliedMigrations(tx);
                refuseNewerDatabase(tx, applied, db.path().string());
                if (applied.contains(migration.name)) {
                    return;
                }
                for (const auto& statement : migration.statements) {
                    tx.execute(statement);
                }
                tx.execute("INSERT INTO schema_migrations (name, ran_at) VALUES (?, datetime('now'))",
                           {migration.name});
                if (integerOf(tx.select("PRAGMA user_version")[0].at(0)).value_or(0) < thisVersion) {
                    tx.execute("PRAGMA user_version = " + std::to_string(thisVersion));
                }
                ran.push_back(migration.name);
            },
            wait);
    }
    return ran;
}

}  // namespace mirelda::store

#include "store/migrations.h"

#include <set>

#include "base/identity.h"

namespace mirelda::store {
namespace {

// The search index holds one row per event. Its row id carries the event's time (seconds since 1970)
// above 31 bits and the event's id in them, so the index walks matches newest first by itself; ids
// stay below 2^31 for any database a person fills by hand and by collecting.
std::string indexKey(std::string_view event) {
    return "(coalesce(unixepoch(" + std::string(event) + ".occurred_at), 0) * 2147483648 + " +
           std::string(event) + ".id)";
}

std::string indexValues(std::string_view event) {
    std::string e(event);
    return indexKey(event) + ", " + e + ".title, " + e + ".detail, " + e + ".ref, " + e + ".project, " +
           "(SELECT summary FROM tickets WHERE key = " + e + ".ref)";
}

constexpr std::string_view indexColumns = "events_search (rowid, title, detail, ref, project, ticket_title)";

// Re-indexes the events of one ticket key after its cached title changed.
std::string reindexTicket(std::string_view key) {
    std::string k(key);
    return "DELETE FROM events_search WHERE rowid IN (SELECT " + indexKey("events") +
           " FROM events WHERE ref = " + k + "); INSERT INTO " + std::string(indexColumns) + " SELECT " +
           indexValues("events") + " FROM events WHERE ref = " + k + ";";
}

// Kept current by triggers, so every path that writes events or ticket titles (collection, manual
// entries, deletions, the title refresh, the legacy import) updates it without knowing about it.
std::vector<std::string> searchIndexStatements() {
    const std::string columns(indexColumns);
    return {
        "CREATE VIRTUAL TABLE IF NOT EXISTS events_search USING fts5(title, detail, ref, project, "
        "ticket_title, "
        // A prefix index of two letters: without it a two-letter word is looked up as the union of
        // every indexed word it starts (about a thousand in a long history). It costs about a fifth
        // more space; three-letter prefixes cost as much again and gain nothing measurable.
        "tokenize = 'unicode61 remove_diacritics 2', prefix = '2')",
        "CREATE TRIGGER IF NOT EXISTS events_search_insert AFTER INSERT ON events BEGIN INSERT INTO " +
            columns + " VALUES (" + indexValues("new") + "); END",
        // A collection rewrites every column of a known event; only a change of what the index holds
        // costs a re-indexing.
        "CREATE TRIGGER IF NOT EXISTS events_search_update AFTER UPDATE OF id, occurred_at, title, detail, "
        "ref, "
        "project ON events WHEN old.id IS NOT new.id OR old.occurred_at IS NOT new.occurred_at OR old.title "
        "IS "
        "NOT new.title OR old.detail IS NOT new.detail OR old.ref IS NOT new.ref OR old.project IS NOT "
        "new.project BEGIN DELETE FROM events_search WHERE rowid = " +
            indexKey("old") + "; INSERT INTO " + columns + " VALUES (" + indexValues("new") + "); END",
        "CREATE TRIGGER IF NOT EXISTS events_search_delete AFTER DELETE ON events BEGIN DELETE FROM "
        "events_search WHERE rowid = " +
            indexKey("old") + "; END",
        "CREATE TRIGGER IF NOT EXISTS tickets_search_insert AFTER INSERT ON tickets BEGIN " +
            reindexTicket("new.key") + " END",
        "CREATE TRIGGER IF NOT EXISTS tickets_search_update AFTER UPDATE ON tickets WHEN old.key IS NOT "
        "new.key "
        "OR old.summary IS NOT new.summary BEGIN " +
            reindexTicket("old.key") + " " + reindexTicket("new.key") + " END",
        "CREATE TRIGGER IF NOT EXISTS tickets_search_delete AFTER DELETE ON tickets BEGIN " +
            reindexTicket("old.key") + " END",
        // Filled from scratch: an index left by a run that stopped midway (before migrations ran in a
        // transaction) is not doubled.
        "DELETE FROM events_search",
        "INSERT INTO " + columns + " SELECT " + indexValues("events") + " FROM events",
    };
}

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
        // for word the one of the reading query (views/summary_history.cpp).
        {"2026_12_16_000002_index_summary_history",
         {
             "CREATE INDEX IF NOT EXISTS events_summary_history_index ON events (ref, occurred_at, id, "
             "title, source) "
             "WHERE source IN ('gitlab', 'github') AND ref IS NOT NULL AND title GLOB '*(?*)*:*'",
         }},
        {"2026_12_16_000003_create_search_index", searchIndexStatements()},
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

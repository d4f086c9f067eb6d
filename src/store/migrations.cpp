#include "store/migrations.h"

#include <set>

namespace mirelda::store {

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
    };
    return list;
}

std::vector<std::string> runMigrations(const Database& db) {
    db.execute("CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY, ran_at TEXT NOT NULL)");
    std::set<std::string> applied;
    for (const auto& row : db.select("SELECT name FROM schema_migrations")) {
        if (auto name = textOf(row["name"])) {
            applied.insert(*name);
        }
    }
    std::vector<std::string> ran;
    for (const auto& migration : migrations()) {
        if (applied.contains(migration.name)) {
            continue;
        }
        for (const auto& statement : migration.statements) {
            db.execute(statement);
        }
        db.execute("INSERT INTO schema_migrations (name, ran_at) VALUES (?, datetime('now'))",
                   {migration.name});
        ran.push_back(migration.name);
    }
    return ran;
}

}  // namespace mirelda::store

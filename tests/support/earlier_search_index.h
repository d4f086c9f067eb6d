#pragma once
// Databases as earlier versions left them, for the tests and benchmarks of the upgrade of the search
// index: before any index, and with the index of the first form (its own copy of every text, filled in
// its migration).

#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace mirelda::testing {

inline constexpr std::string_view firstSearchIndexMigration = "2026_12_16_000003_create_search_index";
inline constexpr std::string_view searchIndexRebuild = "2027_01_02_000004_rebuild_search_index";

// The statements of firstSearchIndexMigration as the first version with an index ran them.
inline std::vector<std::string> firstSearchIndexStatements() {
    auto key = [](std::string_view event) {
        return "(coalesce(unixepoch(" + std::string(event) + ".occurred_at), 0) * 2147483648 + " +
               std::string(event) + ".id)";
    };
    auto values = [&](std::string_view event) {
        std::string e(event);
        return key(event) + ", " + e + ".title, " + e + ".detail, " + e + ".ref, " + e + ".project, " +
               "(SELECT summary FROM tickets WHERE key = " + e + ".ref)";
    };
    const std::string columns = "events_search (rowid, title, detail, ref, project, ticket_title)";
    auto reindexTicket = [&](std::string_view k) {
        std::string keyText(k);
        return "DELETE FROM events_search WHERE rowid IN (SELECT " + key("events") +
               " FROM events WHERE ref = " + keyText + "); INSERT INTO " + columns + " SELECT " +
               values("events") + " FROM events WHERE ref = " + keyText + ";";
    };
    return {
        "CREATE VIRTUAL TABLE IF NOT EXISTS events_search USING fts5(title, detail, ref, project, "
        "ticket_title, tokenize = 'unicode61 remove_diacritics 2', prefix = '2')",
        "CREATE TRIGGER IF NOT EXISTS events_search_insert AFTER INSERT ON events BEGIN INSERT INTO " +
            columns + " VALUES (" + values("new") + "); END",
        "CREATE TRIGGER IF NOT EXISTS events_search_update AFTER UPDATE OF id, occurred_at, title, detail, "
        "ref, project ON events WHEN old.id IS NOT new.id OR old.occurred_at IS NOT new.occurred_at OR "
        "old.title IS NOT new.title OR old.detail IS NOT new.detail OR old.ref IS NOT new.ref OR old.project "
        "IS NOT new.project BEGIN DELETE FROM events_search WHERE rowid = " +
            key("old") + "; INSERT INTO " + columns + " VALUES (" + values("new") + "); END",
        "CREATE TRIGGER IF NOT EXISTS events_search_delete AFTER DELETE ON events BEGIN DELETE FROM "
        "events_search WHERE rowid = " +
            key("old") + "; END",
        "CREATE TRIGGER IF NOT EXISTS tickets_search_insert AFTER INSERT ON tickets BEGIN " +
            reindexTicket("new.key") + " END",
        "CREATE TRIGGER IF NOT EXISTS tickets_search_update AFTER UPDATE ON tickets WHEN old.key IS NOT "
        "new.key OR old.summary IS NOT new.summary BEGIN " +
            reindexTicket("old.key") + " " + reindexTicket("new.key") + " END",
        "CREATE TRIGGER IF NOT EXISTS tickets_search_delete AFTER DELETE ON tickets BEGIN " +
            reindexTicket("old.key") + " END",
        "DELETE FROM events_search",
        "INSERT INTO " + columns + " SELECT " + values("events") + " FROM events",
    };
}

// Takes a migrated database back to before the search index: no index, no triggers, no record of
// either search migration. The events and tickets stay.
template <typename Connection>  // store::Database or store::Transaction
void removeSearchIndex(const Connection& db) {
    for (const char* name : {"events_search_insert", "events_search_update", "events_search_delete",
                             "tickets_search_insert", "tickets_search_update", "tickets_search_delete"}) {
        db.execute("DROP TRIGGER IF EXISTS " + std::string(name));
    }
    for (const char* table : {"events_search", "events_search_retired", "search_index_fill"}) {
        db.execute("DROP TABLE IF EXISTS " + std::string(table));
    }
    db.execute("DELETE FROM schema_migrations WHERE name IN (?, ?)",
               {std::string(firstSearchIndexMigration), std::string(searchIndexRebuild)});
}

// Takes a migrated database back to the first form of the index, filled from its events, its
// migration recorded and the rebuild not. `filled` false leaves the index empty, as two processes
// racing in versions before migrations ran in a transaction sometimes did.
inline void restoreFirstSearchIndex(const store::Database& db, bool filled = true) {
    removeSearchIndex(db);
    for (const auto& statement : firstSearchIndexStatements()) {
        db.execute(statement);
    }
    if (!filled) {
        db.execute("DELETE FROM events_search");
    }
    db.execute("INSERT INTO schema_migrations (name, ran_at) VALUES (?, datetime('now'))",
               {std::string(firstSearchIndexMigration)});
}

}  // namespace mirelda::testing

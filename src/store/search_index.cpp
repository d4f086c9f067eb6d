#include "store/search_index.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/clock.h"
#include "base/waiting.h"

namespace mirelda::store {
namespace {

// See searchKeyIdBits. Times before 1970 (and unreadable ones) share the first bucket.
std::string keyOf(std::string_view event) {
    std::string e(event);
    return "(CASE WHEN " + e + ".id > " + std::to_string(searchKeyIdMask) + " THEN -" + e +
           ".id ELSE ((max(coalesce(unixepoch(" + e + ".occurred_at), 0), 0) >> " +
           std::to_string(searchBucketSecondsBits) + ") << " + std::to_string(searchKeyIdBits) + ") | " + e +
           ".id END)";
}

std::string textsOf(std::string_view event) {
    std::string e(event);
    return e + ".title, " + e + ".detail, " + e + ".ref, " + e + ".project";
}

std::string ticketTitleOf(std::string_view event) {
    return "(SELECT summary FROM tickets WHERE key = " + std::string(event) + ".ref)";
}

// What the index holds for an event: its key, then the columns in the table's order.
std::string rowOf(std::string_view event) {
    return keyOf(event) + ", " + textsOf(event) + ", " + ticketTitleOf(event);
}

constexpr std::string_view insertInto =
    "INSERT INTO events_search (rowid, title, detail, ref, project, ticket_title) ";
// The index keeps no text, so taking a row out names every word it holds: the values must be exactly
// those indexed, or the index is damaged. The triggers below keep that true: every event in the index
// holds its current values and its ticket's current title.
constexpr std::string_view deleteFrom =
    "INSERT INTO events_search (events_search, rowid, title, detail, ref, project, ticket_title) ";

// The fill walks the events from the highest id down. Events above `indexed_above` are in the index and
// kept current by the triggers; those at or below it are left to the fill, so a trigger neither
// indexes them nor takes them out (they were never put in). 0 once every event is in.
std::string inIndex(std::string_view event) {
    return std::string(event) + ".id > (SELECT indexed_above FROM search_index_fill)";
}

// The highest id the fill leaves after indexing `rows` more events: the id `rows` places below the
// first one still to do, or 0 when fewer are left.
std::string fillBoundary(std::size_t rows) {
    return "coalesce((SELECT id FROM events WHERE id <= (SELECT indexed_above FROM search_index_fill) "
           "ORDER BY id DESC LIMIT 1 OFFSET " +
           std::to_string(rows) + "), 0)";
}

std::vector<std::string> fillStatements(std::size_t rows) {
    return {
        // In ascending key order: FTS5 writes what it gathered each time a key comes lower than the one
        // before, which would make one segment per event.
        std::string(insertInto) + "SELECT " + rowOf("e") +
            " FROM events AS e WHERE e.id <= (SELECT indexed_above FROM search_index_fill) AND e.id > " +
            fillBoundary(rows) + " ORDER BY 1",
        "UPDATE search_index_fill SET indexed_above = " + fillBoundary(rows),
    };
}

// Re-indexes the indexed events of one ticket key after its cached title went from `before` to `after`.
std::string reindexTicket(std::string_view key, std::string_view before, std::string_view after,
                          std::string_view condition = "1") {
    std::string where = " FROM events WHERE events.ref = " + std::string(key) + " AND " + inIndex("events") +
                        " AND " + std::string(condition) + ";";
    return std::string(deleteFrom) + "SELECT 'delete', " + keyOf("events") + ", " + textsOf("events") + ", " +
           std::string(before) + where + " " + std::string(insertInto) + "SELECT " + keyOf("events") + ", " +
           textsOf("events") + ", " + std::string(after) + where;
}

constexpr std::array<std::string_view, 6> triggerNames = {
    "events_search_insert",  "events_search_update",  "events_search_delete",
    "tickets_search_insert", "tickets_search_update", "tickets_search_delete",
};

// How the index splits and folds words; the temporary table that checks found events splits them alike.
constexpr std::string_view searchTokenizer = "tokenize = 'unicode61 remove_diacritics 2'";

std::vector<std::string> setUpStatements() {
    std::vector<std::string> statements = {
        "DROP TABLE IF EXISTS events_search",
        "CREATE VIRTUAL TABLE events_search USING fts5(title, detail, ref, project, ticket_title, "
        // No copy of the text (content=''), no column sizes (nothing ranks by length). A prefix index of
        // two letters: without it a two-letter word is looked up as the union of every indexed word it
        // starts (about a thousand in a long history), which costs 45 ms on a million events.
        "content = '', columnsize = 0, " +
            std::string(searchTokenizer) + ", prefix = '2')",
        // Merging sixteen segments at a time instead of four writes the words fewer times over while
        // the fill adds a segment per chunk; searches stay as fast.
        "INSERT INTO events_search (events_search, rank) VALUES ('automerge', 16)",
        "INSERT INTO events_search (events_search, rank) VALUES ('crisismerge', 64)",
        "CREATE TABLE IF NOT EXISTS search_index_fill (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "indexed_above INTEGER NOT NULL, first_id INTEGER NOT NULL, last_id INTEGER NOT NULL)",
        // Everything left to the fill; first_id and last_id only measure its progress.
        "INSERT OR REPLACE INTO search_index_fill (id, indexed_above, first_id, last_id) VALUES (1, "
        "coalesce((SELECT max(id) FROM events), 0), coalesce((SELECT min(id) FROM events), 0), "
        "coalesce((SELECT max(id) FROM events), 0))",
        // Kept current by triggers, so every path that writes events or ticket titles (collection, manual
        // entries, deletions, the title refresh, the legacy import) updates it without knowing about it.
        "CREATE TRIGGER events_search_insert AFTER INSERT ON events WHEN " + inIndex("new") + " BEGIN " +
            std::string(insertInto) + "VALUES (" + rowOf("new") + "); END",
        // A collection rewrites every column of a known event; only a change of what the index holds
        // costs a re-indexing.
        "CREATE TRIGGER events_search_update AFTER UPDATE OF id, occurred_at, title, detail, ref, project ON "
        "events WHEN old.id IS NOT new.id OR old.occurred_at IS NOT new.occurred_at OR old.title IS NOT "
        "new.title OR old.detail IS NOT new.detail OR old.ref IS NOT new.ref OR old.project IS NOT "
        "new.project BEGIN " +
            std::string(deleteFrom) + "SELECT 'delete', " + rowOf("old") + " WHERE " + inIndex("old") + "; " +
            std::string(insertInto) + "SELECT " + rowOf("new") + " WHERE " + inIndex("new") + "; END",
        "CREATE TRIGGER events_search_delete AFTER DELETE ON events WHEN " + inIndex("old") + " BEGIN " +
            std::string(deleteFrom) + "VALUES ('delete', " + rowOf("old") + "); END",
        // An inserted key had no title, so its events were indexed without one. (A REPLACE on tickets
        // deletes first; SQLite runs the delete trigger then too, as recursive triggers are on in the
        // builds the program runs on, and the program itself never replaces.)
        "CREATE TRIGGER tickets_search_insert AFTER INSERT ON tickets BEGIN " +
            reindexTicket("new.key", "NULL", "new.summary") + " END",
        "CREATE TRIGGER tickets_search_update AFTER UPDATE ON tickets WHEN old.key IS NOT new.key OR "
        "old.summary IS NOT new.summary BEGIN " +
            reindexTicket("old.key", "old.summary", "(SELECT summary FROM tickets WHERE key = old.key)") +
            " " + reindexTicket("new.key", "NULL", "new.summary", "old.key IS NOT new.key") + " END",
        "CREATE TRIGGER tickets_search_delete AFTER DELETE ON tickets BEGIN " +
            reindexTicket("old.key", "old.summary", "NULL") + " END",
    };
    for (auto& statement : fillStatements(firstFillRows)) {
        statements.push_back(std::move(statement));
    }
    return statements;
}

std::vector<std::string> dropTriggers() {
    std::vector<std::string> statements;
    statements.reserve(std::size(triggerNames));
    for (auto name : triggerNames) {
        statements.push_back("DROP TRIGGER IF EXISTS " + std::string(name));
    }
    return statements;
}

constexpr std::string_view retiredIndex = "events_search_retired";
constexpr int stepAttempts = 5;
constexpr std::chrono::seconds retryPause{2};

template <typename Connection>
bool tableExists(const Connection& db, const std::string& name) {
    return !db.select("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {name}).empty();
}

template <typename Connection>
std::int64_t indexedAbove(const Connection& db) {
    auto rows = db.select("SELECT indexed_above FROM search_index_fill");
    return rows.empty() ? 0 : integerOf(rows.front()["indexed_above"]).value_or(0);
}

// Takes out a part of an index set aside, or drops it once it is empty. Dropping a large one at once
// would hold the write lock for seconds (and SQLite, built to overwrite what it frees, writes every
// page it frees), so its tables lose their rows a part at a time first: in the form the previous
// versions made, the words' pages (_data), the copy of the texts (_content) and the sizes (_docsize).
bool retireStep(const Transaction& tx, std::size_t rows) {
    if (!tableExists(tx, std::string(retiredIndex))) {
        return false;
    }
    struct Part {
        std::string_view suffix;
        std::size_t rows;
        std::string_view taken;
    };
    // About as long as a fill step each: a _data row is a page of about 4 KB, a _content row one
    // event's texts. FTS5 reads the rows below 11 of _data (its averages and the list of its segments)
    // even to drop the table.
    const Part parts[] = {
        {"_data", rows / 2, "id > 10"}, {"_content", rows * 10, "1"}, {"_docsize", rows * 40, "1"}};
    for (const auto& part : parts) {
        std::string table = "\"" + std::string(retiredIndex) + std::string(part.suffix) + "\"";
        if (!tableExists(tx, std::string(retiredIndex) + std::string(part.suffix))) {
            continue;
        }
        auto taken = tx.execute("DELETE FROM " + table + " WHERE id IN (SELECT id FROM " + table + " WHERE " +
                                std::string(part.taken) + " LIMIT " +
                                std::to_string(std::max<std::size_t>(part.rows, 1)) + ")")
                         .rowsAffected;
        if (taken > 0) {
            return true;
        }
    }
    tx.execute("DROP TABLE " + std::string(retiredIndex));
    return true;
}

}  // namespace

std::vector<std::string> createSearchIndexStatements() {
    auto statements = dropTriggers();
    for (auto& statement : setUpStatements()) {
        statements.push_back(std::move(statement));
    }
    return statements;
}

std::vector<std::string> replaceSearchIndexStatements() {
    auto statements = dropTriggers();
    // Dropping the old index here would take seconds before the first page; it is renamed instead and
    // removed in the background. The empty stand-in gives the rename a table where none was left.
    for (std::string statement :
         {"DROP TABLE IF EXISTS " + std::string(retiredIndex),
          std::string("CREATE VIRTUAL TABLE IF NOT EXISTS events_search USING fts5(title, content = '')"),
          "ALTER TABLE events_search RENAME TO " + std::string(retiredIndex)}) {
        statements.push_back(std::move(statement));
    }
    for (auto& statement : setUpStatements()) {
        statements.push_back(std::move(statement));
    }
    return statements;
}

SearchIndexProgress searchIndexProgress(const Database& db) {
    auto rows = db.select("SELECT indexed_above, first_id, last_id FROM search_index_fill");
    if (rows.empty()) {
        return {};
    }
    auto above = integerOf(rows.front()["indexed_above"]).value_or(0);
    if (above <= 0) {
        return {};
    }
    auto first = integerOf(rows.front()["first_id"]).value_or(0);
    auto last = integerOf(rows.front()["last_id"]).value_or(0);
    auto share = last >= first ? (last - above) * 100 / (last - first + 1) : 0;
    return SearchIndexProgress{.complete = false,
                               .percent = static_cast<int>(std::clamp<std::int64_t>(share, 0, 99))};
}

std::optional<std::string> firstSearchWordFrom(const Transaction& tx, const std::string& from) {
    tx.execute(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.events_search_words USING fts5vocab(main, "
        "events_search, instance)");
    // Only ">=" is a seek: FTS5's vocabulary reads ">" from the bound on, word by word. The instance
    // form yields a word without counting its rows first.
    auto rows = tx.select("SELECT term FROM temp.events_search_words WHERE term >= ? LIMIT 1", {from});
    if (rows.empty()) {
        return std::nullopt;
    }
    return textOf(rows.front()["term"]);
}

std::vector<std::int64_t> searchKeysAmong(const Transaction& tx, const std::vector<std::int64_t>& keys,
                                          const std::string& match) {
    if (keys.empty()) {
        return {};
    }
    tx.execute(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.events_search_check USING fts5(title, detail, ref, "
        "project, ticket_title, content = '', columnsize = 0, " +
        std::string(searchTokenizer) + ")");
    std::string list = "[";
    for (auto key : keys) {
        list += (list.size() > 1 ? "," : "") + std::to_string(key);
    }
    list += "]";
    // The keys lead, so each finds its event by id; the key's event is the one the index holds.
    tx.execute(
        "INSERT INTO temp.events_search_check (rowid, title, detail, ref, project, ticket_title) "
        "SELECT k.value, " +
            textsOf("e") + ", " + ticketTitleOf("e") +
            " FROM json_each(?) AS k CROSS JOIN events AS e ON e.id = (CASE WHEN k.value < 0 THEN "
            "-k.value ELSE k.value & " +
            std::to_string(searchKeyIdMask) + " END)",
        {list});
    std::vector<std::int64_t> found;
    for (const auto& row : tx.select("SELECT rowid AS k FROM temp.events_search_check WHERE "
                                     "events_search_check MATCH ? ORDER BY rowid DESC",
                                     {match})) {
        found.push_back(integerOf(row["k"]).value_or(0));
    }
    tx.execute("INSERT INTO temp.events_search_check (events_search_check) VALUES ('delete-all')");
    return found;
}

SearchIndexWork prepareSearchIndexStep(const Database& db, std::size_t rows) {
    // Read first without the write lock: at most starts there is nothing to do.
    if (indexedAbove(db) <= 0 && !tableExists(db, std::string(retiredIndex))) {
        return SearchIndexWork::done;
    }
    SearchIndexWork work = SearchIndexWork::done;
    const auto statements = fillStatements(rows);
    db.inTransaction([&](const Transaction& tx) {
        if (retireStep(tx, rows)) {
            work = SearchIndexWork::more;
            return;
        }
        if (indexedAbove(tx) <= 0) {
            return;
        }
        for (const auto& statement : statements) {
            tx.execute(statement);
        }
        work = SearchIndexWork::more;
    });
    return work;
}

PrepareEnd prepareSearchIndex(const Database& db, std::stop_token stop,
                              const std::function<void(const SearchIndexProgress&)>& onProgress) {
    int failures = 0;
    for (;;) {
        if (stop.stop_requested()) {
            return PrepareEnd::stopped;
        }
        auto started = base::Clock::nowMs();
        SearchIndexWork work{};
        try {
            work = prepareSearchIndexStep(db);
            failures = 0;
        } catch (const DatabaseWriteError&) {
            throw;
        } catch (const DatabaseError&) {
            // Mostly the lock held by another writer past SQLite's wait (a long collection): tried again
            // a little later, a few times, before giving up until the next call.
            if (++failures >= stepAttempts) {
                throw;
            }
            if (!base::pause(retryPause, stop)) {
                return PrepareEnd::stopped;
            }
            continue;
        }
        auto held = base::Clock::nowMs() - started;
        if (onProgress) {
            onProgress(searchIndexProgress(db));
        }
        if (work == SearchIndexWork::done) {
            return PrepareEnd::complete;
        }
        if (!base::pause(std::max<std::chrono::milliseconds>(fillPauseAtLeast, held / 2), stop)) {
            return PrepareEnd::stopped;
        }
    }
}

}  // namespace mirelda::store

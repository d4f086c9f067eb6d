#include "store/legacy_import.h"

#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/event_store.h"

namespace mirelda::store {
namespace {

// Read by id in pages, so a large legacy file is never held in memory whole.
constexpr std::size_t batchRows = 500;

constexpr std::array<std::string_view, 14> copiedColumns = {
    "source", "external_id", "type",   "occurred_at", "ended_at",    "title",      "project",
    "ref",    "url",         "detail", "raw",         "highlighted", "created_at", "updated_at"};

// The legacy tool wrote some timestamps as numbers; they are copied as the text of that number.
bool isTimestamp(std::string_view column) {
    return column == "occurred_at" || column == "ended_at" || column == "created_at" ||
           column == "updated_at";
}

// An existing event only ever gains a highlight from the legacy file; everything else of it stays.
constexpr std::string_view highlightMergeClause =
    "ON CONFLICT (source, external_id, type) DO UPDATE SET highlighted = 1 WHERE excluded.highlighted = 1";

std::set<std::string, std::less<>> namesOf(const std::vector<Row>& rows) {
    std::set<std::string, std::less<>> names;
    for (const auto& row : rows) {
        if (auto name = textOf(row["name"])) {
            names.insert(*name);
        }
    }
    return names;
}

std::string selectExpression(std::string_view column, const std::set<std::string, std::less<>>& present) {
    std::string name(column);
    if (!present.contains(column)) {
        return column == "highlighted" ? "0 AS highlighted" : "NULL AS " + name;
    }
    if (isTimestamp(column)) {
        return "CAST(" + name + " AS TEXT) AS " + name;
    }
    if (column == "highlighted") {
        return "CAST(highlighted AS INTEGER) AS highlighted";
    }
    return name;
}

bool isNonZeroNumber(const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return *i != 0;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return *d != 0;
    }
    return false;
}

// Whether `id` sorts after `previous` as the database orders them (ids of any kind).
bool comesAfter(const Database& db, const Value& id, const Value& previous) {
    auto rows = db.select("SELECT ? > ? AS after", {id, previous});
    return !rows.empty() && isNonZeroNumber(rows.front()["after"]);
}

std::int64_t countEvents(const Database& db) {
    auto rows = db.select("SELECT COUNT(*) AS n FROM events");
    return rows.empty() ? 0 : integerOf(rows.front()["n"]).value_or(0);
}

// Every row of a legacy table, under the names its select gave the columns.
std::vector<InsertRow> asInsertRows(const std::vector<Row>& rows) {
    std::vector<InsertRow> inserts;
    inserts.reserve(rows.size());
    for (const auto& row : rows) {
        InsertRow insert;
        for (std::size_t i = 0; i < row.size(); ++i) {
            insert.set(row.columns()[i], row.at(i));
        }
        inserts.push_back(std::move(insert));
    }
    return inserts;
}

std::int64_t copyEvents(const Database& mirelda, const Database& legacy) {
    auto present = namesOf(legacy.select("SELECT name FROM pragma_table_info('events')"));
    std::string batchSql = "SELECT id";
    for (auto column : copiedColumns) {
        batchSql += ", " + selectExpression(column, present);
    }
    batchSql += " FROM events WHERE id > ? ORDER BY id LIMIT " + std::to_string(batchRows);

    auto before = countEvents(mirelda);
    // The last id seen is sent back as read, so ids of any kind move the batches forward.
    Value lastId{std::int64_t{0}};
    for (;;) {
        auto batch = legacy.select(batchSql, {lastId});
        if (batch.empty()) {
            break;
        }
        // A damaged file can give its rows back out of the order of their ids (a table whose ids are
        // stored out of order): reading on from the last one would then never end.
        if (!comesAfter(legacy, batch.back()["id"], lastId)) {
            throw std::runtime_error(
                "This file is damaged: its events do not come in the order of their ids, so the import "
                "stopped there (the events read before were imported; importing again adds none twice).");
        }
        lastId = batch.back()["id"];
        std::vector<InsertRow> rows;
        rows.reserve(batch.size());
        for (const auto& legacyRow : batch) {
            InsertRow row;
            row.columns.reserve(copiedColumns.size());
            for (auto column : copiedColumns) {
                const Value& value = legacyRow[column];
                row.set(std::string(column), column == "highlighted" ? flag(isNonZeroNumber(value)) : value);
            }
            rows.push_back(std::move(row));
        }
        // A batch stands or falls whole, so a failure stops the import between batches.
        mirelda.inTransaction(
            [&](const Transaction& tx) { bulkInsert(tx, "events", std::move(rows), highlightMergeClause); });
    }
    return countEvents(mirelda) - before;
}

}  // namespace

LegacyImportResult importLegacyDatabase(const Database& mirelda, const Database& legacy) {
    auto tables = namesOf(legacy.select("SELECT name FROM sqlite_master WHERE type = 'table'"));
    if (!tables.contains("events")) {
        throw std::runtime_error(
            "This file has no Mirelda events: pick the database/database.sqlite of the Laravel project.");
    }

    LegacyImportResult result;
    result.events = copyEvents(mirelda, legacy);
    if (tables.contains("tickets")) {
        auto rows = legacy.select("SELECT key, summary, CAST(fetched_at AS TEXT) AS fetched_at FROM tickets");
        result.tickets = bulkInsert(mirelda, "tickets", asInsertRows(rows), "ON CONFLICT (key) DO NOTHING");
    }
    if (tables.contains("sync_states")) {
        auto rows = legacy.select(
            "SELECT source, CAST(synced_until AS TEXT) AS synced_until, CAST(last_run_at AS TEXT) AS "
            "last_run_at, "
            "last_error FROM sync_states");
        result.syncStates =
            bulkInsert(mirelda, "sync_states", asInsertRows(rows), "ON CONFLICT (source) DO NOTHING");
    }
    return result;
}

LegacyFile::LegacyFile(const std::filesystem::path& path)
    : db_(openDatabase(path.string(), OpenMode::mustExist)) {}

std::string importedText(const LegacyImportResult& result) {
    return "Imported " + std::to_string(result.events) + " event(s), " + std::to_string(result.tickets) +
           " ticket title(s), " + std::to_string(result.syncStates) + " sync checkpoint(s).";
}

}  // namespace mirelda::store

#include "store/legacy_import.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/time.h"
#include "store/event_store.h"

namespace mirelda::store {
namespace {

// Read by id in pages, so a large legacy file is never held in memory whole.
constexpr std::size_t batchRows = 500;

// The legacy id is not among them: it only pages the reading, and mirelda.db numbers the new rows
// itself. source, external_id and type must stay in the list, since the merge clause finds a known
// event by them.
constexpr std::array<std::string_view, 14> copiedColumns = {
    "source", "external_id", "type",   "occurred_at", "ended_at",    "title",      "project",
    "ref",    "url",         "detail", "raw",         "highlighted", "created_at", "updated_at"};

// Read as text whatever their storage class: the legacy tool wrote some timestamps as numbers.
bool isTimestamp(std::string_view column) {
    return column == "occurred_at" || column == "ended_at" || column == "created_at" ||
           column == "updated_at";
}

// The instants the database form can write: years 0000 to 9999.
const base::Instant earliestStored = base::fromDbTime("0000-01-01 00:00:00");
const base::Instant latestStored = base::fromDbTime("9999-12-31 23:59:59");

// A legacy timestamp, read as text, in the database form. A number is seconds since 1970, as the
// previous tool wrote them; any other text must be a form fromDbTime reads. None when it is neither.
// Text order is time order only in the database form, and the day queries rely on it.
std::optional<std::string> databaseTime(std::string_view text) {
    auto trimmed = base::trimView(text);
    std::optional<base::Instant> at;
    double seconds = 0;
    const char* last = trimmed.data() + trimmed.size();
    if (auto [end, error] = std::from_chars(trimmed.data(), last, seconds);
        !trimmed.empty() && error == std::errc() && end == last) {
        // Beyond these the cast to whole seconds would be undefined.
        if (!std::isfinite(seconds) || std::abs(seconds) > 1e12) {
            return std::nullopt;
        }
        at = base::Instant(std::chrono::seconds(static_cast<std::int64_t>(std::floor(seconds))));
    } else {
        try {
            at = base::fromDbTime(trimmed);
        } catch (const base::UnreadableDate&) {
            return std::nullopt;
        }
    }
    if (*at < earliestStored || *at > latestStored) {
        return std::nullopt;
    }
    return base::toDbTime(*at);
}

// What a copied row stores for one of its timestamps. NULL stays NULL (the schema decides whether it
// may); with `Blank::none`, so does an empty text. None when the text cannot be read as a date.
enum class Blank { kept, none };
std::optional<Value> storedTime(const Value& value, Blank blank = Blank::kept) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text) {
        return value;
    }
    if (blank == Blank::none && base::isBlank(*text)) {
        return Value{};
    }
    if (auto written = databaseTime(*text)) {
        return Value{*written};
    }
    return std::nullopt;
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

// A column the legacy table lacks becomes a constant under its own name, so each batch row answers
// to all the copied columns. Without ended_at, for example, the query reads NULL AS ended_at.
std::string selectExpression(std::string_view column, const std::set<std::string, std::less<>>& present) {
    std::string name(column);
    if (!present.contains(column)) {
        return column == "highlighted" ? "0 AS highlighted" : "NULL AS " + name;
    }
    if (isTimestamp(column)) {
        return "CAST(" + name + " AS TEXT) AS " + name;
    }
    // SQLite turns a text '1' into the number 1 here, while NULL stays NULL and later counts as
    // not highlighted.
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

// The legacy event row as it is inserted: its timestamps in the database form. None when its
// occurred_at or ended_at cannot be read as a date.
std::optional<InsertRow> copiedEvent(const Row& legacyRow) {
    InsertRow row;
    row.columns.reserve(copiedColumns.size());
    for (auto column : copiedColumns) {
        const Value& value = legacyRow[column];
        if (column == "highlighted") {
            row.set(std::string(column), flag(isNonZeroNumber(value)));
        } else if (column == "occurred_at" || column == "ended_at") {
            auto time = storedTime(value, column == "ended_at" ? Blank::none : Blank::kept);
            if (!time) {
                return std::nullopt;
            }
            row.set(std::string(column), std::move(*time));
        } else if (isTimestamp(column)) {
            // Nothing reads these as dates: an unreadable one is copied as it is.
            row.set(std::string(column), storedTime(value).value_or(value));
        } else {
            row.set(std::string(column), value);
        }
    }
    return row;
}

// An event whose dates cannot be read is not copied; one that mirelda.db knows already still gains
// its highlight, as the merge gives every legacy row. Returns whether mirelda.db knew it.
bool mergeIntoKnownEvent(const Transaction& tx, const Row& legacyRow) {
    Params key{legacyRow["source"], legacyRow["external_id"], legacyRow["type"]};
    if (tx.select("SELECT 1 FROM events WHERE source = ? AND external_id = ? AND type = ?", key).empty()) {
        return false;
    }
    if (isNonZeroNumber(legacyRow["highlighted"])) {
        tx.execute("UPDATE events SET highlighted = 1 WHERE source = ? AND external_id = ? AND type = ?",
                   key);
    }
    return true;
}

struct CopiedEvents {
    std::int64_t added = 0;
    std::int64_t unreadable = 0;
};

CopiedEvents copyEvents(const Database& mirelda, const Database& legacy) {
    auto present = namesOf(legacy.select("SELECT name FROM pragma_table_info('events')"));
    std::string batchSql = "SELECT id";
    for (auto column : copiedColumns) {
        batchSql += ", " + selectExpression(column, present);
    }
    batchSql += " FROM events WHERE id > ? ORDER BY id LIMIT " + std::to_string(batchRows);

    auto before = countEvents(mirelda);
    // The last id seen is sent back as read, so ids of any kind move the batches forward.
    Value lastId{std::int64_t{0}};
    CopiedEvents copied;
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
        std::vector<const Row*> unreadable;
        rows.reserve(batch.size());
        for (const auto& legacyRow : batch) {
            if (auto row = copiedEvent(legacyRow)) {
                rows.push_back(std::move(*row));
            } else {
                unreadable.push_back(&legacyRow);
            }
        }
        // A batch stands or falls whole, so a failure stops the import between batches.
        std::int64_t leftOut = 0;
        mirelda.inTransaction([&](const Transaction& tx) {
            leftOut = 0;
            bulkInsert(tx, "events", std::move(rows), highlightMergeClause);
            for (const Row* legacyRow : unreadable) {
                leftOut += mergeIntoKnownEvent(tx, *legacyRow) ? 0 : 1;
            }
        });
        copied.unreadable += leftOut;
    }
    copied.added = countEvents(mirelda) - before;
    return copied;
}

}  // namespace

LegacyImportResult importLegacyDatabase(const Database& mirelda, const Database& legacy) {
    auto tables = namesOf(legacy.select("SELECT name FROM sqlite_master WHERE type = 'table'"));
    if (!tables.contains("events")) {
        throw std::runtime_error(
            "This file has no Mirelda events: pick the database/database.sqlite of the Laravel project.");
    }

    LegacyImportResult result;
    auto events = copyEvents(mirelda, legacy);
    result.events = events.added;
    result.unreadableEvents = events.unreadable;
    if (tables.contains("tickets")) {
        auto rows = asInsertRows(
            legacy.select("SELECT key, summary, CAST(fetched_at AS TEXT) AS fetched_at FROM tickets"));
        // An unreadable fetched_at only makes the title due again.
        for (auto& row : rows) {
            for (auto& [column, value] : row.columns) {
                if (column == "fetched_at") {
                    value = storedTime(value).value_or(value);
                }
            }
        }
        result.tickets = bulkInsert(mirelda, "tickets", std::move(rows), "ON CONFLICT (key) DO NOTHING");
    }
    if (tables.contains("sync_states")) {
        auto legacyRows = asInsertRows(legacy.select(
            "SELECT source, CAST(synced_until AS TEXT) AS synced_until, CAST(last_run_at AS TEXT) AS "
            "last_run_at, "
            "last_error FROM sync_states"));
        // A checkpoint that cannot be read would stop every automatic collection of its source: it is
        // left out, and that source's next collection starts as a first one.
        std::vector<InsertRow> rows;
        for (auto& row : legacyRows) {
            bool readable = true;
            for (auto& [column, value] : row.columns) {
                if (column == "synced_until" || column == "last_run_at") {
                    auto time = storedTime(value);
                    readable = readable && time.has_value();
                    value = time.value_or(value);
                }
            }
            if (readable) {
                rows.push_back(std::move(row));
            } else {
                ++result.unreadableSyncStates;
            }
        }
        result.syncStates =
            bulkInsert(mirelda, "sync_states", std::move(rows), "ON CONFLICT (source) DO NOTHING");
    }
    return result;
}

LegacyFile::LegacyFile(const std::filesystem::path& path)
    : db_(openDatabase(path.string(), OpenMode::mustExist)) {}

std::string importedText(const LegacyImportResult& result) {
    std::string text = "Imported " + std::to_string(result.events) + " event(s), " +
                       std::to_string(result.tickets) + " ticket title(s), " +
                       std::to_string(result.syncStates) + " sync checkpoint(s).";
    std::vector<std::string> leftOut;
    if (result.unreadableEvents > 0) {
        leftOut.push_back(std::to_string(result.unreadableEvents) + " event(s)");
    }
    if (result.unreadableSyncStates > 0) {
        leftOut.push_back(std::to_string(result.unreadableSyncStates) + " sync checkpoint(s)");
    }
    if (!leftOut.empty()) {
        text += " Left out " + base::join(leftOut, " and ") + " whose dates cannot be read.";
    }
    return text;
}

}  // namespace mirelda::store

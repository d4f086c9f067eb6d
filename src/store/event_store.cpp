/*
 * Turns collected events into rows, writes those rows to SQLite in chunks, and reads stored events
 * back as typed values. On the way in, toEventRow builds an InsertRow, and bulkInsert or
 * upsertEvents flattens a chunk of them into one parameter list whose order must match the
 * placeholders of the generated SQL. On the way out, EventColumnPositions finds the columns by
 * name and decodeEventAt converts the cells, with a date that cannot be read being the one failure
 * handled as a missing event. Time ranges include their start, exclude their end and are compared
 * as database time text.
 */
#include "store/event_store.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "base/json_text.h"
#include "base/text.h"
#include "base/time.h"

namespace mirelda::store {
namespace {

// Consumes the event: source, external id and type are moved out of it. The order of the set calls
// becomes the column order of the row, which appendValues relies on for its quick path. Both
// created_at and updated_at get the same time here; for an event already stored, upsertEvents
// later writes only updated_at, as created_at is not among rewrittenColumns.
InsertRow eventRow(CollectedEvent&& event, const std::string& writtenAt) {
    InsertRow row;
    row.columns.reserve(14);
    row.set("source", std::move(event.source))
        .set("external_id", std::move(event.externalId))
        .set("type", std::move(event.type))
        .set("occurred_at", base::toDbTime(event.occurredAt))
        .set("ended_at", textOrNull(base::toDbTime(event.endedAt)))
        .set("title", base::firstCodePoints(event.title, titleLimit))
        .set("project", textOrNull(event.project))
        .set("ref", textOrNull(event.ref))
        .set("url", textOrNull(event.url))
        .set("detail", textOrNull(event.detail))
        // A service's text may hold bytes that are not UTF-8; they must not stop the whole window.
        .set("raw", event.raw ? event.raw->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                              : std::string("{}"))
        .set("created_at", writtenAt)
        .set("updated_at", writtenAt);
    return row;
}

// "INSERT INTO table (a, b) VALUES (?, ?), (?, ?) clause" for `rows` rows.
std::string insertStatement(std::string_view table, const std::vector<std::string>& columns, std::size_t rows,
                            std::string_view clause) {
    // One group of placeholders serves all rows: three columns give "(?, ?, ?)", repeated `rows`
    // times with ", " between. The values must therefore be bound row after row, in the order of
    // `columns`.
    std::string group = "(";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        group += i ? ", ?" : "?";
    }
    group += ")";

    std::string sql = "INSERT INTO ";
    sql += table;
    sql += " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            sql += ", ";
        }
        sql += columns[i];
    }
    sql += ") VALUES ";
    // The 2 is for the ", " before a group, and the final 1 for the blank before the clause.
    sql.reserve(sql.size() + rows * (group.size() + 2) + clause.size() + 1);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) {
            sql += ", ";
        }
        sql += group;
    }
    sql += " ";
    sql += clause;
    // With an empty clause the statement would end in the blank added above; this trims it. The
    // search finds a character in any case, since the text holds at least "INSERT INTO".
    sql.erase(sql.find_last_not_of(" \t\r\n") + 1);
    return sql;
}

// Appends the row's values in the order of `columns`. Rows built by one function share the first
// row's order, so the name at the same position is checked before any search.
void appendValues(InsertRow& row, const std::vector<std::string>& columns, Params& params) {
    // Values are moved out, so a row can be sent only once. The list of `columns` decides what is
    // sent: a name the row lacks still pushes an empty Value, because leaving it out would shift
    // every later value onto the wrong placeholder.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto& own = row.columns;
        if (i < own.size() && own[i].first == columns[i]) {
            params.push_back(std::move(own[i].second));
            continue;
        }
        auto found =
            std::find_if(own.begin(), own.end(), [&](const auto& c) { return c.first == columns[i]; });
        params.push_back(found != own.end() ? std::move(found->second) : Value{});
    }
}

// Where each of eventColumns sits in a row; a column the row lacks reads as NULL.
class EventColumnPositions {
  public:
    // The enumerators are used as indexes into positions_, so their order must stay that of
    // `names` in the constructor, and both arrays must grow along with them.
    enum Column {
        id,
        source,
        externalId,
        type,
        occurredAt,
        endedAt,
        title,
        project,
        ref,
        url,
        detail,
        raw,
        highlighted
    };

    // Looks the names up once, so that reading a cell afterwards is a plain index. The result fits
    // other rows too, provided they come from the same select and so have the same column layout.
    explicit EventColumnPositions(const Row& row) {
        static constexpr std::array<std::string_view, 13> names = {
            "id",      "source", "external_id", "type",   "occurred_at", "ended_at",   "title",
            "project", "ref",    "url",         "detail", "raw",         "highlighted"};
        const auto& columns = row.columns();
        for (std::size_t c = 0; c < names.size(); ++c) {
            auto found = std::find(columns.begin(), columns.end(), names[c]);
            positions_[c] =
                found == columns.end() ? missing : static_cast<std::size_t>(found - columns.begin());
        }
    }

    // The reference points into `row`, or to the shared empty value when the column is missing, so
    // it must not be used after the row is gone.
    const Value& of(const Row& row, Column column) const {
        // Static, because a reference to it is returned and has to outlive the call.
        static const Value none;
        auto position = positions_[column];
        return position == missing ? none : row.at(position);
    }

  private:
    static constexpr std::size_t missing = static_cast<std::size_t>(-1);
    std::array<std::size_t, 13> positions_{};
};

// The view borrows the string inside `value` and lasts no longer than it does. NULL or a value of
// another type gives an empty view.
std::string_view textView(const Value& value) {
    const auto* text = std::get_if<std::string>(&value);
    return text ? std::string_view(*text) : std::string_view();
}

// Throws base::UnreadableDate when a stored date cannot be parsed; readableEventAt turns that into
// an empty result. Missing text in required fields becomes "", while project, ref, url and detail
// keep the difference between absent and empty.
Event decodeEventAt(const Row& row, const EventColumnPositions& at) {
    using C = EventColumnPositions;
    Event event;
    event.id = integerOf(at.of(row, C::id)).value_or(0);
    event.source = textOf(at.of(row, C::source)).value_or("");
    event.externalId = textOf(at.of(row, C::externalId)).value_or("");
    event.type = textOf(at.of(row, C::type)).value_or("");
    event.occurredAt = base::fromDbTime(textView(at.of(row, C::occurredAt)));
    // NULL and empty text both mean that no end was stored, so endedAt keeps its default instead
    // of reaching the date parser.
    if (auto ended = textView(at.of(row, C::endedAt)); !ended.empty()) {
        event.endedAt = base::fromDbTime(ended);
    }
    event.title = textOf(at.of(row, C::title)).value_or("");
    event.project = textOf(at.of(row, C::project));
    event.ref = textOf(at.of(row, C::ref));
    event.url = textOf(at.of(row, C::url));
    event.detail = textOf(at.of(row, C::detail));
    if (auto* raw = std::get_if<std::string>(&at.of(row, C::raw))) {
        event.raw = RawJson::fromText(*raw);
    }
    // An empty optional compares unequal to 1, so NULL or a missing column reads as not
    // highlighted.
    event.highlighted = integerOf(at.of(row, C::highlighted)) == 1;
    return event;
}

// Only the dates can fail to decode; every other column reads as something.
std::optional<Event> readableEventAt(const Row& row, const EventColumnPositions& at) {
    // Just the date error is caught; anything else, such as a failed allocation, still reaches the
    // caller.
    try {
        return decodeEventAt(row, at);
    } catch (const base::UnreadableDate&) {
        return std::nullopt;
    }
}

}  // namespace

// An end beyond latestStoredTime gives the same text as latestStoredTime itself, so an open-ended
// range can pass a very late instant. The result is meant for "occurred_at < ?".
std::string endBoundText(Instant end) {
    return base::toDbTime(std::min(end, latestStoredTime));
}

// Returns the first column of that name, or null. The pointer is into `columns` and is invalid
// once that list grows or the row is replaced.
const Value* InsertRow::find(std::string_view column) const {
    for (const auto& [name, value] : columns) {
        if (name == column) {
            return &value;
        }
    }
    return nullptr;
}

// Works on a copy, so the caller's event stays intact.
InsertRow toEventRow(const CollectedEvent& event, Instant writtenAt) {
    return eventRow(CollectedEvent(event), base::toDbTime(writtenAt));
}

// Takes the time already as text, so that a caller with many events can format it once and give
// them all the same stamp. The event is left moved from.
InsertRow toEventRow(CollectedEvent&& event, const std::string& writtenAt) {
    return eventRow(std::move(event), writtenAt);
}

// Works with whatever type offers execute. It opens no transaction itself, so a caller that needs
// all chunks or none has to run it inside one. The first row alone sets the column list for the
// whole call.
template <typename Statements>
std::int64_t bulkInsert(const Statements& db, std::string_view table, std::vector<InsertRow> rows,
                        std::string_view conflictClause) {
    if (rows.empty()) {
        return 0;
    }
    std::vector<std::string> columns;
    columns.reserve(rows.front().columns.size());
    for (const auto& column : rows.front().columns) {
        columns.push_back(column.first);
    }

    // Every full chunk sends the same text, so the database reuses one prepared statement.
    std::string fullChunkSql;
    Params params;
    params.reserve(std::min(rows.size(), chunkRows) * columns.size());
    std::int64_t affected = 0;
    // With 2 * chunkRows + 5 rows, the loop sends two full chunks with the same text and then one
    // statement built for the last 5.
    for (std::size_t first = 0; first < rows.size(); first += chunkRows) {
        std::size_t count = std::min(chunkRows, rows.size() - first);
        // Clearing keeps the reserved capacity, so later chunks reuse the same memory.
        params.clear();
        for (std::size_t i = first; i < first + count; ++i) {
            appendValues(rows[i], columns, params);
        }
        if (count == chunkRows) {
            if (fullChunkSql.empty()) {
                fullChunkSql = insertStatement(table, columns, chunkRows, conflictClause);
            }
            affected += db.execute(fullChunkSql, params).rowsAffected;
        } else {
            affected +=
                db.execute(insertStatement(table, columns, count, conflictClause), params).rowsAffected;
        }
    }
    return affected;
}

// The template's body is in a .cpp, so other units can link only against the two instantiations
// named here; a third kind of Statements needs its own line.
template std::int64_t bulkInsert(const Database&, std::string_view, std::vector<InsertRow>, std::string_view);
template std::int64_t bulkInsert(const Transaction&, std::string_view, std::vector<InsertRow>,
                                 std::string_view);

namespace {

// What a collection rewrites of a known event; its id, highlight and created_at stay.
constexpr std::array<std::string_view, 9> rewrittenColumns = {
    "occurred_at", "ended_at", "title", "project", "ref", "url", "detail", "raw", "updated_at"};
// The condition that `table`'s row is the event of `v`'s row.
std::string sameEventAs(std::string_view table) {
    // Source, external id and type together identify an event. keepEachEventOnce builds its key
    // from the same three, and the two must change together.
    std::string t(table);
    return t + ".source = v.source AND " + t + ".external_id = v.external_id AND " + t + ".type = v.type";
}

// The rows of one chunk as a table `v`, each with its place `n` in the chunk.
std::string chunkTable(const std::vector<std::string>& columns, std::size_t rows) {
    // For the columns source and title and 2 rows this gives "WITH v(n, source, title) AS (VALUES
    // (?, ?, ?), (?, ?, ?)) ". A row thus binds one parameter more than it has columns, with `n`
    // first, and chunkRows times that number must stay within SQLite's limit on bound parameters.
    std::string sql = "WITH v(n";
    for (const auto& column : columns) {
        sql += ", " + column;
    }
    sql += ") AS (VALUES ";
    std::string group = "(?";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        group += ", ?";
    }
    group += ")";
    for (std::size_t i = 0; i < rows; ++i) {
        sql += (i ? ", " : "") + group;
    }
    return sql + ") ";
}

// The known events take the values of their last row in the chunk.
std::string updateKnownEvents(const std::vector<std::string>& columns, std::size_t rows) {
    // Only columns the rows really carry are set, so one left out by the caller keeps its stored
    // value. At least one of rewrittenColumns must be present, or the SET list would be empty.
    // UPDATE ... FROM picks an arbitrary row when several match, which is why keepEachEventOnce
    // has to run first.
    std::string set;
    for (auto column : rewrittenColumns) {
        if (std::find(columns.begin(), columns.end(), column) != columns.end()) {
            set += (set.empty() ? "" : ", ") + std::string(column) + " = v." + std::string(column);
        }
    }
    return chunkTable(columns, rows) + "UPDATE events SET " + set + " FROM v WHERE " + sameEventAs("events");
}

// The new ones are inserted, in the order of the rows.
std::string insertNewEvents(const std::vector<std::string>& columns, std::size_t rows) {
    // `n` is left out of the list, as it serves only the ordering and is no column of events.
    std::string list;
    for (const auto& column : columns) {
        list += (list.empty() ? "" : ", ") + column;
    }
    return chunkTable(columns, rows) + "INSERT INTO events (" + list + ") SELECT " + list +
           " FROM v WHERE NOT EXISTS (SELECT 1 FROM events AS e WHERE " + sameEventAs("e") + ") ORDER BY v.n";
}

// An event yielded twice keeps its first place with its later values, so that every chunk holds each
// event once.
void keepEachEventOnce(std::vector<InsertRow>& rows) {
    // Maps an event's key to its place among the kept rows, which are compacted to the front of
    // the same vector. For A1, B1, A2, C1: A1 takes place 0 and B1 place 1, A2 overwrites place 0,
    // C1 moves to place 2, and the resize leaves A2, B1, C1.
    std::unordered_map<std::string, std::size_t> first;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string key;
        for (auto column : {"source", "external_id", "type"}) {
            const Value* value = rows[i].find(column);
            // The separator keeps different triples apart: without it "ab" + "c" and "a" + "bc"
            // would make the same key.
            key += (value ? textOf(*value).value_or("") : std::string()) + '\x1f';
        }
        auto [at, added] = first.emplace(std::move(key), kept);
        if (added) {
            // While no duplicate has been met, kept equals i, and the row must not be moved onto
            // itself.
            if (kept != i) {
                rows[kept] = std::move(rows[i]);
            }
            ++kept;
        } else {
            rows[at->second] = std::move(rows[i]);
        }
    }
    rows.resize(kept);
}

}  // namespace

// An upsert that meets a known event still takes a new id from the table's sequence (SQLite counts the
// insert it tried), so a collection that sees the same events again and again would use up the ids:
// the known events are updated first and only the new ones inserted, in one transaction per chunk.
std::int64_t upsertEvents(const Database& db, std::vector<InsertRow> rows) {
    if (rows.empty()) {
        return 0;
    }
    // Runs over the whole list before it is cut into chunks, so a repeated event is also caught
    // when its rows would fall into different chunks.
    keepEachEventOnce(rows);
    std::vector<std::string> columns;
    for (const auto& column : rows.front().columns) {
        columns.push_back(column.first);
    }
    std::int64_t affected = 0;
    Params params;
    std::string fullUpdate;
    std::string fullInsert;
    for (std::size_t first = 0; first < rows.size(); first += chunkRows) {
        std::size_t count = std::min(chunkRows, rows.size() - first);
        params.clear();
        for (std::size_t i = first; i < first + count; ++i) {
            // The place in the chunk is bound ahead of the row's values, matching the leading `n`
            // of chunkTable.
            params.emplace_back(static_cast<std::int64_t>(i - first));
            appendValues(rows[i], columns, params);
        }
        // Full chunks send the same text every time, so each statement is prepared once.
        if (count == chunkRows && fullUpdate.empty()) {
            fullUpdate = updateKnownEvents(columns, chunkRows);
            fullInsert = insertNewEvents(columns, chunkRows);
        }
        auto update = count == chunkRows ? fullUpdate : updateKnownEvents(columns, count);
        auto insert = count == chunkRows ? fullInsert : insertNewEvents(columns, count);
        // Both statements start with the same table `v`, so one parameter list serves both. The
        // update has to come first: after the insert, the new events would match it too and be
        // counted twice. Known events count as affected even when their values did not change. If
        // a later chunk fails, the chunks committed before it remain.
        db.inTransaction([&](const Transaction& tx) {
            affected += tx.execute(update, params).rowsAffected;
            affected += tx.execute(insert, params).rowsAffected;
        });
    }
    return affected;
}

std::int64_t deleteEventsOfSource(const Database& db, std::string_view source) {
    return db.execute("DELETE FROM events WHERE source = ?", {std::string(source)}).rowsAffected;
}

// Lets base::UnreadableDate through to the caller, unlike readableEvent. Both look the columns up
// again on each call, so a loop over many rows of one select does better to share the positions as
// listEvents does.
Event decodeEvent(const Row& row) {
    return decodeEventAt(row, EventColumnPositions(row));
}

std::optional<Event> readableEvent(const Row& row) {
    return readableEventAt(row, EventColumnPositions(row));
}

// Events with unreadable dates are skipped. When `unreadable` is not null their number is added to
// it rather than assigned, so the caller sets the starting value and can sum over several calls.
std::vector<Event> listEvents(const Database& db, Instant start, Instant end, EventFilter filter,
                              std::size_t* unreadable) {
    static const std::string allSql =
        "SELECT " + std::string(eventColumns) +
        " FROM events WHERE occurred_at >= ? AND occurred_at < ? ORDER BY occurred_at, id";
    static const std::string highlightedSql = "SELECT " + std::string(eventColumns) +
                                              " FROM events WHERE occurred_at >= ? AND occurred_at < ? AND "
                                              "highlighted = 1 ORDER BY occurred_at, id";
    auto rows = db.select(filter == EventFilter::highlightedOnly ? highlightedSql : allSql,
                          {base::toDbTime(start), endBoundText(end)});
    std::vector<Event> events;
    if (rows.empty()) {
        return events;
    }
    // All rows share the statement's columns: they are located once.
    EventColumnPositions positions(rows.front());
    events.reserve(rows.size());
    for (const auto& row : rows) {
        if (auto event = readableEventAt(row, positions)) {
            events.push_back(std::move(*event));
        } else if (unreadable) {
            ++*unreadable;
        }
    }
    return events;
}

std::optional<Instant> lastEventBefore(const Database& db, Instant before) {
    // Newest first, a few at a time: a text that is no date is passed over, and the walk seldom goes
    // past the first row.
    constexpr std::int64_t pageRows = 16;
    // Serves as the cursor too: it moves down to the last text read, and the next page starts
    // strictly below it. DISTINCT makes that sound, since equal times form one row and none can be
    // split across pages. If all 16 texts of a page are unreadable, the next query continues below
    // the 16th.
    std::string below = endBoundText(before);
    for (;;) {
        auto rows = db.select(
            "SELECT DISTINCT occurred_at FROM events WHERE occurred_at < ? ORDER BY occurred_at DESC LIMIT ?",
            {below, pageRows});
        for (const auto& row : rows) {
            // Must be set before the parse, so that the cursor also advances past a text that
            // fails.
            below = textOf(row["occurred_at"]).value_or("");
            try {
                return base::fromDbTime(below);
            } catch (const base::UnreadableDate&) {
            }
        }
        // A short page means that nothing older is left.
        if (static_cast<std::int64_t>(rows.size()) < pageRows) {
            return std::nullopt;
        }
    }
}

std::vector<EventTitle> listEventTitles(const Database& db, const std::vector<std::string_view>& types,
                                        Instant start, Instant end) {
    // Builds one placeholder per type, "?, ?" for two, and binds the types before start and end,
    // as they stand in the SQL. With no types the list is "IN ()", which SQLite accepts and which
    // matches nothing.
    std::string marks;
    Params params;
    for (auto type : types) {
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(std::string(type));
    }
    params.emplace_back(base::toDbTime(start));
    params.emplace_back(base::toDbTime(end));
    auto rows = db.select("SELECT source, type, project, title FROM events WHERE type IN (" + marks +
                              ") AND occurred_at >= ? AND occurred_at < ? ORDER BY occurred_at, id",
                          params);
    std::vector<EventTitle> titles;
    titles.reserve(rows.size());
    // The dates are not decoded here, so an event whose occurred_at text falls in the range is
    // listed even if that text is no valid date.
    for (const auto& row : rows) {
        titles.push_back({.source = textOf(row["source"]).value_or(""),
                          .type = textOf(row["type"]).value_or(""),
                          .project = textOf(row["project"]).value_or(""),
                          .title = textOf(row["title"]).value_or("")});
    }
    return titles;
}

std::int64_t setHighlighted(const Database& db, const std::vector<std::int64_t>& ids, bool on) {
    // Without ids there is nothing to change, and the database is not touched.
    if (ids.empty()) {
        return 0;
    }
    std::string sql = "UPDATE events SET highlighted = ? WHERE id IN (";
    Params params;
    params.reserve(ids.size() + 1);
    // The flag belongs to the first placeholder, so it is pushed before the ids. The statement
    // binds one parameter more than there are ids, all at once, which SQLite's limit on parameters
    // bounds.
    params.push_back(flag(on));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        sql += i ? ", ?" : "?";
        params.emplace_back(ids[i]);
    }
    sql += ")";
    // Counts the rows matched, including those that already had this state. Unknown ids add
    // nothing, and a repeated id counts once.
    return db.execute(sql, params).rowsAffected;
}

// The fallback stands in for a value that is not text, for empty text, for text that does not
// parse, for JSON null and for nesting that is too deep. Other valid JSON is returned as it is, so
// "false", "0" or "[]" do not give the fallback, and the caller still has to check the type.
nlohmann::json parseJsonOr(const Value& value, nlohmann::json fallback) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text || text->empty()) {
        return fallback;
    }
    try {
        auto parsed = base::parseJson(*text);
        if (parsed.is_discarded() || parsed.is_null()) {
            return fallback;
        }
        return parsed;
    } catch (const base::JsonTooDeep&) {
        return fallback;
    }
}

}  // namespace mirelda::store

#pragma once

#include <date/date.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "store/database.h"
#include "store/event.h"

namespace mirelda::store {

// The latest time the database form writes ("9999-12-31 23:59:59"). A bound past it would be written
// "10000-…", which sorts before every stored time, so a span's end is held to it (an event at that
// very second is then outside every span).
inline constexpr Instant latestStoredTime{date::sys_days{date::year{9999} / 12 / 31} +
                                          std::chrono::hours{23} + std::chrono::minutes{59} +
                                          std::chrono::seconds{59}};

// The text of a span's end bound: `end` in the database form, held to latestStoredTime.
std::string endBoundText(Instant end);

// Rows per INSERT statement: few statements, and 200 rows of the widest table stay far below
// SQLite's limit on parameters.
inline constexpr std::size_t chunkRows = 200;
// Collected titles are cut to this many code points.
inline constexpr std::size_t titleLimit = 255;

// The columns read for an Event, in the order decodeEvent expects.
inline constexpr std::string_view eventColumns =
    "id, source, external_id, type, occurred_at, ended_at, title, project, ref, url, detail, raw, "
    "highlighted";

// One row to insert: its columns in order, each with its value. Table and column names go into the
// statement text as they are, so they must be the program's own names, never outside input.
struct InsertRow {
    std::vector<std::pair<std::string, Value>> columns;

    InsertRow& set(std::string column, Value value) {
        columns.emplace_back(std::move(column), std::move(value));
        return *this;
    }
    // The value of that column; none when the row lacks it.
    const Value* find(std::string_view column) const;
};

// The `events` row of a collected event, written at `writtenAt`.
InsertRow toEventRow(const CollectedEvent& event, Instant writtenAt = base::Clock::now());
// The same with the time of writing already in the database form.
InsertRow toEventRow(CollectedEvent&& event, const std::string& writtenAt);

// Inserts the rows into `table`, 200 rows per statement, the columns being those of the first row
// (a value a later row lacks is sent as NULL). `conflictClause` ("ON CONFLICT ...") ends each
// statement. Returns the rows affected by all statements. On a Database each statement stands alone:
// when one fails, the earlier chunks stay stored and the rest are not sent; inside a Transaction they
// stand or fall with it.
template <typename Statements>  // Database or Transaction
std::int64_t bulkInsert(const Statements& db, std::string_view table, std::vector<InsertRow> rows,
                        std::string_view conflictClause = {});
extern template std::int64_t bulkInsert(const Database&, std::string_view, std::vector<InsertRow>,
                                        std::string_view);
extern template std::int64_t bulkInsert(const Transaction&, std::string_view, std::vector<InsertRow>,
                                        std::string_view);

// Upserts `events` rows made by toEventRow, keyed on (source, external_id, type): a known event keeps
// its id, highlight and created_at. Returns the rows affected.
std::int64_t upsertEvents(const Database& db, std::vector<InsertRow> rows);

// Deletes every event of a source; returns how many went.
std::int64_t deleteEventsOfSource(const Database& db, std::string_view source);

// The Event of a row read with eventColumns. Fails with "Unreadable date "{text}"." when its
// occurred_at or ended_at is in no form the database uses.
Event decodeEvent(const Row& row);
// The same, or none for a row whose dates cannot be read (left by an older import or by another
// program): a reader leaves such a row out and counts it, so that it never hides the others.
std::optional<Event> readableEvent(const Row& row);

enum class EventFilter { all, highlightedOnly };

// The events with occurred_at in [start, end), ordered by occurred_at, then id. Rows whose dates
// cannot be read are left out; `unreadable`, when given, is increased by their number.
std::vector<Event> listEvents(const Database& db, Instant start, Instant end,
                              EventFilter filter = EventFilter::all, std::size_t* unreadable = nullptr);

// The latest occurred_at of the events before `before` that reads as a date; none when no event is
// older.
std::optional<Instant> lastEventBefore(const Database& db, Instant before);

// The events of these types with occurred_at in [start, end), ordered by occurred_at, then id.
std::vector<EventTitle> listEventTitles(const Database& db, const std::vector<std::string_view>& types,
                                        Instant start, Instant end);

// Sets (on) or clears the highlight of these events; returns the rows affected. An empty list sends
// nothing.
std::int64_t setHighlighted(const Database& db, const std::vector<std::int64_t>& ids, bool on);

// The JSON value of a text; the fallback for a value that is not a text (NULL, a number), an empty
// text, an unreadable text or a JSON null.
nlohmann::json parseJsonOr(const Value& value, nlohmann::json fallback);

}  // namespace mirelda::store

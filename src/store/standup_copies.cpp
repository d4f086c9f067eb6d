#include "store/standup_copies.h"

#include <string>

#include "base/time.h"

namespace mirelda::store {

namespace {

std::string dayText(date::year_month_day day) {
    return date::format("%F", day);
}

// Parsing and converting back both use UTC, so the date comes out as it was stored: "2024-03-05"
// becomes the start of that day in UTC, then 5 March again. With two different zones it could
// shift by a day.
std::optional<date::year_month_day> dayOf(const Value& value) {
    auto text = textOf(value);
    if (!text) {
        return std::nullopt;
    }
    auto start = base::parseDayParam(*text, base::utcZone());
    if (!start) {
        return std::nullopt;
    }
    return base::localDate(*start, base::utcZone());
}

std::string_view listName(OpenWorkList list) {
    return list == OpenWorkList::todo ? "todo" : "blockers";
}

}  // namespace

std::int64_t recordStandupCopy(const Database& db, const StandupCopy& copy) {
    std::int64_t id = 0;
    db.inTransaction([&](const Transaction& tx) {
        auto inserted = tx.execute(
            "INSERT INTO standup_copies (copied_at, first_day, last_day, open_work_shown) VALUES (?, ?, ?, "
            "?)",
            {base::toDbTime(copy.copiedAt), dayText(copy.span.first), dayText(copy.span.last),
             flag(copy.openWorkShown)});
        id = inserted.lastInsertId.value_or(0);
        // Three lines get positions 0, 1 and 2; the reader sorts by them, so the vector's order
        // survives.
        std::int64_t position = 0;
        for (const auto& line : copy.openWork) {
            tx.execute(
                "INSERT INTO standup_open_work (copy_id, position, list, item, key, subject, line, since) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {id, position++, std::string(listName(line.list)), line.item, textOrNull(line.key),
                 line.subject, line.text, base::toDbTime(line.since)});
        }
    });
    return id;
}

std::optional<StandupCopy> lastStandupCopyBefore(const Database& db, base::Instant before) {
    // A row whose days or time cannot be read (written by hand, say) is passed over: the one before it
    // still says where the last stand-up ended.
    auto rows = db.select(
        "SELECT id, copied_at, first_day, last_day, open_work_shown FROM standup_copies WHERE copied_at < ? "
        "ORDER BY copied_at DESC, id DESC LIMIT 8",
        {base::toDbTime(before)});
    // Newest first, with the higher id winning between equal times. The first usable row ends the
    // search, and no more than eight are tried.
    for (const auto& row : rows) {
        auto first = dayOf(row["first_day"]);
        auto last = dayOf(row["last_day"]);
        std::optional<base::Instant> copiedAt;
        try {
            copiedAt = base::fromDbTimeOrNone(textOf(row["copied_at"]));
        } catch (const base::UnreadableDate&) {
            copiedAt = std::nullopt;
        }
        // A span that ends before it starts counts as unreadable; one day alone, with first equal
        // to last, passes.
        if (!first || !last || !copiedAt || *last < *first) {
            continue;
        }
        StandupCopy copy{.id = integerOf(row["id"]).value_or(0),
                         .copiedAt = *copiedAt,
                         .span = {*first, *last},
                         .openWorkShown = integerOf(row["open_work_shown"]).value_or(0) != 0,
                         .openWork = {}};
        for (const auto& line :
             db.select("SELECT list, item, key, subject, line, since FROM standup_open_work "
                       "WHERE copy_id = ? ORDER BY position",
                       {copy.id})) {
            std::optional<base::Instant> since;
            try {
                since = base::fromDbTimeOrNone(textOf(line["since"]));
            } catch (const base::UnreadableDate&) {
                since = std::nullopt;
            }
            copy.openWork.push_back(
                {.list = textOf(line["list"]) == "blockers" ? OpenWorkList::blockers : OpenWorkList::todo,
                 .item = textOf(line["item"]).value_or(""),
                 .key = textOf(line["key"]),
                 .subject = textOf(line["subject"]).value_or(""),
                 .text = textOf(line["line"]).value_or(""),
                 .since = since.value_or(copy.copiedAt)});
        }
        return copy;
    }
    return std::nullopt;
}

}  // namespace mirelda::store

/*
 * Loads the cached work items as WorkItem values and swaps one source's rows for a new set in a
 * single transaction. Null columns become empty text, zero or none, depending on whether the field
 * is optional.
 */
#include "store/work_items.h"

#include "base/time.h"

namespace mirelda::store {

std::vector<WorkItem> listWorkItems(const Database& db) {
    std::vector<WorkItem> items;
    for (const auto& row : db.select("SELECT * FROM work_items ORDER BY id")) {
        WorkItem item;
        item.id = integerOf(row["id"]).value_or(0);
        item.source = textOf(row["source"]).value_or("");
        item.kind = textOf(row["kind"]).value_or("");
        item.key = textOf(row["key"]).value_or("");
        item.ref = textOf(row["ref"]);
        item.title = textOf(row["title"]).value_or("");
        item.status = textOf(row["status"]);
        item.url = textOf(row["url"]);
        item.since = base::fromDbTimeOrNone(textOf(row["since"]));
        // Details that parse to something other than an object, such as an array, become an empty
        // object, so `details` keeps one shape.
        auto details = parseJsonOr(row["details"], nlohmann::json::object());
        item.details = details.is_object() ? std::move(details) : nlohmann::json::object();
        item.fetchedAt = base::fromDbTime(textOf(row["fetched_at"]).value_or(""));
        items.push_back(std::move(item));
    }
    return items;
}

void replaceWorkItems(const Database& db, std::string_view source, std::vector<InsertRow> rows) {
    db.inTransaction([&](const Transaction& tx) {
        // Filtering by source leaves the other sources' rows alone.
        tx.execute("DELETE FROM work_items WHERE source = ?", {std::string(source)});
        bulkInsert(tx, "work_items", std::move(rows));
    });
}

}  // namespace mirelda::store

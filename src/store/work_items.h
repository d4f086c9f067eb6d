#pragma once

#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/event_store.h"
#include "store/work_item.h"

namespace mirelda::store {

// Every row of `work_items`, in insertion order.
std::vector<WorkItem> listWorkItems(const Database& db);

// Replaces the rows of one source with `rows` (columns of `work_items`) at once: a reader sees the old
// rows or the new ones, and a failure midway keeps the old ones.
void replaceWorkItems(const Database& db, std::string_view source, std::vector<InsertRow> rows);

}  // namespace mirelda::store

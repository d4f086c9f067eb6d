#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "store/database.h"
#include "store/event_store.h"

namespace mirelda::store {

// One row of `work_items` as the views read it: an open ticket, an own merge request ("mr") or a
// merge request to review ("review").
struct WorkItem {
    std::int64_t id = 0;
    std::string source;  // "gitlab" or "jira"
    std::string kind;    // "ticket", "mr" or "review"
    std::string key;     // "QWTR-12" or "grp/app!38"
    std::optional<std::string> ref;
    std::string title;
    std::optional<std::string> status;
    std::optional<std::string> url;
    std::optional<base::Instant> since;
    nlohmann::json details = nlohmann::json::object();
    base::Instant fetchedAt{};
};

// Ticket key -> cached title (none when the tracker gave none).
using TicketTitleMap = std::map<std::string, std::optional<std::string>, std::less<>>;

// Every row of `work_items`, in insertion order.
std::vector<WorkItem> listWorkItems(const Database& db);

// Replaces the rows of one source with `rows` (columns of `work_items`) at once: a reader sees the old
// rows or the new ones, and a failure midway keeps the old ones.
void replaceWorkItems(const Database& db, std::string_view source, std::vector<InsertRow> rows);

}  // namespace mirelda::store

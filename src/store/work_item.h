#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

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

}  // namespace mirelda::store

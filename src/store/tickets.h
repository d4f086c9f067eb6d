#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "store/database.h"
#include "store/work_item.h"

namespace mirelda::store {

// The ticket keys named by events whose cached title is missing or has grown old at `now`: a title
// older than `titleMaxAge`, a key the tracker gave no title for older than `missingMaxAge`. In key order.
std::vector<std::string> dueTicketKeys(const Database& db, base::Instant now, std::chrono::hours titleMaxAge,
                                       std::chrono::hours missingMaxAge);

// Writes the title of one key (none: the tracker has none), fetched at `at`.
void storeTicketTitle(const Database& db, const std::string& key, const std::optional<std::string>& title,
                      base::Instant at);

// Key -> summary for the rows that have one; with `keys`, only those keys.
TicketTitleMap ticketTitleMap(const Database& db,
                              const std::optional<std::vector<std::string>>& keys = std::nullopt);

}  // namespace mirelda::store

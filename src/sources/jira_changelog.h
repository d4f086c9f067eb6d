#pragma once

#include <nlohmann/json_fwd.hpp>

#include <stop_token>

#include "net/http_client.h"

namespace mirelda::sources {

// Jira's search hands out at most 40 change-history entries per issue: an issue whose changelog holds
// fewer entries than its `total` was cut, and a busy ticket would lose transitions. Pages of this
// size are read from the issue's own changelog instead.
inline constexpr int changelogPageSize = 100;
// Far more entries than any ticket gathers; a server that never says it is done stops here.
inline constexpr int maxChangelogPages = 100;

// The search answer with every cut changelog read whole from GET /rest/api/3/issue/{key}/changelog
// (page after page by `startAt`, until `isLast` or `total`); the answer unchanged when no changelog
// was cut. A failing request fails with its error: a window read with a cut history would look
// complete.
nlohmann::json withWholeChangelogs(const net::HttpClient& client, const nlohmann::json& answer,
                                   std::stop_token stop);

}  // namespace mirelda::sources

#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <stop_token>

#include "net/http_client.h"
#include "sources/jira_source.h"

namespace mirelda::sources {

// Far more pages than a search of one window or of one user's open tickets fills; a server that
// kept handing out new tokens would otherwise be asked for ever.
inline constexpr int maxSearchPages = 1000;

// Sends the search `body` (POST /rest/api/3/search/jql) page after page, each time with the
// `nextPageToken` of the previous answer, and hands each answer to `page` (null when it is empty or
// not JSON). Ends after the first answer without a token. Fails, saying how many pages were read,
// when Jira hands out a token it already gave or more than `maxSearchPages` pages.
void searchJira(const net::HttpClient& client, nlohmann::json body,
                const std::function<void(const nlohmann::json& answer)>& page, std::stop_token stop);

// The same search on a site of that kind. Data Center's (POST /rest/api/2/search) is paged by
// `startAt`: the next page starts after the issues given so far, until an answer gives no issue or
// the `total` it states is reached.
void searchJira(const net::HttpClient& client, JiraKind kind, nlohmann::json body,
                const std::function<void(const nlohmann::json& answer)>& page, std::stop_token stop);

}  // namespace mirelda::sources

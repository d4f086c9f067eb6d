/*
 * Reads a Jira search to its end by putting each answer's page token into the next request, with
 * two stops against a server that never finishes.
 */
#include "sources/jira_search.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json_access.h"

namespace mirelda::sources {

namespace {

constexpr std::string_view searchPath = "/rest/api/3/search/jql";

}  // namespace

void searchJira(const net::HttpClient& client, nlohmann::json body,
                const std::function<void(const nlohmann::json&)>& page, std::stop_token stop) {
    std::set<std::string> given;
    for (int pages = 1;; ++pages) {
        auto answer = client.post(searchPath, body, stop).requireJson();
        // The page is handed over before its token is checked, so its content has reached the
        // caller even when a check below throws.
        page(answer);
        auto next = base::textAt(answer, {"nextPageToken"});
        if (!next || next->empty()) {
            return;
        }
        if (!given.insert(*next).second) {
            throw std::runtime_error("Jira repeated the page token of its search; stopped after " +
                                     std::to_string(pages) + " pages.");
        }
        // Reached only with a further token in hand, so a search of exactly maxSearchPages pages
        // ends normally.
        if (pages == maxSearchPages) {
            throw std::runtime_error("Jira's search had more than " + std::to_string(maxSearchPages) +
                                     " pages; stopped there.");
        }
        body["nextPageToken"] = *next;
    }
}

}  // namespace mirelda::sources

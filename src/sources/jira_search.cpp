/*
 * Runs a Jira search to its end and hands each answer to the caller's callback as it arrives. The
 * overload with a JiraKind chooses the paging: offsets for Data Center, page tokens otherwise.
 * Both loops write the next position into their own copy of the body. Both throw at the page
 * limit, by which time the callback has already had the earlier pages.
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
constexpr std::string_view offsetSearchPath = "/rest/api/2/search";

void searchByOffset(const net::HttpClient& client, nlohmann::json body,
                    const std::function<void(const nlohmann::json&)>& page, std::stop_token stop) {
    std::int64_t startAt = 0;
    for (int pages = 1;; ++pages) {
        body["startAt"] = startAt;
        auto answer = client.post(offsetSearchPath, body, stop).requireJson();
        page(answer);
        // Counting the issues given keeps a server that caps its pages from leaving gaps: asked
        // for 50 but given 20, the next page starts at 20.
        const auto given = static_cast<std::int64_t>(base::arrayAt(answer, {"issues"}).size());
        const nlohmann::json* total = base::memberAt(answer, {"total"});
        startAt += given;
        // Without an integer total, one page is all that is read.
        if (given == 0 || !total || !total->is_number_integer() || startAt >= total->get<std::int64_t>()) {
            return;
        }
        if (pages == maxSearchPages) {
            throw std::runtime_error("Jira's search had more than " + std::to_string(maxSearchPages) +
                                     " pages; stopped there.");
        }
    }
}

}  // namespace

void searchJira(const net::HttpClient& client, nlohmann::json body,
                const std::function<void(const nlohmann::json&)>& page, std::stop_token stop) {
    std::set<std::string> given;
    for (int pages = 1;; ++pages) {
        auto answer = client.post(searchPath, body, stop).requireJson();
        page(answer);
        auto next = base::textAt(answer, {"nextPageToken"});
        if (!next || next->empty()) {
            return;
        }
        // All earlier tokens are kept, not just the last, so a cycle such as A, B, A is caught
        // too.
        if (!given.insert(*next).second) {
            throw std::runtime_error("Jira repeated the page token of its search; stopped after " +
                                     std::to_string(pages) + " pages.");
        }
        // Checked only once another page is known to follow, so a search of exactly the maximum
        // ends normally.
        if (pages == maxSearchPages) {
            throw std::runtime_error("Jira's search had more than " + std::to_string(maxSearchPages) +
                                     " pages; stopped there.");
        }
        body["nextPageToken"] = *next;
    }
}

}  // namespace mirelda::sources

namespace mirelda::sources {

void searchJira(const net::HttpClient& client, JiraKind kind, nlohmann::json body,
                const std::function<void(const nlohmann::json&)>& page, std::stop_token stop) {
    if (kind == JiraKind::dataCenter) {
        searchByOffset(client, std::move(body), page, stop);
    } else {
        searchJira(client, std::move(body), page, stop);
    }
}

}  // namespace mirelda::sources

/*
 * Fills in the changelogs that a search answer gives only in part, reading them from each issue's
 * own endpoint. withWholeChangelogs picks the issues whose stated total exceeds the entries given,
 * wholeChangelog pages through each one, and the result goes into a copy of the answer. A failed
 * request or the page limit throws before that copy is returned, so the caller never gets a
 * half-filled one.
 */
#include "sources/jira_changelog.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "base/json_access.h"
#include "base/text.h"

namespace mirelda::sources {

namespace {

using nlohmann::json;

// A missing, negative, fractional or non-numeric count reads as 0.
std::size_t countAt(const json& value, std::initializer_list<std::string_view> path) {
    const json* number = base::memberAt(value, path);
    return number && number->is_number_unsigned() ? number->get<std::size_t>()
           : number && number->is_number_integer() && number->get<std::int64_t>() > 0
               ? static_cast<std::size_t>(number->get<std::int64_t>())
               : 0;
}

bool isCut(const json& issue) {
    return countAt(issue, {"changelog", "total"}) > base::arrayAt(issue, {"changelog", "histories"}).size();
}

json wholeChangelog(const net::HttpClient& client, const std::string& key, std::stop_token stop) {
    const std::string path = "/rest/api/3/issue/" + base::percentEncode(key) + "/changelog";
    json histories = json::array();
    for (int page = 0; page < maxChangelogPages; ++page) {
        // The offset is what has been collected so far, not page times page size: after a server
        // gives only 50 of the 100 asked for, the next request starts at 50.
        auto answer = client
                          .get(path,
                               {{"startAt", static_cast<std::int64_t>(histories.size())},
                                {"maxResults", changelogPageSize}},
                               stop)
                          .requireJson();
        const json& values = base::arrayAt(answer, {"values"});
        histories.insert(histories.end(), values.begin(), values.end());
        const json* last = base::memberAt(answer, {"isLast"});
        const bool isLast =
            last && last->is_boolean() ? last->get<bool>() : histories.size() >= countAt(answer, {"total"});
        // An empty page would leave the offset where it is, so it ends the read too.
        if (isLast || values.empty()) {
            return histories;
        }
    }
    throw std::runtime_error("Jira's change history of " + key + " had more than " +
                             std::to_string(maxChangelogPages * changelogPageSize) +
                             " entries; stopped there.");
}

}  // namespace

json withWholeChangelogs(const net::HttpClient& client, const json& answer, std::stop_token stop) {
    const json& issues = base::arrayAt(answer, {"issues"});
    if (std::none_of(issues.begin(), issues.end(), isCut)) {
        return answer;
    }
    json whole = answer;
    for (auto& issue : whole["issues"]) {
        auto key = base::textAt(issue, {"key"});
        if (!isCut(issue) || !key || key->empty()) {
            continue;
        }
        auto histories = wholeChangelog(client, *key, stop);
        // The size is taken before the move below empties the array.
        issue["changelog"]["total"] = histories.size();
        issue["changelog"]["histories"] = std::move(histories);
    }
    return whole;
}

}  // namespace mirelda::sources

#include "support/jira_answers.h"

#include <algorithm>
#include <utility>

#include "support/json_list.h"

namespace mirelda::testing::jira {

using nlohmann::json;

json person(const std::string& accountId) {
    return {{"accountId", accountId}, {"displayName", "Someone"}};
}

json history(const std::string& id, const std::string& author, const std::string& created, json items) {
    return {
        {"id", id}, {"author", person(author)}, {"created", created}, {"items", jsonList(std::move(items))}};
}

json item(const std::string& field, const std::string& from, const std::string& to) {
    return {{"field", field}, {"fromString", from}, {"toString", to}};
}

json comment(const std::string& id, const std::string& author, const std::string& created) {
    return {{"id", id}, {"author", person(author)}, {"created", created}, {"body", "text"}};
}

json changedIssue(const std::string& key, const std::string& creator, const std::string& created,
                  json histories, json comments, const std::string& summary) {
    return {{"key", key},
            {"fields",
             {{"summary", summary},
              {"created", created},
              {"creator", person(creator)},
              {"comment", {{"comments", jsonList(std::move(comments))}, {"total", 1}}}}},
            {"changelog", {{"histories", jsonList(std::move(histories))}}}};
}

json assignedIssue(const std::string& key, const std::string& summary, const std::string& status,
                   const std::string& category, const std::string& categoryChangedAt, json issueType) {
    return {{"key", key},
            {"fields",
             {{"summary", summary},
              {"status", {{"name", status}, {"statusCategory", {{"key", category}}}}},
              {"statuscategorychangedate", categoryChangedAt},
              {"issuetype", std::move(issueType)}}}};
}

json cutChangelog(json issue, std::size_t shown) {
    json& changelog = issue["changelog"];
    json all = changelog["histories"];
    json kept(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(shown, all.size())));
    changelog = {{"startAt", 0}, {"maxResults", kept.size()}, {"total", all.size()}, {"histories", kept}};
    return issue;
}

Reply changelogPage(const json& histories, std::size_t startAt, std::size_t maxResults) {
    std::size_t from = std::min(startAt, histories.size());
    std::size_t to = std::min(from + maxResults, histories.size());
    json values(histories.begin() + static_cast<std::ptrdiff_t>(from),
                histories.begin() + static_cast<std::ptrdiff_t>(to));
    return Reply::json({{"self", "https://jira.example/rest/api/3/issue/QWTR-9/changelog"},
                        {"maxResults", maxResults},
                        {"startAt", startAt},
                        {"total", histories.size()},
                        {"isLast", to == histories.size()},
                        {"values", values}});
}

Reply searchPage(json issues, const std::string& nextPageToken) {
    json page = {{"issues", std::move(issues)}};
    if (!nextPageToken.empty()) {
        page["nextPageToken"] = nextPageToken;
    }
    return Reply::json(page);
}

}  // namespace mirelda::testing::jira

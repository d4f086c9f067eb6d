/*
 * Builds Jira's answers as JSON in two forms: the outer namespace knows people by `accountId` and
 * pages its search with a token, the nested `datacenter` knows them by key and name and pages by
 * offset. The small builders nest: people go into histories and comments, these into issues, and
 * issues into search pages. Functions of `datacenter` hide the outer ones of the same name, so
 * each form has to build its issues from its own parts.
 */
#include "support/jira_answers.h"

#include <algorithm>
#include <utility>

#include "support/json_list.h"

namespace mirelda::testing::jira {

using nlohmann::json;

// Everyone has the same display name, so only the account id tells two people apart.
json person(const std::string& accountId) {
    return {{"accountId", accountId}, {"displayName", "Someone"}};
}

json history(const std::string& id, const std::string& author, const std::string& created, json items) {
    return {
        {"id", id}, {"author", person(author)}, {"created", created}, {"items", jsonList(std::move(items))}};
}

// Gives only the readable values, without the ids that Jira puts beside them under `from` and
// `to`.
json item(const std::string& field, const std::string& from, const std::string& to) {
    return {{"field", field}, {"fromString", from}, {"toString", to}};
}

json comment(const std::string& id, const std::string& author, const std::string& created) {
    return {{"id", id}, {"author", person(author)}, {"created", created}, {"body", "text"}};
}

// The comments sit inside `fields` but the changelog beside it, and a reader has to look for each
// in its own place.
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

// `status` is the name people see and `category` the key of the group it belongs to, such as "In
// Review" in "indeterminate". `issueType` is the whole object, put in as given.
json assignedIssue(const std::string& key, const std::string& summary, const std::string& status,
                   const std::string& category, const std::string& categoryChangedAt, json issueType) {
    return {{"key", key},
            {"fields",
             {{"summary", summary},
              {"status", {{"name", status}, {"statusCategory", {{"key", category}}}}},
              {"statuscategorychangedate", categoryChangedAt},
              {"issuetype", std::move(issueType)}}}};
}

// Shortens the changelog inside an issue as Jira does when it is long, while `total` still tells
// the full count. With 5 histories and `shown` 2, the issue lists the first 2 with `maxResults` 2
// and `total` 5, from which a reader can tell that 3 are left to fetch. The issue needs its
// changelog already, as `changedIssue` makes it.
json cutChangelog(json issue, std::size_t shown) {
    json& changelog = issue["changelog"];
    json all = changelog["histories"];
    // The limit keeps a `shown` above the number of histories from running past the end; the list
    // is then kept whole.
    json kept(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(shown, all.size())));
    changelog = {{"startAt", 0}, {"maxResults", kept.size()}, {"total", all.size()}, {"histories", kept}};
    return issue;
}

// Both ends are held within the list. Of 5 histories, `startAt` 4 with `maxResults` 2 gives the
// fifth alone and `isLast` true; a start past the end gives an empty page that is also the last.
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

// An empty token stands for the last page: the key is then left out altogether, not sent as an
// empty string.
Reply searchPage(json issues, const std::string& nextPageToken) {
    json page = {{"issues", std::move(issues)}};
    if (!nextPageToken.empty()) {
        page["nextPageToken"] = nextPageToken;
    }
    return Reply::json(page);
}

}  // namespace mirelda::testing::jira

namespace mirelda::testing::jira::datacenter {

using nlohmann::json;

// Key and name are given separately, so a test can make them differ; the address of the account
// and its e-mail follow the name.
json myself(const std::string& key, const std::string& name) {
    return {{"self", "https://jira.example/rest/api/2/user?username=" + name},
            {"key", key},
            {"name", name},
            {"emailAddress", name + "@example.com"},
            {"displayName", "Ada Lovelace"},
            {"active", true},
            {"timeZone", "Europe/Paris"},
            {"locale", "en_GB"},
            {"groups", {{"size", 1}, {"items", json::array()}}},
            {"expand", "groups,applicationRoles"}};
}

// The name is made to differ from the key ("u1" is named "u1-name"), so code that compares one
// with the other finds no match.
json person(const std::string& key) {
    return {{"self", "https://jira.example/rest/api/2/user?username=" + key},
            {"name", key + "-name"},
            {"key", key},
            {"displayName", "Someone"},
            {"active", true},
            {"timeZone", "Europe/Paris"}};
}

// Reads like the outer `history`, but `person` here is the one of this namespace, with key and
// name in place of an account id.
json history(const std::string& id, const std::string& author, const std::string& created, json items) {
    return {
        {"id", id}, {"author", person(author)}, {"created", created}, {"items", jsonList(std::move(items))}};
}

// Author and date are used for the update too, as on a comment nobody has edited.
json comment(const std::string& id, const std::string& author, const std::string& created,
             const std::string& body) {
    return {{"self", "https://jira.example/rest/api/2/issue/10001/comment/" + id},
            {"id", id},
            {"author", person(author)},
            {"updateAuthor", person(author)},
            {"created", created},
            {"updated", created},
            {"body", body}};
}

json changedIssue(const std::string& key, const std::string& creator, const std::string& created,
                  json histories, json comments, const std::string& summary) {
    json listed = jsonList(std::move(histories));
    json said = jsonList(std::move(comments));
    // Counted before the lists are moved into the answer below, where they could no longer be
    // asked for their size. Both totals match what is listed, so nothing looks cut off.
    const auto historyCount = listed.size();
    const auto commentCount = said.size();
    return {{"expand", "operations,versionedRepresentations,editmeta,changelog,renderedFields"},
            {"id", "10001"},
            {"self", "https://jira.example/rest/api/2/issue/10001"},
            {"key", key},
            {"fields",
             {{"summary", summary},
              {"created", created},
              {"creator", person(creator)},
              {"comment",
               {{"comments", std::move(said)},
                {"maxResults", commentCount},
                {"total", commentCount},
                {"startAt", 0}}}}},
            {"changelog",
             {{"startAt", 0},
              {"maxResults", historyCount},
              {"total", historyCount},
              {"histories", std::move(listed)}}}};
}

// Takes the page from the request's JSON body, which has to be an object. Of 120 issues, `startAt`
// 100 with the default of 50 gives the last 20, and 120 gives none. `maxResults` repeats what was
// asked, not how many came back, so a reader has to count the issues and compare with `total`.
Reply searchPage(const RecordedRequest& request, const json& all) {
    const json body = request.json();
    const auto startAt = body.value("startAt", std::size_t{0});
    const auto maxResults = body.value("maxResults", std::size_t{50});
    json issues = json::array();
    for (std::size_t i = startAt; i < all.size() && issues.size() < maxResults; ++i) {
        issues.push_back(all[i]);
    }
    return Reply::json({{"expand", "schema,names"},
                        {"startAt", startAt},
                        {"maxResults", maxResults},
                        {"total", all.size()},
                        {"issues", std::move(issues)}});
}

// The version stands here twice, as text and as numbers, and the two have to change together. Only
// the address and the deployment type vary between tests.
json serverInfo(const std::string& baseUrl, const std::string& deploymentType) {
    return {{"baseUrl", baseUrl},
            {"version", "9.12.2"},
            {"versionNumbers", {9, 12, 2}},
            {"deploymentType", deploymentType},
            {"buildNumber", 9120002},
            {"buildDate", "2024-01-09T00:00:00.000+0000"},
            {"serverTime", "2025-03-05T10:00:00.000+0100"},
            {"scmInfo", "0"},
            {"serverTitle", "Jira"}};
}

}  // namespace mirelda::testing::jira::datacenter

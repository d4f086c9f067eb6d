#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "support/stand_in_server.h"

// Records of Jira's REST API (version 3) as a stand-in Jira site answers them.
namespace mirelda::testing::jira {

// A person as Jira names one inside a record.
nlohmann::json person(const std::string& accountId);

// One entry of an issue's changelog: who changed it, when, and the changed fields (`item`s).
nlohmann::json history(const std::string& id, const std::string& author, const std::string& created,
                       nlohmann::json items);
// One changed field of a changelog entry.
nlohmann::json item(const std::string& field, const std::string& from = "", const std::string& to = "");
// One comment of an issue.
nlohmann::json comment(const std::string& id, const std::string& author, const std::string& created);

// An issue as the collector's search returns it: its creation, changelog and comments expanded.
nlohmann::json changedIssue(const std::string& key, const std::string& creator, const std::string& created,
                            nlohmann::json histories, nlohmann::json comments,
                            const std::string& summary = "Fix the login");

// An issue as the open work's search returns it: a ticket assigned to the user, in a status of the
// given category ("new", "indeterminate"), with the type given as Jira writes it.
nlohmann::json assignedIssue(const std::string& key, const std::string& summary, const std::string& status,
                             const std::string& category, const std::string& categoryChangedAt,
                             nlohmann::json issueType);

// The issue's changelog as a search answer cuts it: the first `shown` of `histories`, with `total`
// saying how many there are (Jira gives at most 40 there).
nlohmann::json cutChangelog(nlohmann::json issue, std::size_t shown);

// One page of GET /rest/api/3/issue/{key}/changelog: the entries from `startAt`, at most
// `maxResults` of them, with the whole count and whether it is the last page.
Reply changelogPage(const nlohmann::json& histories, std::size_t startAt, std::size_t maxResults);

// One page of POST /rest/api/3/search/jql; the next page's token when one follows.
Reply searchPage(nlohmann::json issues, const std::string& nextPageToken = "");

}  // namespace mirelda::testing::jira

// The same records as Jira Data Center (and Server) answers them through REST v2: people named by
// `key` and `name` (no accountId), comment bodies in plain text, the search paged by startAt.
namespace mirelda::testing::jira::datacenter {

// GET /rest/api/2/myself.
nlohmann::json myself(const std::string& key, const std::string& name);
// A person inside a record.
nlohmann::json person(const std::string& key);
nlohmann::json history(const std::string& id, const std::string& author, const std::string& created,
                       nlohmann::json items);
nlohmann::json comment(const std::string& id, const std::string& author, const std::string& created,
                       const std::string& body = "Plain text, as Data Center keeps it.");
nlohmann::json changedIssue(const std::string& key, const std::string& creator, const std::string& created,
                            nlohmann::json histories, nlohmann::json comments,
                            const std::string& summary = "Fix the login");
// POST /rest/api/2/search: the issues of `all` from the request's startAt, at most its maxResults,
// with the total.
Reply searchPage(const RecordedRequest& request, const nlohmann::json& all);
// GET /rest/api/2/serverInfo of a site whose deploymentType is "DataCenter", "Server" or "Cloud".
nlohmann::json serverInfo(const std::string& baseUrl, const std::string& deploymentType = "DataCenter");

}  // namespace mirelda::testing::jira::datacenter

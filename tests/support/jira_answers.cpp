/*
 * Builds Jira records as nested JSON from the inside out. Changed fields go into changelog
 * entries, and these go with comments into an issue; people are written the same way in each
 * place. Finished issues are then wrapped in a page that becomes the server's reply.
 */
#include "support/jira_answers.h"

#include <utility>

#include "support/json_list.h"

namespace mirelda::testing::jira {

using nlohmann::json;

json person(const std::string& accountId) {
    // The display name is the same for everyone, so only the account id tells two people apart.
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

// `issues` goes in as given, without `jsonList`, so a single issue must already be wrapped in an
// array.
Reply searchPage(json issues, const std::string& nextPageToken) {
    json page = {{"issues", std::move(issues)}};
    // The key is left out on the last page, not sent as an empty string.
    if (!nextPageToken.empty()) {
        page["nextPageToken"] = nextPageToken;
    }
    return Reply::json(page);
}

}  // namespace mirelda::testing::jira

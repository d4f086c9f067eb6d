/*
 * Reads the user's open work from GitLab and Jira and stores it as the current list of one
 * account. OpenWork::refresh() looks the account up, lets the reader named in its catalogue entry
 * fetch OpenWorkRow values, scopes their ticket references, and hands the finished rows to the
 * store in one replacement. The readers touch no database: they return rows or throw, and a throw
 * leaves refresh() before anything is replaced. Answers of the services are read leniently, so a
 * missing member gives an empty optional, a JSON null or a skipped entry rather than a failure.
 */
#include "collect/open_work.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"
#include "collect/source_accounts.h"
#include "collect/source_catalogue.h"
#include "sources/gitlab_source.h"
#include "sources/jira_search.h"
#include "sources/jira_source.h"
#include "store/account_ids.h"
#include "store/event_store.h"
#include "store/work_items.h"

namespace mirelda::collect {
namespace {

using base::arrayAt;
using base::isTrueAt;
using base::memberAt;
using base::objectAt;
using base::scalarTextAt;
using base::textAt;
using nlohmann::json;
using nlohmann::ordered_json;

// Each GitLab list is read as one page: beyond this many open merge requests, the rest is not shown.
constexpr std::size_t gitlabPageSize = 100;
constexpr int jiraPageSize = 100;

// Brings a service's time stamp into the store's own form; a member that is missing stays none, so
// the row's `since` becomes null.
std::optional<std::string> dbTimeAt(const json& value, std::initializer_list<std::string_view> path) {
    auto text = textAt(value, path);
    if (!text) {
        return std::nullopt;
    }
    return base::toDbTime(base::parseInstant(*text));
}

// Writes a missing text as JSON null, so the member is present in `details` either way.
ordered_json nullableText(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The first page's worth of a GitLab list; an answer that is not a list (empty, not JSON) holds nothing.
std::vector<json> firstPage(const json& answer) {
    std::vector<json> entries;
    if (!answer.is_array()) {
        return entries;
    }
    for (const auto& entry : answer) {
        // The limit holds for the answer as well as for the request: a server that sends more than
        // `per_page` entries is still cut at 100.
        if (entries.size() == gitlabPageSize) {
            break;
        }
        entries.push_back(entry);
    }
    return entries;
}

// Who the token belongs to, in the two forms needed below: the username narrows the review list in
// the request, the id recognises the user among authors and approvers. The id is kept as text
// because the ids it is compared with are read as text too.
struct GitLabUser {
    std::string id;
    std::string username;
};

// Without both, the review list would not be narrowed to the user and would hold every open merge
// request the token can see.
GitLabUser currentUser(const net::HttpClient& client, std::stop_token stop) {
    auto answer = client.get("/user", stop).requireJson();
    auto id = scalarTextAt(answer, {"id"});
    auto username = textAt(answer, {"username"});
    if (!id || id->empty() || !username || username->empty()) {
        throw std::runtime_error("GitLab did not say who the access token belongs to (/user).");
    }
    return {std::move(*id), std::move(*username)};
}

// The address of a list entry's merge request; none for an entry that does not name one.
std::optional<std::string> mergeRequestPath(const json& entry) {
    // Both parts are needed, as a merge request's `iid` counts within its project only. The path
    // is used as it stands for the full record and with "/approvals" added for the approvals.
    auto projectId = scalarTextAt(entry, {"project_id"});
    auto iid = scalarTextAt(entry, {"iid"});
    if (!projectId || projectId->empty() || !iid || iid->empty()) {
        return std::nullopt;
    }
    return "/projects/" + base::percentEncode(*projectId) + "/merge_requests/" + base::percentEncode(*iid);
}

// What `mr` and `review` rows share.
OpenWorkRow mergeRequestRow(std::string kind, const json& entry, const sources::TicketRefs& refs) {
    const std::string projectId = scalarTextAt(entry, {"project_id"}).value_or("");
    const std::string iid = scalarTextAt(entry, {"iid"}).value_or("");
    auto title = textAt(entry, {"title"});
    OpenWorkRow row;
    row.kind = std::move(kind);
    // Without a full reference the key is built from the numbers: project 12 and merge request 34
    // give "12!34".
    row.key = textAt(entry, {"references", "full"}).value_or(projectId + "!" + iid);
    // The ticket is looked for in the title and in the name of the source branch, as either may
    // carry its key.
    row.ref = refs.find({title, textAt(entry, {"source_branch"})});
    // The "!34 " in front counts towards the limit, so a long title loses its end and never its
    // number.
    row.title = base::firstCodePoints("!" + iid + " " + title.value_or(""), store::titleLimit);
    row.url = textAt(entry, {"web_url"});
    row.since = dbTimeAt(entry, {"created_at"});
    return row;
}

// GitLab before `draft` marked the same state as `work_in_progress`.
bool isDraft(const json& entry) {
    return isTrueAt(entry, {"draft"}) || isTrueAt(entry, {"work_in_progress"});
}

// An approval without a user id gives none, which equals no id, so it never counts as the user's
// own.
bool approvedBy(const json& approvals, const std::string& userId) {
    const auto& approvers = arrayAt(approvals, {"approved_by"});
    return std::any_of(approvers.begin(), approvers.end(), [&](const json& approval) {
        return scalarTextAt(approval, {"user", "id"}) == userId;
    });
}

}  // namespace

std::vector<OpenWorkRow> gitlabOpenWork(const store::Settings& settings, const sources::TicketRefs& refs,
                                        std::stop_token stop) {
    const auto client = sources::gitlabClient(settings.text(store::field::gitlabUrl),
                                              settings.text(store::field::gitlabToken));
    const auto user = currentUser(client, stop);
    std::vector<OpenWorkRow> rows;

    auto created =
        client.get("/merge_requests",
                   {{"scope", "created_by_me"}, {"state", "opened"}, {"per_page", gitlabPageSize}}, stop);
    for (const auto& entry : firstPage(created.requireJson())) {
        auto path = mergeRequestPath(entry);
        if (!path) {
            continue;
        }
        // Each own merge request costs two more requests, one after the other: the pipeline and
        // the approvals are read from these answers and not from the list. If either throws, the
        // whole read ends, so no half-filled list is returned.
        const auto record = client.get(*path, stop).requireJson();
        const auto approvals = client.get(*path + "/approvals", stop).requireJson();
        auto row = mergeRequestRow("mr", entry, refs);
        row.status = textAt(record, {"detailed_merge_status"});
        // The list entry's status stands in when the single record names none.
        if (!row.status) {
            row.status = textAt(entry, {"detailed_merge_status"});
        }
        ordered_json reviewers = ordered_json::array();
        for (const auto& reviewer : arrayAt(entry, {"reviewers"})) {
            // A reviewer without a username is kept as null, so the number of reviewers stays
            // right.
            reviewers.push_back(nullableText(textAt(reviewer, {"username"})));
        }
        row.details["draft"] = isDraft(entry);
        row.details["conflicts"] = isTrueAt(entry, {"has_conflicts"});
        row.details["pipeline"] = nullableText(textAt(record, {"head_pipeline", "status"}));
        row.details["approvals"] = arrayAt(approvals, {"approved_by"}).size();
        row.details["reviewers"] = std::move(reviewers);
        rows.push_back(std::move(row));
    }

    auto toReview = client.get("/merge_requests",
                               {{"reviewer_username", user.username},
                                {"scope", "all"},
                                {"state", "opened"},
                                {"per_page", gitlabPageSize}},
                               stop);
    for (const auto& entry : firstPage(toReview.requireJson())) {
        // The user's own merge requests are already listed as `mr`; drafts are not ready for review.
        if (scalarTextAt(entry, {"author", "id"}) == user.id || isDraft(entry)) {
            continue;
        }
        auto path = mergeRequestPath(entry);
        // Asked last because it costs a request for each entry; the checks above need the list
        // alone. What the user has approved already needs no further review and is left out.
        if (!path || approvedBy(client.get(*path + "/approvals", stop).requireJson(), user.id)) {
            continue;
        }
        auto row = mergeRequestRow("review", entry, refs);
        row.status = textAt(entry, {"detailed_merge_status"});
        auto author = textAt(entry, {"author", "name"});
        // The display name is preferred, then the username, then null.
        row.details["author"] = nullableText(author ? author : textAt(entry, {"author", "username"}));
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Jira counts its issue types by level: ordinary issues are at 0, sub-tasks below, epics at 1 and
// larger groupings above. A level that is missing or not a number counts as no epic.
bool isEpic(const json& fields) {
    auto level = memberAt(fields, {"issuetype", "hierarchyLevel"});
    return level && level->is_number() && level->get<double>() >= 1;
}

}  // namespace

std::vector<OpenWorkRow> jiraOpenWork(const store::Settings& settings, const sources::TicketRefs&,
                                      std::stop_token stop) {
    const sources::JiraConfig config = jiraConfigOf(settings);
    const std::string base = sources::jiraBaseUrl(config.url);
    auto client = sources::jiraClient(config);
    // In this notation the outer list becomes a JSON object, since each of its elements is a pair
    // that starts with a string; the four names under "fields" are not pairs and become an array.
    json body = {{"jql", "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC"},
                 {"maxResults", jiraPageSize},
                 {"fields", {"summary", "status", "statuscategorychangedate", "issuetype"}}};
    std::vector<OpenWorkRow> rows;
    // Handed to searchJira() to be called with an answer; it appends to `rows`, so the tickets of
    // several pages gather in the order they arrive.
    auto readPage = [&](const json& answer) {
        for (const auto& issue : arrayAt(answer, {"issues"})) {
            auto key = textAt(issue, {"key"});
            // A ticket is stored and linked by its key, so an issue without one cannot be kept.
            if (!key || key->empty()) {
                continue;
            }
            const json& fields = objectAt(issue, {"fields"});
            OpenWorkRow row;
            row.kind = "ticket";
            row.key = *key;
            // A ticket refers to itself, so that `ref` names the ticket for these rows as it does
            // for merge requests.
            row.ref = *key;
            row.title = base::firstCodePoints(textAt(fields, {"summary"}).value_or(""), store::titleLimit);
            row.status = textAt(fields, {"status", "name"});
            row.url = sources::jiraBrowseUrl(base, *key);
            row.since = dbTimeAt(fields, {"statuscategorychangedate"});
            row.details["category"] = nullableText(textAt(fields, {"status", "statusCategory", "key"}));
            row.details["epic"] = isEpic(fields);
            rows.push_back(std::move(row));
        }
    };
    sources::searchJira(client, config.kind, std::move(body), readPage, stop);
    return rows;
}

namespace {

// Counts in a list and not in a map, so the kinds are told in the order they first appear: rows
// mr, mr, review give "2 mr(s), 1 review(s)".
std::string resultText(const std::vector<OpenWorkRow>& rows) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& row : rows) {
        auto found =
            std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == row.kind; });
        if (found == counts.end()) {
            counts.emplace_back(row.kind, 1);
        } else {
            ++found->second;
        }
    }
    if (counts.empty()) {
        return "nothing open";
    }
    std::string text;
    for (const auto& [kind, count] : counts) {
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(count) + " " + kind + "(s)";
    }
    return text;
}

}  // namespace

// Members are initialised in the order the class declares them: the scopes read `settings_`, as
// the parameter has been moved from by then, and the references need the scopes' project keys.
// Reordering the members would break this.
OpenWork::OpenWork(store::Settings settings, store::Database db)
    : settings_(std::move(settings)),
      db_(std::move(db)),
      scopes_(std::make_shared<const TicketScopes>(settings_)),
      refs_(scopes_->projectKeys()) {}

std::vector<std::string> OpenWork::configured() const {
    std::vector<std::string> sources;
    for (const auto& account : sourceAccounts(settings_)) {
        if (account.entry->openWork && store::isSourceConfigured(account.entry->settings, account.settings)) {
            sources.push_back(account.name);
        }
    }
    return sources;
}

std::string OpenWork::refresh(std::string_view source, std::stop_token stop) const {
    auto account = sourceAccountNamed(settings_, source);
    if (!account || !account->entry->openWork) {
        throw std::invalid_argument("No open work is read from \"" + std::string(source) + "\".");
    }
    // The account's own name is used from here on, for the rows and for the replacement, so both
    // speak of the same list.
    const std::string& name = account->name;
    auto fetched = account->entry->openWork(account->settings, refs_, stop);
    for (auto& row : fetched) {
        // Tickets of a ticket site get the account's label on key and reference alike, so that the
        // two still agree. Other sources keep their keys, and just the ticket they refer to is
        // scoped.
        if (account->entry->ticketSite) {
            row.key = store::scopedTicketKey(row.key, account->label);
            row.ref =
                row.ref ? std::optional(store::scopedTicketKey(*row.ref, account->label)) : std::nullopt;
        } else {
            row.ref = scopes_->scoped(row.ref);
        }
    }
    // Taken once after the fetch, so all rows of one refresh carry the same time.
    const std::string fetchedAt = base::toDbTime(base::Clock::now());

    std::vector<store::InsertRow> rows;
    rows.reserve(fetched.size());
    for (const auto& row : fetched) {
        store::InsertRow insert;
        insert.set("source", name)
            .set("kind", row.kind)
            .set("key", row.key)
            .set("ref", store::textOrNull(row.ref))
            .set("title", row.title)
            .set("status", store::textOrNull(row.status))
            .set("url", store::textOrNull(row.url))
            .set("since", store::textOrNull(row.since))
            .set("details", row.details.dump())
            .set("fetched_at", fetchedAt);
        rows.push_back(std::move(insert));
    }
    // An empty list is passed on as well: when nothing is open any more, the account's earlier
    // rows have to go.
    store::replaceWorkItems(db_, name, std::move(rows));
    return resultText(fetched);
}

}  // namespace mirelda::collect

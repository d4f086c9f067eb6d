#include "collect/open_work.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/text.h"
#include "app/time.h"
#include "sources/jira_source.h"
#include "sources/json_access.h"
#include "store/event_store.h"

namespace mirelda::collect {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using sources::arrayAt;
using sources::memberAt;
using sources::objectAt;
using sources::textAt;

constexpr int jiraPageSize = 100;

struct FetchedRow {
    std::string kind;
    std::string key;
    std::optional<std::string> ref;
    std::string title;
    std::optional<std::string> status;
    std::optional<std::string> url;
    std::optional<std::string> since;
    // Written with its members in the order they were set.
    ordered_json details = ordered_json::object();
};

std::optional<std::string> dbTimeAt(const json& value, std::initializer_list<std::string_view> path) {
    auto text = textAt(value, path);
    if (!text) {
        return std::nullopt;
    }
    return app::toDbTime(app::parseInstant(*text));
}

ordered_json nullableText(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

bool isEpic(const json& fields) {
    auto level = memberAt(fields, {"issuetype", "hierarchyLevel"});
    return level && level->is_number() && level->get<double>() >= 1;
}

std::vector<FetchedRow> fetchJira(const store::SettingsMap& settings, std::stop_token stop) {
    const sources::JiraConfig config{store::settingOf(settings, "jira.url"),
                                     store::settingOf(settings, "jira.email"),
                                     store::settingOf(settings, "jira.token")};
    const std::string base = sources::jiraBaseUrl(config.url);
    auto client = sources::jiraClient(config);
    json body = {{"jql", "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC"},
                 {"maxResults", jiraPageSize},
                 {"fields", {"summary", "status", "statuscategorychangedate", "issuetype"}}};
    std::vector<FetchedRow> rows;
    while (true) {
        auto answer = client.post("/rest/api/3/search/jql", body, stop).json();
        for (const auto& issue : arrayAt(answer, {"issues"})) {
            auto key = textAt(issue, {"key"});
            if (!key || key->empty()) {
                continue;
            }
            const json& fields = objectAt(issue, {"fields"});
            FetchedRow row;
            row.kind = "ticket";
            row.key = *key;
            row.ref = *key;
            row.title = app::firstCodePoints(textAt(fields, {"summary"}).value_or(""), store::titleLimit);
            row.status = textAt(fields, {"status", "name"});
            row.url = sources::jiraBrowseUrl(base, *key);
            row.since = dbTimeAt(fields, {"statuscategorychangedate"});
            row.details["category"] = nullableText(textAt(fields, {"status", "statusCategory", "key"}));
            row.details["epic"] = isEpic(fields);
            rows.push_back(std::move(row));
        }
        auto next = textAt(answer, {"nextPageToken"});
        if (!next || next->empty()) {
            break;
        }
        body["nextPageToken"] = *next;
    }
    return rows;
}

std::string resultText(const std::vector<FetchedRow>& rows) {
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

OpenWork::OpenWork(store::SettingsMap settings, store::Database db)
    : settings_(std::move(settings)),
      db_(std::move(db)),
      refs_(store::settingOf(settings_, "jira.project_keys")) {}

std::vector<std::string> OpenWork::configured() const {
    std::vector<std::string> sources;
    // GitLab's open work needs the GitLab client, which this build does not have yet.
    if (store::isSourceConfigured("jira", settings_)) {
        sources.emplace_back("jira");
    }
    return sources;
}

std::string OpenWork::refresh(std::string_view source, std::stop_token stop) const {
    if (source == "gitlab") {
        throw std::runtime_error("Open work from GitLab is not available yet in this build.");
    }
    const std::string name = "jira";
    auto fetched = fetchJira(settings_, stop);
    const std::string fetchedAt = app::toDbTime(app::Clock::now());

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
    db_.execute("DELETE FROM work_items WHERE source = ?", {name});
    store::bulkInsert(db_, "work_items", std::move(rows));
    return resultText(fetched);
}

std::vector<store::WorkItem> listWorkItems(const store::Database& db) {
    std::vector<store::WorkItem> items;
    for (const auto& row : db.select("SELECT * FROM work_items ORDER BY id")) {
        store::WorkItem item;
        item.id = store::integerOf(row["id"]).value_or(0);
        item.source = store::textOf(row["source"]).value_or("");
        item.kind = store::textOf(row["kind"]).value_or("");
        item.key = store::textOf(row["key"]).value_or("");
        item.ref = store::textOf(row["ref"]);
        item.title = store::textOf(row["title"]).value_or("");
        item.status = store::textOf(row["status"]);
        item.url = store::textOf(row["url"]);
        item.since = app::fromDbTimeOrNone(store::textOf(row["since"]));
        auto details = store::parseJsonOr(row["details"], json::object());
        item.details = details.is_object() ? std::move(details) : json::object();
        item.fetchedAt = app::fromDbTime(store::textOf(row["fetched_at"]).value_or(""));
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace mirelda::collect

/*
 * Turns Jira's issues into events for one user and one time window. JiraSource::collect first
 * learns who the token belongs to, then searches for issues updated in the window, and passes each
 * page to jiraAnswerEvents, which needs no connection. The search only finds candidates:
 * collectIssue then checks author and time of each creation, change and comment before it reaches
 * the sink. The user's id and the member it was read from belong together, since issue records are
 * compared by that same member.
 */
#include "sources/jira_source.h"

#include <stdexcept>
#include <utility>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"
#include "sources/jira_changelog.h"
#include "sources/jira_search.h"

namespace mirelda::sources {

using base::arrayAt;
using base::objectAt;
using base::scalarTextAt;
using base::textAt;
namespace {

using nlohmann::json;

constexpr int searchPageSize = 50;

std::string mePath(JiraKind kind) {
    return std::string(jiraApiPath(kind)) + "/myself";
}

// Written to the minute, so a start of 10:15:40 becomes 10:15 and the search begins a little
// early; WindowFilter later compares the exact instants.
std::string searchBound(Instant at, base::Zone zone) {
    return base::formatLocal(at, zone, "%Y/%m/%d %H:%M");
}

// Selects issues by involvement, so a match may hold no event of the user's at all. "was" also
// finds tickets that have since been handed to someone else, and currentUser() is resolved by Jira
// from the token.
std::string searchJql(const std::string& from, const std::string& to) {
    return "updated >= \"" + from + "\" AND updated <= \"" + to +
           "\" AND (assignee = currentUser() OR assignee was currentUser() OR reporter = currentUser() OR "
           "creator = currentUser() OR watcher = currentUser()) ORDER BY updated ASC";
}

// "QWTR" for "QWTR-12".
std::string keyPrefix(const std::string& key) {
    // A key without a dash is returned whole, because find then gives npos.
    return key.substr(0, key.find('-'));
}

// Whether the user record `value[who]` is the one whose `identity` member is `accountId`.
bool isBy(const json& value, std::string_view who, std::string_view identity, const std::string& accountId) {
    auto author = textAt(value, {who, identity});
    return author && *author == accountId;
}

// What every event of one issue shares.
struct IssueContext {
    std::string key;
    std::string title;
    std::string project;
    std::string browseUrl;

    store::CollectedEvent event(std::string_view suffix, std::string type, Instant at) const {
        store::CollectedEvent event;
        event.source = "jira";
        // The suffix tells the events of one issue apart: "QWTR-12:created", "QWTR-12:h77" for
        // history entry 77, "QWTR-12:c77" for comment 77. The letters keep a change and a comment
        // with the same number from sharing an id.
        event.externalId = key + ":" + std::string(suffix);
        event.type = std::move(type);
        event.occurredAt = at;
        event.title = title;
        event.project = project;
        event.ref = key;
        event.url = browseUrl;
        return event;
    }
};

// The end is exclusive so that adjoining windows never both take an event: a change at exactly
// 12:00 belongs to the window that starts at 12:00, not to the one that ends there.
class WindowFilter {
  public:
    WindowFilter(Instant start, Instant end) : start_(start), end_(end) {}
    // The instant of a Jira timestamp when it lies in [start, end); an unreadable one fails the window.
    std::optional<Instant> inside(const json& value, std::string_view member) const {
        Instant at = base::parseInstant(textAt(value, {member}).value_or(""));
        if (at < start_ || at >= end_) {
            return std::nullopt;
        }
        return at;
    }

  private:
    Instant start_;
    Instant end_;
};

// Names stay in the order of the items and are not merged: items for labels and priority give
// "labels, priority".
std::string changedFields(const json& items) {
    std::string fields;
    for (const auto& item : items) {
        if (!fields.empty()) {
            fields += ", ";
        }
        fields += textAt(item, {"field"}).value_or("");
    }
    return fields;
}

// Three passes over one issue: its creation, its history, its comments. Events therefore reach the
// sink grouped by kind, not sorted by time. An issue without a key is skipped, since ids, titles
// and links are all built from it.
void collectIssue(const json& issue, const std::string& base, const std::string& accountId,
                  std::string_view identity, const WindowFilter& window, const sources::EventSink& sink) {
    auto key = textAt(issue, {"key"});
    if (!key || key->empty()) {
        return;
    }
    const json& fields = objectAt(issue, {"fields"});
    IssueContext context{*key, *key + ": " + textAt(fields, {"summary"}).value_or(""), keyPrefix(*key),
                         jiraBrowseUrl(base, *key)};

    if (isBy(fields, "creator", identity, accountId)) {
        if (auto at = window.inside(fields, "created")) {
            auto event = context.event("created", "issue_created", *at);
            // A creation has no record of its own in the answer, unlike a change or a comment, so
            // its raw part is an empty object.
            event.raw = json::object();
            sink(std::move(event));
        }
    }

    for (const auto& history : arrayAt(issue, {"changelog", "histories"})) {
        if (!isBy(history, "author", identity, accountId)) {
            continue;
        }
        auto at = window.inside(history, "created");
        if (!at) {
            continue;
        }
        const std::string suffix = "h" + scalarTextAt(history, {"id"}).value_or("");
        const json& items = arrayAt(history, {"items"});
        // Points into the issue's own items, which outlive its use below; it stays null when no
        // item concerns the status.
        const json* status = nullptr;
        for (const auto& item : items) {
            if (textAt(item, {"field"}) == "status") {
                status = &item;
                break;
            }
        }
        // One entry is one event even when the status changed together with other fields.
        auto event = status ? context.event(suffix, "transition", *at) : context.event(suffix, "update", *at);
        // A move from To Do to Done reads "To Do → Done". Other fields changed in the same entry
        // are then found only in the raw part.
        event.detail = status ? textAt(*status, {"fromString"}).value_or("") + " \u2192 " +
                                    textAt(*status, {"toString"}).value_or("")
                              : "Changed: " + changedFields(items);
        event.raw = history;
        sink(std::move(event));
    }

    for (const auto& comment : arrayAt(fields, {"comment", "comments"})) {
        if (!isBy(comment, "author", identity, accountId)) {
            continue;
        }
        auto at = window.inside(comment, "created");
        if (!at) {
            continue;
        }
        const std::string id = scalarTextAt(comment, {"id"}).value_or("");
        auto event = context.event("c" + id, "comment", *at);
        // Replaces the plain issue link set by the context, so that the link opens at this
        // comment.
        event.url = context.browseUrl + "?focusedCommentId=" + id;
        event.raw = comment;
        sink(std::move(event));
    }
}

}  // namespace

// Blanks go first, as one behind the last slash would hide it from the loop. The empty check
// guards back(), which is undefined on an empty string, when the input is nothing but slashes.
std::string jiraBaseUrl(std::string_view url) {
    std::string base = base::trim(url);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

std::string jiraBrowseUrl(std::string_view base, std::string_view key) {
    return std::string(base) + "/browse/" + std::string(key);
}

// Surrounding blanks are ignored but letter case is not: "DataCenter" gives Cloud.
JiraKind jiraKindOf(std::string_view setting) {
    return base::trimView(setting) == "datacenter" ? JiraKind::dataCenter : JiraKind::cloud;
}

std::string_view jiraApiPath(JiraKind kind) {
    return kind == JiraKind::dataCenter ? "/rest/api/2" : "/rest/api/3";
}

net::HttpClient jiraClient(const JiraConfig& config, JiraClientOptions options) {
    net::HttpClientOptions client;
    client.baseUrl = jiraBaseUrl(config.url);
    client.headers = {
        {"Authorization", config.kind == JiraKind::dataCenter
                              ? "Bearer " + base::trim(config.token)
                              : net::basicAuthHeader(base::trim(config.email), base::trim(config.token))},
        {"X-Atlassian-Token", "no-check"}};
    client.tries = options.tries;
    // Set only when the caller chose a value, so that the client's own default survives otherwise.
    if (options.throwOnError) {
        client.throwOnError = *options.throwOnError;
    }
    client.retryWhen = std::move(options.retryWhen);
    return net::HttpClient(std::move(client));
}

JiraSource::JiraSource(JiraConfig config, const std::string& zoneName)
    : config_(std::move(config)), timezone_(base::isBlank(zoneName) ? "UTC" : base::trim(zoneName)) {}

// The answer is kept for the life of the object. A failure stores nothing, so the next call asks
// again.
std::string JiraSource::me(std::stop_token stop) {
    if (accountId_) {
        return *accountId_;
    }
    const std::string path = mePath(config_.kind);
    auto answer = jiraClient(config_).get(path, stop).json();
    // Data Center names its users by `key`; a server that gives no key (some user directories) still
    // names them by `name`, in the records of issues too.
    const auto members = config_.kind == JiraKind::dataCenter ? std::vector<std::string>{"key", "name"}
                                                              : std::vector<std::string>{"accountId"};
    // The order matters: "name" is tried only when "key" is missing or empty. The member that
    // answered is stored together with its value, because collect passes both on for comparing
    // authors.
    for (const auto& member : members) {
        auto accountId = scalarTextAt(answer, {member});
        if (accountId && !accountId->empty()) {
            identity_ = member;
            accountId_ = std::move(accountId);
            return *accountId_;
        }
    }
    throw std::runtime_error("Jira did not say who the API token belongs to (" + path + ").");
}

void JiraSource::collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) {
    // Has to come before the search: it sets identity_, which the callback below reads.
    const std::string accountId = me(stop);
    const base::Zone zone = base::zoneNamed(timezone_);
    const std::string base = jiraBaseUrl(config_.url);
    auto client = jiraClient(config_);

    // The fields are the ones collectIssue reads, so a further one must be added here before it
    // can be used there. The history is not a field and comes through "expand".
    json body = {
        {"jql", searchJql(searchBound(start, zone), searchBound(end, zone))},
        {"maxResults", searchPageSize},
        {"fields", {"summary", "created", "creator", "comment"}},
        // Data Center's search takes a list of expansions, Cloud's a text.
        {"expand", config_.kind == JiraKind::dataCenter ? json::array({"changelog"}) : json("changelog")}};
    // Each page's events go to the sink before the next page is asked for, so an error on a later
    // page leaves the earlier events delivered.
    searchJira(
        client, config_.kind, std::move(body),
        [&](const json& answer) {
            // Cloud's search cuts an issue's history at 40 entries; Data Center's gives it whole.
            if (config_.kind == JiraKind::cloud) {
                jiraAnswerEvents(withWholeChangelogs(client, answer, stop), base, accountId, start, end, sink,
                                 identity_);
            } else {
                jiraAnswerEvents(answer, base, accountId, start, end, sink, identity_);
            }
        },
        stop);
}

// The identity has to be the member that accountId was taken from: a Data Center name compared
// with "key" would miss the user's records wherever the two differ.
void jiraAnswerEvents(const nlohmann::json& answer, std::string_view base, const std::string& accountId,
                      Instant start, Instant end, const sources::EventSink& sink, std::string_view identity) {
    const WindowFilter window(start, end);
    const std::string site(base);
    for (const auto& issue : arrayAt(answer, {"issues"})) {
        collectIssue(issue, site, accountId, identity, window, sink);
    }
}

}  // namespace mirelda::sources

#include "sources/github_source.h"

#include <chrono>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"
#include "net/endpoints.h"
#include "net/http_service.h"
#include "sources/github_mapping.h"

namespace mirelda::sources {

using base::arrayAt;
using base::memberAt;
using base::scalarTextAt;
using base::textAt;
namespace {

using nlohmann::json;

constexpr int pageSize = 100;
// GitHub's search gives at most 1000 results; the feed keeps at most 300 events.
constexpr int commitPages = 10;
constexpr int feedPages = 3;

std::string searchBound(Instant at) {
    return date::format("%Y-%m-%dT%H:%M:%SZ", at);
}

// "owner/name" as two encoded path segments.
std::string repositoryPath(std::string_view repo) {
    auto slash = repo.find('/');
    return base::percentEncode(repo.substr(0, slash)) + "/" + base::percentEncode(repo.substr(slash + 1));
}

}  // namespace

void checkGitHubRateLimit(const net::HttpResponse& response) {
    if (response.status != 403 && response.status != 429) {
        return;
    }
    bool limited = response.header("X-RateLimit-Remaining") == "0" || !response.header("Retry-After").empty();
    if (!limited) {
        return;
    }
    std::optional<Instant> resetsAt;
    auto reset = base::trim(response.header("X-RateLimit-Reset"));
    if (!reset.empty()) {
        try {
            resetsAt = Instant(std::chrono::seconds(std::stoll(reset)));
        } catch (const std::exception&) {
            // An unreadable reset time still leaves the limit.
        }
    }
    throw RateLimited("GitHub", resetsAt);
}

GitHubHost githubHost(std::string_view url) {
    std::string address = base::trim(url);
    while (address.ends_with('/')) {
        address.pop_back();
    }
    const std::string host = base::toLowerAscii(net::hostOf(address));
    if (address.empty() || host == "github.com" || host == "www.github.com") {
        return {net::endpointUrl(net::githubApiEndpoint), net::endpointUrl(net::githubWebEndpoint)};
    }
    return {address + "/api/v3", address};
}

net::HttpClient githubClient(const std::string& token, const GitHubHost& host) {
    net::HttpClientOptions options;
    options.baseUrl = host.api;
    options.tries = 2;
    options.headers = {{"Authorization", "Bearer " + token},
                       {"Accept", "application/vnd.github+json"},
                       {"X-GitHub-Api-Version", "2022-11-28"}};
    options.onError = checkGitHubRateLimit;
    return net::HttpClient(std::move(options));
}

GitHubSource::GitHubSource(Config config, std::shared_ptr<const TicketRefs> refs)
    : config_(std::move(config)), refs_(std::move(refs)) {}

void GitHubSource::collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) {
    // Read at each window: the command line's endpoints are set after the collectors are built.
    host_ = githubHost(config_.url);
    auto client = githubClient(config_.token, host_);
    collectCommits(client, start, end, sink, stop);
    if (end >= base::Clock::now() - githubFeedHorizon) {
        collectFeed(client, start, end, sink, stop);
    }
}

void GitHubSource::collectCommits(const net::HttpClient& client, Instant start, Instant end,
                                  const sources::EventSink& sink, std::stop_token stop) const {
    // GitHub reads the range as inclusive at both ends; the store keeps one row for a commit found
    // by two neighbouring windows.
    const std::string query =
        "author:" + config_.username + " author-date:" + searchBound(start) + ".." + searchBound(end);
    // A commit comes back once per fork that holds it: its home is chosen among all of them.
    std::vector<json> found;
    for (int page = 1; page <= commitPages; ++page) {
        auto answer =
            client.get("/search/commits", {{"q", query}, {"per_page", pageSize}, {"page", page}}, stop)
                .requireJson();
        const json& items = arrayAt(answer, {"items"});
        found.insert(found.end(), items.begin(), items.end());
        if (items.size() < static_cast<std::size_t>(pageSize)) {
            break;
        }
    }
    for (const auto& item : githubCommitHomes(found, config_.username)) {
        sink(githubCommitEvent(item, *refs_));
    }
}

void GitHubSource::collectFeed(const net::HttpClient& client, Instant start, Instant end,
                               const sources::EventSink& sink, std::stop_token stop) {
    const auto& webBase = host_.web;
    const std::string path = "/users/" + base::percentEncode(config_.username) + "/events";
    for (int page = 1; page <= feedPages; ++page) {
        auto answer = client.get(path, {{"per_page", pageSize}, {"page", page}}, stop).requireJson();
        const json& events = answer.is_array() ? answer : arrayAt(json::object(), {});
        std::optional<Instant> last;
        for (const auto& feedEvent : events) {
            Instant createdAt = base::parseInstant(textAt(feedEvent, {"created_at"}).value_or(""));
            last = createdAt;
            if (createdAt < start || createdAt >= end) {
                continue;
            }
            if (auto event =
                    githubFeedEvent(completed(feedEvent, client, stop), createdAt, *refs_, webBase)) {
                sink(std::move(*event));
            }
        }
        // The feed lists the newest first: a page ending before the window has nothing older to offer.
        if (events.size() < static_cast<std::size_t>(pageSize) || (last && *last < start)) {
            break;
        }
    }
}

json GitHubSource::completed(const json& feedEvent, const net::HttpClient& client, std::stop_token stop) {
    // Only a pull request that cannot be read (deleted, or no longer visible to the token) or a push that
    // cannot be compared keeps what the feed said. The rate limit (RateLimited) is no HttpError: it fails
    // the window.
    auto readOrNull = [&](const std::string& path, const net::Query& query) -> json {
        try {
            return client.get(path, query, stop).json();
        } catch (const net::HttpError&) {
            return nullptr;
        }
    };
    if (auto pr = githubPullRequestToRead(feedEvent)) {
        const std::string key = base::toLowerAscii(pr->repo) + "#" + pr->number;
        auto cached = pullRequests_.find(key);
        if (cached == pullRequests_.end()) {
            json record = readOrNull(
                "/repos/" + repositoryPath(pr->repo) + "/pulls/" + base::percentEncode(pr->number), {});
            cached = pullRequests_.emplace(key, record.is_object() ? std::move(record) : json(nullptr)).first;
        }
        json complete = feedEvent;
        githubCompletePullRequest(complete, cached->second);
        return complete;
    }
    if (auto push = githubPushToCount(feedEvent)) {
        const std::string key = scalarTextAt(feedEvent, {"id"}).value_or("");
        auto cached = pushCommitCounts_.find(key);
        if (cached == pushCommitCounts_.end()) {
            // One commit per page is enough: the count is the answer's total, and the list is not used.
            json comparison =
                readOrNull("/repos/" + repositoryPath(push->repo) + "/compare/" +
                               base::percentEncode(push->before) + "..." + base::percentEncode(push->head),
                           {{"per_page", 1}});
            const json* total = memberAt(comparison, {"total_commits"});
            std::optional<std::int64_t> count;
            if (total && total->is_number_integer()) {
                count = total->get<std::int64_t>();
            }
            cached = pushCommitCounts_.emplace(key, count).first;
        }
        if (!cached->second) {
            return feedEvent;
        }
        json complete = feedEvent;
        githubSetPushCommitCount(complete, *cached->second);
        return complete;
    }
    return feedEvent;
}

}  // namespace mirelda::sources

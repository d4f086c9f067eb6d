#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "sources/rate_limited.h"
#include "sources/source.h"
#include "sources/ticket_refs.h"

namespace mirelda::sources {

using base::Instant;

// Where an account's GitHub answers: github.com's REST API and web site (the `github-api` and
// `github-web` endpoints, which the command line may point elsewhere), or a GitHub Enterprise Server's,
// whose API is under "{host}/api/v3" with the same paths and answers.
struct GitHubHost {
    std::string api;
    std::string web;
};
// The host of the `github.url` setting: github.com for a blank address or one on github.com.
GitHubHost githubHost(std::string_view url);

// The client every GitHub request goes through: the host's REST API, two tries, and the rate-limit
// check that turns a 403/429 with rate-limit headers into RateLimited, "GitHub rate limit reached".
net::HttpClient githubClient(const std::string& token, const GitHubHost& host = githubHost(""));

// The rate-limit check of githubClient, on its own for tests and the connection test: a 403 or 429
// with no requests left (X-RateLimit-Remaining: 0) or a Retry-After raises RateLimited, reset at the
// instant X-RateLimit-Reset names in seconds since 1970, if it does.
void checkGitHubRateLimit(const net::HttpResponse& response);

// How far back GitHub's event feed reaches: pushes, pull requests, reviews and comments older than this
// are gone from it, and only the commit search still finds older work.
inline constexpr std::chrono::days githubFeedHorizon{30};

// The user's commits (commit search) and, for windows that ended within `githubFeedHorizon`, the pull
// requests, reviews, comments, issues and pushes of the user's event feed. The feed names a pull request
// by its number only and counts no commits of a push: the collector reads each such pull request and
// counts each such push once for the life of the instance (one run), whatever the windows.
class GitHubSource : public sources::Source {
  public:
    struct Config {
        std::string token;
        std::string username;
        // The `github.url` setting: github.com when blank.
        std::string url = {};
    };

    GitHubSource(Config config, std::shared_ptr<const TicketRefs> refs);

    std::string source() const override { return "github"; }
    void collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) override;

  private:
    void collectCommits(const net::HttpClient& client, Instant start, Instant end,
                        const sources::EventSink& sink, std::stop_token stop) const;
    void collectFeed(const net::HttpClient& client, Instant start, Instant end,
                     const sources::EventSink& sink, std::stop_token stop);
    // The feed event with what the feed no longer says filled in, when GitHub can tell it.
    nlohmann::json completed(const nlohmann::json& feedEvent, const net::HttpClient& client,
                             std::stop_token stop);

    Config config_;
    GitHubHost host_;
    std::shared_ptr<const TicketRefs> refs_;
    // By "owner/name#number" in lower case: the pull request's record, null when it could not be read.
    std::map<std::string, nlohmann::json, std::less<>> pullRequests_;
    // By feed event id: the commits of the push, none when they could not be counted.
    std::map<std::string, std::optional<std::int64_t>, std::less<>> pushCommitCounts_;
};

}  // namespace mirelda::sources

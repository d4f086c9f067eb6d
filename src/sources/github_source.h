#pragma once

#include <memory>
#include <string>

#include "net/http_client.h"
#include "sources/source.h"
#include "sources/ticket_refs.h"

namespace mirelda::sources {

using base::Instant;

// The client every GitHub request goes through: the public REST API (or the `github-api` endpoint),
// two tries, and the rate-limit check that turns a 403/429 with rate-limit headers into
// "GitHub rate limit reached".
net::HttpClient githubClient(const std::string& token);

// The rate-limit check of githubClient, on its own for tests and the connection test.
void checkGitHubRateLimit(const net::HttpResponse& response);

// The user's commits (commit search) and, for windows that ended within ~90 days, the pull requests,
// reviews, comments, issues and pushes of the user's event feed.
class GitHubSource : public sources::Source {
  public:
    struct Config {
        std::string token;
        std::string username;
    };

    GitHubSource(Config config, std::shared_ptr<const TicketRefs> refs);

    std::string source() const override { return "github"; }
    bool isConfigured() const override;
    void collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) override;

  private:
    void collectCommits(const net::HttpClient& client, Instant start, Instant end,
                        const sources::EventSink& sink, std::stop_token stop) const;
    void collectFeed(const net::HttpClient& client, Instant start, Instant end,
                     const sources::EventSink& sink, std::stop_token stop) const;

    Config config_;
    std::shared_ptr<const TicketRefs> refs_;
};

}  // namespace mirelda::sources

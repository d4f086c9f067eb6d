#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "sources/source.h"

namespace mirelda::sources {

using base::Instant;

// The three connection values of a Jira Cloud site, as stored: jiraClient trims them.
struct JiraConfig {
    std::string url;
    std::string email;
    std::string token;
};

// The site's address without surrounding blanks and without trailing slashes.
std::string jiraBaseUrl(std::string_view url);
// "{base}/browse/{key}".
std::string jiraBrowseUrl(std::string_view base, std::string_view key);

struct JiraClientOptions {
    int tries = 2;
    // Passed through unchanged; none keeps the client's own defaults (raise on a non-success answer,
    // retry network failures, time-outs and 5xx answers).
    std::optional<bool> throwOnError{};
    std::function<bool(const net::HttpFailure&)> retryWhen{};
};

// The client every Jira request goes through: Basic authentication with the trimmed e-mail and token,
// and "X-Atlassian-Token: no-check".
net::HttpClient jiraClient(const JiraConfig& config, JiraClientOptions options = {});

// The events of one page of the search's answer: the issues created, the changes made and the comments
// written by `accountId` in [start, end). `base` is the site's address, as jiraBaseUrl gives it. Fails
// on a timestamp it cannot read.
void jiraAnswerEvents(const nlohmann::json& answer, std::string_view base, const std::string& accountId,
                      Instant start, Instant end, const sources::EventSink& sink);

// The issues the user created, the status changes and other changes the user made, and the user's
// comments, on the issues Jira finds the user involved in and updated in the window.
class JiraSource : public sources::Source {
  public:
    // `zoneName` is the zone in which the search bounds are written; blank means UTC.
    explicit JiraSource(JiraConfig config, const std::string& zoneName = "UTC");

    std::string source() const override { return "jira"; }
    void collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) override;

    // The account id of the token's owner, asked once per instance.
    std::string me(std::stop_token stop = {});

  private:
    JiraConfig config_;
    std::string timezone_;
    std::optional<std::string> accountId_;
};

}  // namespace mirelda::sources

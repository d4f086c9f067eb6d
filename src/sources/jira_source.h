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

// Which Jira a site runs. Cloud: Basic authentication with the account's email and an API token, REST
// v3, users named by `accountId`. Data Center (or Server): a personal access token as a Bearer token,
// REST v2, users named by `key`, comment bodies in plain text.
enum class JiraKind { cloud, dataCenter };
// The `jira.kind` setting: "datacenter" is Data Center, anything else Cloud.
JiraKind jiraKindOf(std::string_view setting);
// "/rest/api/3" or "/rest/api/2".
std::string_view jiraApiPath(JiraKind kind);

// The connection values of a Jira site, as stored: jiraClient trims them.
struct JiraConfig {
    std::string url;
    std::string email;
    std::string token;
    JiraKind kind = JiraKind::cloud;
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

// The client every Jira request goes through: Basic authentication with the trimmed e-mail and token
// (Cloud) or the trimmed token as a Bearer token (Data Center), and "X-Atlassian-Token: no-check".
net::HttpClient jiraClient(const JiraConfig& config, JiraClientOptions options = {});

// The events of one page of the search's answer: the issues created, the changes made and the comments
// written by the user whose `identity` member (Cloud's "accountId", Data Center's "key") is `accountId`,
// in [start, end). `base` is the site's address, as jiraBaseUrl gives it. Fails on a timestamp it
// cannot read.
void jiraAnswerEvents(const nlohmann::json& answer, std::string_view base, const std::string& accountId,
                      Instant start, Instant end, const sources::EventSink& sink,
                      std::string_view identity = "accountId");

// The issues the user created, the status changes and other changes the user made, and the user's
// comments, on the issues Jira finds the user involved in and updated in the window.
class JiraSource : public sources::Source {
  public:
    // `zoneName` is the zone in which the search bounds are written; blank means UTC.
    explicit JiraSource(JiraConfig config, const std::string& zoneName = "UTC");

    std::string source() const override { return "jira"; }
    void collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) override;

    // The account id (Data Center: the user key) of the token's owner, asked once per instance.
    std::string me(std::stop_token stop = {});

  private:
    JiraConfig config_;
    std::string timezone_;
    std::optional<std::string> accountId_;
    // The member of a user record that `accountId_` is the value of.
    std::string identity_ = "accountId";
};

}  // namespace mirelda::sources

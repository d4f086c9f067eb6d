#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "sources/source.h"
#include "sources/ticket_refs.h"

namespace mirelda::sources {

// A client of the REST API (version 4) of the GitLab instance at `url` (blanks around it and trailing
// slashes are ignored), authenticated by the personal access token.
net::HttpClient gitlabClient(std::string_view url, std::string_view token);

// The user's pushes, merge requests, issues and comments on one GitLab instance, and the reviews the
// user gave on the merge requests those events point to. Reads only.
class GitLabSource : public sources::Source {
  public:
    struct Config {
        // `gitlab.url` as stored: the client drops the blanks around it.
        std::string url;
        // `gitlab.token`; trimmed again here, since a blank around a token is never part of it.
        std::string token;
    };

    // `refs` is the run's TicketRefs, shared by its collectors.
    GitLabSource(Config config, std::shared_ptr<const TicketRefs> refs);

    std::string source() const override { return "gitlab"; }
    void collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) override;

    // The record of `/projects/{id}`, fetched once per instance; an empty object when GitLab answered
    // nothing readable. A failed lookup raises and is tried again on the next call.
    const nlohmann::json& project(const std::string& projectId, std::stop_token stop);

  private:
    struct ReviewedMergeRequest;

    void collectReviews(const ReviewedMergeRequest& mergeRequest, Instant start, Instant end,
                        const sources::EventSink& sink, std::stop_token stop);

    Config config_;
    std::shared_ptr<const TicketRefs> refs_;
    std::map<std::string, nlohmann::json, std::less<>> projects_;
};

}  // namespace mirelda::sources

#include <gtest/gtest.h>

#include <functional>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "sources/github_source.h"
#include "sources/gitlab_source.h"
#include "sources/jira_source.h"
#include "support/stand_in_server.h"

using namespace mirelda;
using mirelda::testing::RecordedRequest;
using mirelda::testing::Reply;
using mirelda::testing::StandInServer;
using nlohmann::json;

namespace {

// Every service client sends its credential to its own origin only: a server (or anything in front of
// it) that redirects elsewhere gets the request there without it.
TEST(ServiceClients, NoCredentialFollowsARedirectToAnotherOrigin) {
    StandInServer service;
    StandInServer elsewhere;
    service.on("GET", "/**",
               [&elsewhere](const RecordedRequest& r) { return Reply::redirect(elsewhere.url(r.target)); });
    elsewhere.on("GET", "/**", Reply::json(json::object()));
    net::setEndpoint(net::githubApiEndpoint, service.url());

    struct Case {
        std::string name;
        std::function<net::HttpClient()> client;
        std::string path;
        std::string credentialHeader;
    };
    const std::vector<Case> cases = {
        {"GitHub", [] { return sources::githubClient("gh-secret"); }, "/user", "Authorization"},
        {"GitLab", [&] { return sources::gitlabClient(service.url(), "gl-secret"); }, "/user",
         "PRIVATE-TOKEN"},
        {"Jira",
         [&] {
             return sources::jiraClient({service.url(), "ada@example.com", "jira-secret"});
         },
         "/rest/api/3/myself", "Authorization"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // lastRequest must speak of this case only, so both records are emptied before the
        // request.
        service.clearRequests();
        elsewhere.clearRequests();
        auto answer = c.client().get(c.path, {});
        EXPECT_EQ(answer.status, 200);
        // Without this check a client that sent no credential at all would pass the ones below.
        EXPECT_TRUE(service.lastRequest().header(c.credentialHeader));
        auto landed = elsewhere.lastRequest();
        EXPECT_TRUE(landed.path.ends_with(c.path)) << landed.path;
        EXPECT_FALSE(landed.header(c.credentialHeader));
        // The credential could also arrive under another header name, so the values are searched
        // too; all three credentials contain the word secret.
        for (const auto& [name, value] : landed.headers) {
            EXPECT_EQ(value.find("secret"), std::string::npos) << name;
        }
    }
    net::resetEndpoints();
}

}  // namespace

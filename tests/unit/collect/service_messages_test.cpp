#include "collect/service_messages.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "collect/test_connection.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "store/migrations.h"
#include "support/scoped_environment.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::RawAnswer;
using support::RawListener;
using support::Reply;
using support::StandInServer;

namespace {

// What the user reads of a failure: the sentence, then the service's own words.
struct Told {
    std::string sentence;
    std::string details;
};

// Stand-ins answering as GitHub, GitLab, Jira, Microsoft Graph and a published calendar answer, and the
// connection test of each source against them, as the settings page and `mirelda test-connection` run it.
class ServiceMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        net::setEndpoint(net::githubApiEndpoint, github.url());
        net::setEndpoint(net::graphEndpoint, graph.url());
        store::runMigrations(db);
        settings = store::defaultSettings();
        settings["github.username"] = "octo";
        settings["github.token"] = "gh-token-0123456789";
        settings["gitlab.url"] = gitlab.url();
        settings["gitlab.token"] = "gl-token-0123456789";
        settings["jira.url"] = jira.url();
        settings["jira.email"] = "ada@example.com";
        settings["jira.token"] = "jira-token-0123456789";
        settings["teams.ics_url"] = calendar.url("/owa/calendar/0123456789abcdef/calendar.ics");
    }
    void TearDown() override { net::resetEndpoints(); }

    Told test(const std::string& source) {
        try {
            auto text = collect::testConnection(source, store::parseSettings(settings), db);
            return {"(no failure: " + text + ")", ""};
        } catch (const collect::ServiceFailure& e) {
            EXPECT_EQ(std::string(e.what()),
                      e.details().empty() ? e.sentence() : e.sentence() + " " + e.details());
            return {e.sentence(), e.details()};
        } catch (const std::exception& e) {
            return {"(not told in the user's words: " + std::string(e.what()) + ")", ""};
        }
    }

    void signInToMicrosoft() {
        settings["teams.client_id"] = "app-id";
        auto expiresAt = std::chrono::floor<std::chrono::seconds>(base::Clock::now()) + std::chrono::hours(1);
        store::setSetting(db, store::oauthTokenKey,
                          json{{"access_token", "graph-token-0123456789"},
                               {"refresh_token", "refresh"},
                               {"expires_at", expiresAt.time_since_epoch().count()}}
                              .dump());
    }

    static std::string hostOf(const StandInServer& server) {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    // Before the stand-ins: the machine's own proxy settings must not carry the requests.
    support::ScopedEnvironment environment;
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer github;
    StandInServer gitlab;
    StandInServer jira;
    StandInServer graph;
    StandInServer calendar;
    base::FixedClock clock{base::fromDbTime("2025-03-05 09:30:00")};
};

std::string answer(const StandInServer& server, int status, const std::string& excerpt = "") {
    return "Service's answer: HTTP " + std::to_string(status) +
           " from 127.0.0.1:" + std::to_string(server.port()) + (excerpt.empty() ? "" : ": " + excerpt);
}

const json githubBadCredentials = {
    {"message", "Bad credentials"}, {"documentation_url", "https://docs.github.com/rest"}, {"status", "401"}};

}  // namespace

TEST_F(ServiceMessagesTest, EachServicesRefusalNamesTheServiceWhatWasRefusedAndWhatToDo) {
    struct Case {
        std::string name;
        std::string source;
        std::function<void()> arrange;
        std::string sentence;
        std::string details;
    };
    const std::vector<Case> cases = {
        {"GitHub: a wrong token", "github",
         [&] { github.on("GET", "/user", Reply::json(githubBadCredentials, 401)); },
         "GitHub refused the token (Bad credentials): create a new one and save it in github.token.",
         answer(github, 401, githubBadCredentials.dump())},
        {"GitHub: an organisation's single sign-on", "github",
         [&] {
             github.on("GET", "/user",
                       Reply::json({{"message", "Resource protected by organization SAML enforcement."}}, 403)
                           .with("X-GitHub-SSO",
                                 "required; url=https://github.com/orgs/acme/sso?"
                                 "authorization_request=AZ0123456789"));
         },
         "GitHub refused the token for an organisation that uses single sign-on: authorise the token for it "
         "at "
         "https://github.com/orgs/acme/sso, then try again.",
         answer(github, 403, R"({"message":"Resource protected by organization SAML enforcement."})")},
        {"GitHub: a token without the access it needs", "github",
         [&] {
             github.on("GET", "/user",
                       Reply::json({{"message", "Resource not accessible by personal access token"}}, 403));
         },
         "GitHub refused access with this token (Resource not accessible by personal access token): give it "
         "the "
         "repo scope (or, for a fine-grained token, read access), or create a token that has it and save it "
         "in "
         "github.token.",
         answer(github, 403, R"({"message":"Resource not accessible by personal access token"})")},
        {"GitHub: a plain 429, without rate-limit headers", "github",
         [&] { github.on("GET", "/user", Reply::empty(429)); },
         "GitHub refuses more requests for now (HTTP 429): wait a few minutes, then try again.",
         answer(github, 429)},
        {"GitHub: a failure on its side, after one more try", "github",
         [&] { github.on("GET", "/user", Reply::text("Bad Gateway", 502)); },
         "GitHub failed on its side (HTTP 502): try again later.", answer(github, 502, "Bad Gateway")},
        {"GitHub: a sign-in page where JSON was expected", "github",
         [&] {
             github.on(
                 "GET", "/user",
                 Reply::text("<html><head><title>Wi-Fi sign in</title></head></html>", 200, "text/html"));
         },
         "The host " + hostOf(github) +
             " answered with a web page instead of GitHub's data, most likely a sign-in page of your "
             "network: "
             "sign in to it in a browser, then try again.",
         "Service's answer: HTTP 200, a web page titled \"Wi-Fi sign in\"."},
        {"GitLab: a wrong token", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::json({{"message", "401 Unauthorized"}}, 401));
         },
         "GitLab refused the token (401 Unauthorized): create a new one and save it in gitlab.token.",
         answer(gitlab, 401, R"({"message":"401 Unauthorized"})")},
        {"GitLab: a token without the read_api scope", "gitlab",
         [&] {
             gitlab.on(
                 "GET", "/api/v4/user",
                 Reply::json({{"error", "insufficient_scope"},
                              {"error_description",
                               "The request requires higher privileges than provided by the access token."}},
                             403));
         },
         "GitLab refused access with this token (The request requires higher privileges than provided by the "
         "access token): give it the read_api scope, or create a token that has it and save it in "
         "gitlab.token.",
         answer(
             gitlab, 403,
             R"({"error":"insufficient_scope","error_description":"The request requires higher privileges )"
             R"(than provided by the access token."})")},
        {"GitLab: an address with no GitLab behind it", "gitlab",
         [&] { settings["gitlab.url"] = gitlab.url("/gitlab"); },
         "The host " + hostOf(gitlab) +
             " has no GitLab at that address (HTTP 404): set gitlab.url to the address of your GitLab, such "
             "as "
             "https://gitlab.example.com.",
         answer(gitlab, 404, "No stand-in route for GET /gitlab/api/v4/user")},
        {"GitLab: its own 404 for an unknown route", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::json({{"error", "404 Not Found"}}, 404));
         },
         "The host " + hostOf(gitlab) +
             " has no GitLab at that address (HTTP 404): set gitlab.url to the address of your GitLab, such "
             "as "
             "https://gitlab.example.com.",
         answer(gitlab, 404, R"({"error":"404 Not Found"})")},
        {"GitLab: something it no longer offers", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::json({{"message", "410 Gone"}}, 410));
         },
         "GitLab no longer offers what Mirelda asked for (410 Gone): update Mirelda to a newer version.",
         answer(gitlab, 410, R"({"message":"410 Gone"})")},
        {"GitLab: too many requests, with the time to wait", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::text("Retry later", 429).with("Retry-After", "150"));
         },
         "GitLab refuses more requests for now (HTTP 429): wait 3 minutes, then try again.",
         answer(gitlab, 429, "Retry later")},
        {"GitLab: a redirect to its sign-in page", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::redirect("/users/sign_in"));
             gitlab.on("GET", "/users/sign_in",
                       Reply::text("<!DOCTYPE html><html><title>Sign in \xc2\xb7 GitLab</title></html>", 200,
                                   "text/html; charset=utf-8"));
         },
         "The host " + hostOf(gitlab) +
             " answered with a web page instead of GitLab's data, most likely a sign-in page in front of it: "
             "set "
             "gitlab.url to the address of your GitLab itself, such as https://gitlab.example.com, or sign "
             "in to "
             "your network in a browser, then try again.",
         "Service's answer: HTTP 200, a web page titled \"Sign in \xc2\xb7 GitLab\"."},
        {"Jira: a wrong email address or API token", "jira",
         [&] {
             jira.on("GET", "/rest/api/3/myself",
                     Reply::json({{"errorMessages",
                                   {"You are not authenticated. Authentication required to "
                                    "perform this operation."}},
                                  {"errors", json::object()}},
                                 401));
         },
         "Jira refused the email address and API token (You are not authenticated. Authentication required "
         "to "
         "perform this operation): check jira.email, or create a new API token and save it in jira.token.",
         answer(jira, 401,
                R"({"errorMessages":["You are not authenticated. Authentication required to perform this )"
                R"(operation."],"errors":{}})")},
        {"Jira: an account without access", "jira",
         [&] { jira.on("GET", "/rest/api/3/myself", Reply::empty(403)); },
         "Jira refused access to the account of jira.email: check that this account may browse the projects, "
         "or "
         "create a new API token and save it in jira.token.",
         answer(jira, 403)},
        {"Jira: a site address with no Jira behind it", "jira",
         [&] {
             jira.on(
                 "GET", "/rest/api/3/myself",
                 Reply::text("<!DOCTYPE html><html><title>Site not found</title></html>", 404, "text/html"));
         },
         "The host " + hostOf(jira) +
             " has no Jira at that address (HTTP 404): set jira.url to the address of your Jira, such as "
             "https://your-site.atlassian.net.",
         answer(jira, 404, "<!DOCTYPE html><html><title>Site not found</title></html>")},
        {"Jira: a failure on its side", "jira",
         [&] { jira.on("GET", "/rest/api/3/myself", Reply::empty(504)); },
         "Jira failed on its side (HTTP 504): try again later.", answer(jira, 504)},
        {"Microsoft Graph: a sign-in it no longer takes", "teams",
         [&] {
             signInToMicrosoft();
             graph.on("GET", "/v1.0/me/calendarView",
                      Reply::json({{"error",
                                    {{"code", "InvalidAuthenticationToken"},
                                     {"message", "Access token has expired or is not yet valid."}}}},
                                  401));
         },
         "Microsoft Graph refused the sign-in (Access token has expired or is not yet valid): sign in again "
         "from "
         "the settings page (or with mirelda sign-in).",
         answer(
             graph, 401,
             R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired or is not )"
             R"(yet valid."}})")},
        {"Microsoft Graph: an Azure app without the calendar permission", "teams",
         [&] {
             signInToMicrosoft();
             graph.on(
                 "GET", "/v1.0/me/calendarView",
                 Reply::json({{"error", {{"code", "ErrorAccessDenied"}, {"message", "Access is denied."}}}},
                             403));
         },
         "Microsoft Graph refused to read the calendar (Access is denied): give the Azure app of "
         "teams.client_id "
         "the Calendars.Read permission, then sign in again from the settings page.",
         answer(graph, 403, R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})")},
        {"the published calendar: a withdrawn link", "teams",
         [&] { calendar.on("GET", "/owa/calendar/0123456789abcdef/calendar.ics", Reply::text("Gone", 410)); },
         "The published calendar link was withdrawn (HTTP 410): publish the calendar again in Outlook and "
         "save its "
         "new link in teams.ics_url.",
         answer(calendar, 410)},
        {"the published calendar: a refused link", "teams",
         [&] {
             calendar.on("GET", "/owa/calendar/0123456789abcdef/calendar.ics", Reply::text("Forbidden", 403));
         },
         "The published calendar refused the link (HTTP 403): publish the calendar again in Outlook and save "
         "its "
         "new link in teams.ics_url.",
         answer(calendar, 403)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = settings;
        c.arrange();
        auto told = test(c.source);
        EXPECT_EQ(told.sentence, c.sentence);
        EXPECT_EQ(told.details, c.details);
        for (auto secret : {"gh-token-0123456789", "gl-token-0123456789", "jira-token-0123456789",
                            "graph-token-0123456789", "0123456789abcdef"}) {
            EXPECT_EQ(told.sentence.find(secret), std::string::npos);
            EXPECT_EQ(told.details.find(secret), std::string::npos);
        }
        settings = saved;
        store::setSetting(db, store::oauthTokenKey, "");
    }
}

TEST_F(ServiceMessagesTest, AServiceOutOfReachNamesTheAddressToCheck) {
    int closedPort = 0;
    {
        StandInServer gone;
        closedPort = gone.port();
    }
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
    struct Case {
        std::string name;
        std::string source;
        std::function<void()> arrange;
        std::string sentence;
        std::string detailsStart;
    };
    const std::vector<Case> cases = {
        // Names under .invalid never resolve.
        {"a GitLab name that does not resolve", "gitlab",
         [&] { settings["gitlab.url"] = "http://gitlab.example.invalid"; },
         "The host gitlab.example.invalid in gitlab.url cannot be found: check gitlab.url and your network "
         "connection.",
         "Details: The request to gitlab.example.invalid failed: "},
        {"GitHub's name that does not resolve", "github",
         [&] { net::setEndpoint(net::githubApiEndpoint, "http://api.github.invalid"); },
         "GitHub's host api.github.invalid cannot be found: check your network connection.",
         "Details: The request to api.github.invalid failed: "},
        {"a Jira address where nothing listens", "jira", [&] { settings["jira.url"] = "http://" + closed; },
         "The host " + closed +
             " refused the connection: check the address and port in jira.url, and that Jira "
             "runs there.",
         "Details: The request to " + closed + " failed: "},
        {"GitHub's address where nothing listens", "github",
         [&] { net::setEndpoint(net::githubApiEndpoint, "http://" + closed); },
         "The host " + closed +
             " refused the connection to GitHub: check your network connection and firewall, "
             "then try again.",
         "Details: The request to " + closed + " failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = settings;
        c.arrange();
        auto told = test(c.source);
        EXPECT_EQ(told.sentence, c.sentence);
        EXPECT_TRUE(told.details.starts_with(c.detailsStart)) << told.details;
        settings = saved;
        net::setEndpoint(net::githubApiEndpoint, github.url());
    }
}

TEST_F(ServiceMessagesTest, AProxysRefusalIsTheProxysAndNamesItsVariable) {
    auto proxyAnswering = [](int status, const std::string& reason, const std::string& page) {
        return RawAnswer{.bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                                  "\r\nContent-Type: text/html\r\nContent-Length: " +
                                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page,
                         .pausePerByte = {},
                         .reset = false};
    };
    const std::string page = "<html><title>Access denied</title><body>Blocked by policy.</body></html>";
    RawListener refusing(proxyAnswering(403, "Forbidden", page));
    RawListener asking(proxyAnswering(407, "Proxy Authentication Required", "<html>Log in first</html>"));
    const std::string refusingProxy = net::hostOf(refusing.url());
    const std::string askingProxy = net::hostOf(asking.url());
    struct Case {
        std::string name;
        std::string source;
        std::vector<std::pair<std::string, std::string>> environment;
        std::function<void()> arrange;
        std::string sentence;
        std::string details;
    };
    const std::vector<Case> cases = {
        {"a tunnel to GitHub refused",
         "github",
         {{"https_proxy", "http://" + refusingProxy}},
         [&] { net::setEndpoint(net::githubApiEndpoint, "https://api.github.com"); },
         "The proxy " + refusingProxy +
             " (set in https_proxy) refused the connection to GitHub at api.github.com (HTTP 403): ask "
             "whoever runs "
             "the proxy to let api.github.com through, or add api.github.com to no_proxy if GitHub can be "
             "reached "
             "without it.",
         "Details: The proxy " + refusingProxy +
             " (set in https_proxy) refused to open a connection to api.github.com: HTTP 403."},
        {"a plain-http GitLab refused by the proxy's own page",
         "gitlab",
         {{"http_proxy", refusing.url()}},
         [&] { settings["gitlab.url"] = "http://gitlab.example.com"; },
         "The proxy " + refusingProxy +
             " (set in http_proxy) refused the connection to GitLab at gitlab.example.com (HTTP 403): ask "
             "whoever "
             "runs the proxy to let gitlab.example.com through, or add gitlab.example.com to no_proxy if "
             "GitLab can "
             "be reached without it.",
         "Service's answer: HTTP 403 from the proxy " + refusingProxy +
             " (set in http_proxy) on the way to gitlab.example.com: " + page},
        {"a proxy that asks for credentials",
         "jira",
         {{"http_proxy", asking.url()}},
         [&] { settings["jira.url"] = "http://acme.atlassian.example"; },
         "The proxy " + askingProxy +
             " (set in http_proxy) asks for a user name and password (HTTP 407): write them into http_proxy, "
             "as "
             "http://USER:PASSWORD@" +
             askingProxy + ", then try again.",
         "Service's answer: HTTP 407 from the proxy " + askingProxy +
             " (set in http_proxy) on the way to acme.atlassian.example: <html>Log in first</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = settings;
        c.arrange();
        Told told;
        {
            support::ScopedEnvironment proxy(c.environment);
            told = test(c.source);
        }
        EXPECT_EQ(told.sentence, c.sentence);
        EXPECT_EQ(told.details, c.details);
        settings = saved;
        net::setEndpoint(net::githubApiEndpoint, github.url());
    }
    // A refusal the proxy only passed on is the service's own.
    const std::string refusal = R"({"message":"403 Forbidden"})";
    RawListener passing(RawAnswer{.bytes = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n"
                                           "Content-Length: " +
                                           std::to_string(refusal.size()) + "\r\nConnection: close\r\n\r\n" +
                                           refusal,
                                  .pausePerByte = {},
                                  .reset = false});
    support::ScopedEnvironment proxy({{"http_proxy", passing.url()}});
    settings["gitlab.url"] = "http://gitlab.example.com";
    EXPECT_EQ(test("gitlab").sentence,
              "GitLab refused access with this token (403 Forbidden): give it the read_api scope, or create "
              "a token "
              "that has it and save it in gitlab.token.");
}

TEST_F(ServiceMessagesTest, ATimeOutSaysHowLongEveryTryWaited) {
    StandInServer silent;
    silent.on("GET", "/api/v4/user", Reply::never());
    net::HttpClient client({.baseUrl = silent.url("/api/v4"), .tries = 2, .timeoutMs = 1000});
    try {
        client.get("/user", {});
        ADD_FAILURE() << "no time-out";
    } catch (const net::HttpTimeoutError& e) {
        auto told = collect::serviceFailure(collect::service::gitlab, e);
        ASSERT_TRUE(told);
        EXPECT_EQ(
            std::string(told->what()),
            "GitLab at " + hostOf(silent) +
                " gave no answer within 2 s (2 tries of 1 s): check your network connection and gitlab.url, "
                "then try again.");
    }
    auto told =
        collect::serviceFailure(collect::service::github, net::HttpTimeoutError("api.github.com", 60000));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->sentence(),
              "GitHub at api.github.com gave no answer within 60 s: check your network connection, then try "
              "again.");
}

TEST(ServiceOfSource, TeamsFailuresAreMicrosoftsOnlyFromMicrosoftsHosts) {
    net::resetEndpoints();
    auto refusedBy = [](const std::string& url) {
        return net::HttpError(net::HttpResponse{.status = 401, .headers = {}, .body = {}, .url = url});
    };
    struct Case {
        std::string source;
        std::string url;
        std::string service;
    };
    const std::vector<Case> cases = {
        {"teams", "https://graph.microsoft.com/v1.0/me/calendarView", "Microsoft Graph"},
        {"teams", "https://login.microsoftonline.com/common/oauth2/v2.0/token", "Microsoft"},
        {"teams", "https://outlook.office365.com/", "the published calendar"},
        {"jira", "https://acme.atlassian.net/rest/api/3/myself", "Jira"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto* service = collect::serviceOfSource(c.source, refusedBy(c.url));
        ASSERT_TRUE(service);
        EXPECT_EQ(service->name, c.service);
    }
    EXPECT_FALSE(collect::serviceOfSource("bitbucket", refusedBy("https://bitbucket.org/")));
}

TEST(ServiceFailure, LeavesEveryOtherFailureToItsOwnMessage) {
    struct Case {
        std::string name;
        std::exception_ptr failure;
    };
    const std::vector<Case> cases = {
        {"a status no service gives for these reasons",
         std::make_exception_ptr(net::HttpError(net::HttpResponse{
             .status = 400, .headers = {}, .body = "bad query", .url = "https://api.github.com/"}))},
        {"an answer cut short",
         std::make_exception_ptr(net::NetworkError("The request to host failed: reset."))},
        {"a JSON body cut short", std::make_exception_ptr(net::NotJsonAnswer(
                                      net::HttpResponse{.status = 200,
                                                        .headers = {},
                                                        .body = "[{\"id\": 1",
                                                        .url = "https://gitlab.example.com/api/v4/events"}))},
        {"no failure of a service at all", std::make_exception_ptr(std::runtime_error("The disk is full."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.failure);
        } catch (const std::exception& e) {
            EXPECT_FALSE(collect::serviceFailure(collect::service::gitlab, e));
            EXPECT_EQ(collect::sourceFailureMessage("gitlab", e), e.what());
        }
    }
}

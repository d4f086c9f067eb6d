#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/http_transport.h"
#include "support/stand_in_server.h"

using namespace mirelda::net;
using namespace std::chrono_literals;
using mirelda::testing::RecordedRequest;
using mirelda::testing::Reply;
using mirelda::testing::StandInServer;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Every test talks to its own stand-in through a service of its own: no connection or cookie is
// carried from one test to the next.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override { setHttpTransport(serviceTransport(std::make_shared<HttpService>())); }
    void TearDown() override { setHttpTransport({}); }

    HttpClient client(HttpClientOptions options = {}) {
        if (options.baseUrl.empty()) {
            options.baseUrl = server.url();
        }
        return HttpClient(std::move(options));
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }

    StandInServer server;
    std::stop_source stop;
};

template <typename Error = std::exception>
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST_F(HttpClientTest, JsonOfBlankOrInvalidBodiesIsNull) {
    struct Case {
        std::string name;
        std::string body;
        json expected;
    };
    std::vector<Case> cases = {
        {"an empty body", "", nullptr},
        {"blanks and line breaks", "  \n\r\n\t ", nullptr},
        {"an HTML page", "<html><body>Sign in</body></html>", nullptr},
        {"truncated JSON", R"({"items": [1, 2)", nullptr},
        {"a JSON object", R"({"items": [1, 2]})", json{{"items", {1, 2}}}},
        {"JSON after a byte-order mark", "\xEF\xBB\xBF[true]", json::array({true})},
        {"JSON with an invalid UTF-8 byte", "[\"caf\xE9\"]", json::array({"caf\xEF\xBF\xBD"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/body", Reply::text(c.body, 200, "application/json"));
        auto answer = client().get("/body", stop.get_token());
        EXPECT_TRUE(answer.ok());
        EXPECT_EQ(answer.json(), c.expected);
    }
}

TEST_F(HttpClientTest, JsonNestedDeeperThanAnyRealAnswerFailsNamingTheHost) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string name;
        std::string body;
        bool read;
    };
    std::vector<Case> cases = {
        {"512 lists inside one another", nested(512), true},
        {"brackets inside strings do not nest", "[\"" + std::string(5000, '[') + "\\\"{\"]", true},
        {"513 lists inside one another", nested(513), false},
        {"60,000 lists inside one another", nested(60000), false},
        {"objects and lists mixed", std::string(300, '[') + std::string(300, '{') + "\"x\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/deep", Reply::text(c.body, 200, "application/json"));
        auto answer = client().get("/deep", stop.get_token());
        if (c.read) {
            EXPECT_FALSE(answer.json().is_null());
        } else {
            EXPECT_EQ(
                failureOf<std::runtime_error>([&] { answer.json(); }),
                "The answer from " + host() + " nests its JSON more than 512 levels deep; it was not read.");
        }
    }
}

TEST_F(HttpClientTest, A204AnswerHasAnEmptyBody) {
    server.on("DELETE", "/x", Reply::empty(204));
    server.on("GET", "/x", Reply::empty(204));
    auto answer = client().get("/x", stop.get_token());
    EXPECT_EQ(answer.status, 204);
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.body, "");
    EXPECT_TRUE(answer.json().is_null());
}

TEST_F(HttpClientTest, AServerErrorIsRetriedOnceAfterTheFixedPause) {
    server.on("GET", "/events", {Reply::text("busy", 503), Reply::json({{"page", 1}})});
    auto started = Clock::now();
    auto answer = client({.tries = 2}).get("/events", stop.get_token());
    auto elapsed = Clock::now() - started;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json(), json({{"page", 1}}));
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_GE(elapsed, retryDelay);
    EXPECT_LT(elapsed, retryDelay + 1500ms);
}

TEST_F(HttpClientTest, WithOneTryTheServerErrorIsRaised) {
    server.on("GET", "/events", {Reply::text("busy", 503), Reply::json({})});
    try {
        client({.tries = 1}).get("/events", stop.get_token());
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(std::string(e.what()), "HTTP 503 from " + host() + ": busy");
        EXPECT_EQ(e.response().status, 503);
        EXPECT_EQ(e.response().body, "busy");
    }
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpClientTest, TheLastOfSeveralFailuresIsTheOneReported) {
    server.on("GET", "/events", {Reply::text("first", 500), Reply::text("second", 502)});
    auto message = failureOf<HttpError>([&] { client({.tries = 2}).get("/events", stop.get_token()); });
    EXPECT_EQ(message, "HTTP 502 from " + host() + ": second");
}

TEST_F(HttpClientTest, AClientErrorIsRaisedAtOnceEvenWithRetries) {
    server.on("GET", "/missing", Reply::text("Not Found", 404));
    auto started = Clock::now();
    auto message = failureOf<HttpError>([&] { client({.tries = 2}).get("/missing", stop.get_token()); });
    EXPECT_EQ(message, "HTTP 404 from " + host() + ": Not Found");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_LT(Clock::now() - started, retryDelay);
}

TEST_F(HttpClientTest, WithoutThrowOnErrorTheAnswerIsReturnedAndOnErrorNotCalled) {
    server.on("GET", "/me", Reply::json({{"error", "bad token"}}, 401));
    int hookCalls = 0;
    auto answer = client({.throwOnError = false, .onError = [&](const HttpResponse&) { ++hookCalls; }})
                      .get("/me", stop.get_token());
    EXPECT_EQ(answer.status, 401);
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.json()["error"], "bad token");
    EXPECT_EQ(hookCalls, 0);
}

TEST_F(HttpClientTest, OnErrorSeesTheFinalAnswerAndMayReplaceTheError) {
    struct RateLimited : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    server.on("GET", "/limited",
              {Reply::text("a", 500), Reply::json({}, 403).with("X-RateLimit-Remaining", "0")});
    std::vector<int> seen;
    auto hook = [&](const HttpResponse& answer) {
        seen.push_back(answer.status);
        if (answer.header("x-ratelimit-remaining") == "0") {
            throw RateLimited("GitHub rate limit reached.");
        }
    };
    auto message = failureOf<RateLimited>(
        [&] { client({.tries = 2, .onError = hook}).get("/limited", stop.get_token()); });
    EXPECT_EQ(message, "GitHub rate limit reached.");
    EXPECT_EQ(seen, std::vector<int>{403});

    // A hook that returns lets HttpError through.
    server.on("GET", "/gone", Reply::text("gone", 410));
    EXPECT_THROW(client({.onError = hook}).get("/gone", stop.get_token()), HttpError);
}

TEST_F(HttpClientTest, TheErrorExcerptIsOneLineOfAtMost200Characters) {
    std::string longBody;
    for (int i = 0; longBody.size() < 5000; ++i) {
        longBody += "line " + std::to_string(i) + " of the \t stack trace\r\n   ";
    }
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"two lines are joined by one space", "Not\n  Found\n", "HTTP 404 from {host}: Not Found"},
        {"an empty body gives no excerpt", "", "HTTP 404 from {host}"},
        {"a blank body gives no excerpt", " \n\t ", "HTTP 404 from {host}"},
        {"characters are counted, not bytes",
         std::string(150, 'x') + " " + std::string(100, 'e') + "\xC3\xA9",
         "HTTP 404 from {host}: " + std::string(150, 'x') + " " + std::string(49, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/err", Reply::text(c.body, 404));
        auto expected = c.expected;
        expected.replace(expected.find("{host}"), 6, host());
        EXPECT_EQ(failureOf<HttpError>([&] { client().get("/err", stop.get_token()); }), expected);
    }
    server.on("GET", "/err", Reply::text(longBody, 500));
    auto message = failureOf<HttpError>([&] { client().get("/err", stop.get_token()); });
    auto prefix = "HTTP 500 from " + host() + ": ";
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    auto excerpt = message.substr(prefix.size());
    EXPECT_EQ(excerpt.size(), 200u);
    EXPECT_EQ(excerpt.find_first_of("\r\n\t"), std::string::npos);
    EXPECT_EQ(excerpt.find("  "), std::string::npos);
    EXPECT_TRUE(excerpt.starts_with("line 0 of the stack trace line 1 of the"));
}

// A service's error page may echo the request's credentials; the excerpt is what a run stores and
// shows, so they are hidden before it is cut, wherever the cut falls.
TEST_F(HttpClientTest, TheErrorExcerptHidesTheCredentialsTheRequestSent) {
    const std::string token = "glpat-0123456789abcdefABCDEF";
    const std::string password = "jira-api-token-0123456789";
    struct Case {
        std::string name;
        HeaderList headers;
        std::function<std::string(const RecordedRequest&)> echo;
        std::vector<std::string> secrets;
    };
    const std::vector<Case> cases = {
        {"a bearer token cut by the excerpt's end",
         {{"Authorization", "Bearer " + token}},
         [](const RecordedRequest& r) { return std::string(180, '.') + " " + *r.header("Authorization"); },
         {token}},
        {"a bearer token quoted alone",
         {{"Authorization", "Bearer " + token}},
         [&](const RecordedRequest&) { return "token " + token + " is revoked"; },
         {token}},
        {"basic credentials, encoded and decoded",
         {{"Authorization", basicAuthHeader("ada@example.com", password)}},
         [&](const RecordedRequest& r) {
             return "Refused " + *r.header("Authorization") + " for ada@example.com:" + password;
         },
         {password, basicAuthHeader("ada@example.com", password).substr(6)}},
        {"a private token header",
         {{"PRIVATE-TOKEN", token}},
         [](const RecordedRequest& r) { return "401 Unauthorized: " + *r.header("PRIVATE-TOKEN"); },
         {token}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/err", [&](const RecordedRequest& r) { return Reply::text(c.echo(r), 401); });
        auto message =
            failureOf<HttpError>([&] { client({.headers = c.headers}).get("/err", stop.get_token()); });
        EXPECT_TRUE(message.starts_with("HTTP 401 from " + host() + ": ")) << message;
        EXPECT_NE(message.find("[hidden]"), std::string::npos) << message;
        for (const auto& secret : c.secrets) {
            for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
                EXPECT_EQ(message.find(secret.substr(at, 8)), std::string::npos) << message;
            }
        }
    }
}

TEST_F(HttpClientTest, QueryValuesAreSentAsTextAndNullsLeftOut) {
    server.on("GET", "/search", Reply::json({}));
    std::optional<int> noPage;
    client().get("/search",
                 {{"q", "author:ada is:pr"},
                  {"per_page", 100},
                  {"page", 0},
                  {"draft", false},
                  {"merged", true},
                  {"since", nullptr},
                  {"cursor", noPage},
                  {"ratio", 0.5},
                  {"sign", "a&b=c+d/é"}},
                 stop.get_token());
    auto seen = server.lastRequest();
    std::vector<std::pair<std::string, std::string>> expected = {
        {"q", "author:ada is:pr"}, {"per_page", "100"}, {"page", "0"},         {"draft", "false"},
        {"merged", "true"},        {"ratio", "0.5"},    {"sign", "a&b=c+d/é"},
    };
    EXPECT_EQ(seen.query, expected);
    EXPECT_EQ(seen.target,
              "/search?q=author%3Aada+is%3Apr&per_page=100&page=0&draft=false&merged=true&ratio=0.5"
              "&sign=a%26b%3Dc%2Bd%2F%C3%A9");
}

TEST_F(HttpClientTest, AddressesAreBuiltFromTheBaseThePathAndTheQuery) {
    struct Case {
        std::string name;
        std::string base;
        std::string path;
        Query query;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"a relative path is appended to the base",
         "https://gitlab.example.com/api/v4",
         "/events",
         {},
         "https://gitlab.example.com/api/v4/events"},
        {"the base's trailing slashes are dropped",
         "https://gitlab.example.com/api/v4///",
         "/events",
         {},
         "https://gitlab.example.com/api/v4/events"},
        {"a full address ignores the base",
         "https://api.github.com",
         "https://graph.example.com/v1.0/me",
         {},
         "https://graph.example.com/v1.0/me"},
        {"a full address in capitals is still a full address",
         "https://api.github.com",
         "HTTPS://graph.example.com/x",
         {},
         "https://graph.example.com/x"},
        {"a full address keeps its own query",
         "",
         "https://graph.example.com/v1.0/me/calendarView?$top=50&$skip=10",
         {{"startDateTime", "2025-03-04T00:00:00Z"}},
         "https://graph.example.com/v1.0/me/"
         "calendarView?$top=50&$skip=10&startDateTime=2025-03-04T00%3A00%3A00Z"},
        {"a map entry replaces a parameter of the same name",
         "",
         "https://x.example.com/p?page=1&per_page=20&page=9",
         {{"page", 2}},
         "https://x.example.com/p?page=2&per_page=20"},
        {"a null entry leaves the address's parameter alone",
         "",
         "https://x.example.com/p?page=1",
         {{"page", nullptr}},
         "https://x.example.com/p?page=1"},
        {"a fragment stays at the end",
         "",
         "https://x.example.com/p?a=1#top",
         {{"b", 2}},
         "https://x.example.com/p?a=1&b=2#top"},
        {"the host keeps its port",
         "http://127.0.0.1:8080/",
         "/a",
         {{"b", "c d"}},
         "http://127.0.0.1:8080/a?b=c+d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HttpClient({.baseUrl = c.base}).url(c.path, c.query), c.expected);
    }
}

TEST_F(HttpClientTest, ABaseWithSeveralTrailingSlashesSendsASingleSlash) {
    server.on("GET", "/api/v4/events", Reply::json(json::array()));
    client({.baseUrl = server.url("/api/v4///")}).get("/events", stop.get_token());
    EXPECT_EQ(server.lastRequest().target, "/api/v4/events");
}

TEST_F(HttpClientTest, AnAddressThatDoesNotParseFailsBeforeAnythingIsSent) {
    struct Case {
        std::string base;
        std::string path;
        std::string message;
    };
    std::vector<Case> cases = {
        {"", "/events", "Invalid URL: "},
        {"http://127.0.0.1:99999", "/events",
         "Invalid URL: Port number was not a decimal number between 0 and 65535."},
        {"https://exa mple.com", "/events", "Invalid URL: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + c.path);
        int transportCalls = 0;
        setHttpTransport([&](const std::string&, const TransportRequest&) -> TransportResponse {
            ++transportCalls;
            return {};
        });
        auto message = failureOf([&] { HttpClient({.baseUrl = c.base}).get(c.path, stop.get_token()); });
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_GT(message.size(), std::string("Invalid URL: ").size());
        EXPECT_EQ(transportCalls, 0);
    }
}

TEST_F(HttpClientTest, RequestHeadersAcceptJsonThenTheClientsThenTheBodysType) {
    server.on("POST", "/token", Reply::json({}));
    server.on("GET", "/user", Reply::json({}));
    client({.headers = {{"Authorization", "Bearer t0k3n"}}}).post("/token", json{{"a", 1}}, stop.get_token());
    auto seen = server.lastRequest();
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer t0k3n");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.json(), json({{"a", 1}}));

    client({.headers = {{"accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}}})
        .get("/user", stop.get_token());
    seen = server.lastRequest();
    EXPECT_EQ(seen.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(seen.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_FALSE(seen.header("Content-Type"));
    EXPECT_EQ(seen.body, "");
}

TEST_F(HttpClientTest, PostFormSendsFormEncodedFieldsAndNoQuery) {
    server.on("POST", "/oauth2/v2.0/devicecode", Reply::json({{"device_code", "d"}}));
    auto answer = client().postForm(
        "/oauth2/v2.0/devicecode",
        {{"client_id", "abc-123"}, {"scope", "Calendars.Read offline_access"}, {"x", "a&b=c"}},
        stop.get_token());
    EXPECT_EQ(answer.json()["device_code"], "d");
    auto seen = server.lastRequest();
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.body, "client_id=abc-123&scope=Calendars.Read+offline_access&x=a%26b%3Dc");
    EXPECT_EQ(seen.target, "/oauth2/v2.0/devicecode");
}

TEST_F(HttpClientTest, ACustomRetryRuleDecidesWhatIsTriedAgain) {
    // The ticket-title lookup retries raised errors only.
    server.on("GET", "/issue", {Reply::text("busy", 503), Reply::json({})});
    auto errorsOnly = [](const HttpFailure& failure) { return failure.isError(); };
    auto answer =
        client({.tries = 2, .retryWhen = errorsOnly, .throwOnError = false}).get("/issue", stop.get_token());
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(server.requestCount(), 1u);

    server.clearRequests();
    server.on("GET", "/flaky", {Reply::hangUp(), Reply::json({{"ok", true}})});
    answer = client({.tries = 2, .retryWhen = errorsOnly}).get("/flaky", stop.get_token());
    EXPECT_EQ(answer.json(), json({{"ok", true}}));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(HttpClientTest, TheResponseKnowsItsFinalAddressAndHeadersInAnyCase) {
    server.on("GET", "/old", Reply::redirect("/new"));
    server.on("GET", "/new", Reply::text("nope", 404).with("X-Request-Id", "r1"));
    try {
        client().get("/old", stop.get_token());
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.response().url, server.url("/new"));
        EXPECT_EQ(e.response().header("x-request-id"), "r1");
        EXPECT_EQ(e.response().header("X-REQUEST-ID"), "r1");
        EXPECT_EQ(e.response().header("X-Absent"), "");
        EXPECT_FALSE(e.response().serverError());
    }
}

TEST_F(HttpClientTest, AnAnswerThatNeverComesTimesOutWithTheHostAndTheWholeWait) {
    struct Case {
        std::string name;
        std::vector<Reply> replies;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"every try runs out of time",
         {Reply::never()},
         "No answer from " + host() + " after 2 s (2 tries of 1 s)."},
        {"a server error, then no answer",
         {Reply::empty(503), Reply::never()},
         "No answer from " + host() + " after 1 s."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.on("GET", "/silent", c.replies);
        auto started = Clock::now();
        auto message = failureOf<HttpTimeoutError>(
            [&] { client({.tries = 2, .timeoutMs = 1000}).get("/silent", stop.get_token()); });
        auto elapsed = Clock::now() - started;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(server.requestCount(), 2u);
        // At most two attempts of 1 s and one pause of 500 ms: the pause does not grow with the time-out.
        EXPECT_LT(elapsed, 1000ms + retryDelay + 1000ms + 1500ms);
    }
    server.on("GET", "/silent", Reply::never());
    auto started = Clock::now();
    failureOf<HttpTimeoutError>(
        [&] { client({.tries = 2, .timeoutMs = 300}).get("/silent", stop.get_token()); });
    EXPECT_GE(Clock::now() - started, 300ms + retryDelay + 300ms);
}

TEST_F(HttpClientTest, TheTimeOutCoversReadingTheBody) {
    server.on("GET", "/slow-body", Reply::stall(std::string(50000, 'x'), 1000));
    auto started = Clock::now();
    EXPECT_THROW(client({.timeoutMs = 300}).get("/slow-body", stop.get_token()), HttpTimeoutError);
    EXPECT_LT(Clock::now() - started, 1500ms);
}

TEST(NoAnswerMessage, RoundsTheTimeOutToWholeSecondsAndSaysTheWholeWait) {
    struct Case {
        long timeoutMs;
        int tries;
        std::string after;
    };
    std::vector<Case> cases = {{30000, 1, "30 s"},
                               {60000, 1, "60 s"},
                               {1499, 1, "1 s"},
                               {1500, 1, "2 s"},
                               {300, 1, "0 s"},
                               {60000, 2, "120 s (2 tries of 60 s)"},
                               {30000, 3, "90 s (3 tries of 30 s)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(noAnswerMessage("calendar.example.com", c.timeoutMs, c.tries),
                  "No answer from calendar.example.com after " + c.after + ".");
    }
}

TEST_F(HttpClientTest, StoppingEndsTheRequestTheBodyAndThePause) {
    struct Case {
        std::string name;
        std::vector<Reply> replies;
        int tries;
    };
    std::vector<Case> cases = {
        {"while waiting", {Reply::never()}, 1},
        {"while the body arrives", {Reply::stall(std::string(100000, 'x'), 4000)}, 1},
        {"during the pause between tries", {Reply::text("busy", 503), Reply::json({})}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.on("GET", "/slow", c.replies);
        std::stop_source caller;
        auto pending = std::async(std::launch::async, [&] {
            return failureOf<RequestCancelled>(
                [&] { client({.tries = c.tries}).get("/slow", caller.get_token()); });
        });
        while (server.requestCount() == 0) {
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(100ms);
        auto stoppedAt = Clock::now();
        caller.request_stop();
        ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
        EXPECT_LT(Clock::now() - stoppedAt, 400ms);
        EXPECT_EQ(pending.get(), "The request to " + host() + " was cancelled.");
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

TEST_F(HttpClientTest, BrokenAnswersFailWithoutHangingAndAreRetried) {
    struct Case {
        std::string name;
        Reply reply;
    };
    std::vector<Case> cases = {
        {"garbage", Reply::garbage("SSH-2.0-OpenSSH_9.2\r\n")},
        {"closed in the middle of the body", Reply::cutOff(R"({"items": [1, 2, 3, 4, 5, 6]})", 10)},
        {"closed without an answer", Reply::hangUp()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.on("GET", "/broken", c.reply);
        auto message =
            failureOf([&] { client({.tries = 2, .timeoutMs = 2000}).get("/broken", stop.get_token()); });
        EXPECT_TRUE(message.starts_with("The request to " + host() + " failed: ")) << message;
        EXPECT_EQ(server.requestCount(), 2u);
    }
}

TEST_F(HttpClientTest, CookiesSetForOneClientAreSentByAnother) {
    server.on("POST", "/session", Reply::json({}).with("Set-Cookie", "sid=42; Path=/"));
    server.on("GET", "/me", Reply::json({}));
    client().post("/session", json::object(), stop.get_token());
    client({.headers = {{"X-Other", "1"}}}).get("/me", stop.get_token());
    EXPECT_EQ(server.lastRequest().header("Cookie"), "sid=42");
}

TEST_F(HttpClientTest, ConsecutiveRequestsReuseOneConnection) {
    server.on("GET", "/page", Reply::json({{"n", 1}}));
    for (int i = 0; i < 50; ++i) {
        // Collectors build a fresh client for each request.
        client({.tries = 2}).get("/page", {{"page", i}}, stop.get_token());
    }
    EXPECT_EQ(server.requestCount(), 50u);
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpClientTest, TheInstalledTransportCarriesEveryRequest) {
    std::vector<std::string> seen;
    setHttpTransport([&](const std::string& url, const TransportRequest& request) {
        seen.push_back(request.method + " " + url + " " + request.body.value_or("-"));
        return TransportResponse{.status = 200, .statusText = "OK", .headers = {}, .url = "", .body = "[1]"};
    });
    auto answer =
        HttpClient({.baseUrl = "https://api.example.com"}).post("/x", json::array({1}), stop.get_token());
    EXPECT_EQ(seen, std::vector<std::string>{"POST https://api.example.com/x [1]"});
    // The transport knew no final address: the requested one stands in.
    EXPECT_EQ(answer.url, "https://api.example.com/x");
    EXPECT_EQ(answer.json(), json::array({1}));
}

TEST_F(HttpClientTest, WithoutAnInstalledTransportTheDefaultOneSendsWithoutOrigin) {
    setHttpTransport({});
    server.on("GET", "/who", Reply::json({}));
    client().get("/who", stop.get_token());
    auto seen = server.lastRequest();
    EXPECT_FALSE(seen.header("Origin"));
    EXPECT_EQ(seen.header("User-Agent"), "Mirelda/2.0.0");
    EXPECT_EQ(seen.header("Accept"), "application/json");
}

TEST(BasicAuthHeader, EncodesUserColonPasswordAsUtf8Base64) {
    struct Case {
        std::string user;
        std::string password;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"ada@example.com", "t0k3n", "Basic YWRhQGV4YW1wbGUuY29tOnQwazNu"},
        {"jos\xC3\xA9", "p\xC3\xA4ssw\xC3\xB6rd", "Basic am9zw6k6cMOkc3N3w7ZyZA=="},
        {"a", "", "Basic YTo="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(basicAuthHeader(c.user, c.password), c.expected);
    }
}

}  // namespace

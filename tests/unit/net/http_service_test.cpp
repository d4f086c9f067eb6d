#include "net/http_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/text.h"
#include "net/http_transport.h"
#include "support/scoped_environment.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda::net;
using namespace std::chrono_literals;
using mirelda::testing::RecordedRequest;
using mirelda::testing::Reply;
using mirelda::testing::StandInServer;
using mirelda::testing::TempDir;

namespace {

// Turns a thrown std::exception into its message so that a test can compare the wording. When
// nothing is thrown the fixed text at the end comes back, which matches none of the expected
// messages and so shows up readably in the test output. An exception of another type passes
// through.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// The search is case-sensitive, so a caller looking for a header name in any case has to lower the
// text first.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so routes, recorded requests and
// connection counts start afresh. The service is declared after the server and is therefore
// destroyed first, while the server it talked to still exists.
class HttpServiceTest : public ::testing::Test {
  protected:
    // Covers requests that need no cancelling. Tests with a stop token call service.send directly,
    // because the token is its second argument.
    ServiceResponse send(ServiceRequest request) { return service.send(request); }

    StandInServer server;
    HttpService service;
};

TEST_F(HttpServiceTest, OriginAndUserAgentAsTheServerSeesThem) {
    server.on("GET", "/who", Reply::json({}));
    struct Case {
        std::string name;
        HeaderList headers;
        // No value means the header must be missing altogether, which is a different expectation
        // from a header with empty text.
        std::optional<std::string> origin;
        std::string userAgent;
    };
    std::vector<Case> cases = {
        {"a request without Origin is sent from the window's origin",
         {},
         std::string(windowOrigin),
         std::string(defaultUserAgent)},
        {"an empty Origin means no Origin header at all",
         {{"Origin", ""}},
         std::nullopt,
         std::string(defaultUserAgent)},
        {"an empty Origin in another case of the name is dropped too",
         {{"origin", ""}},
         std::nullopt,
         std::string(defaultUserAgent)},
        {"a given Origin is sent unchanged",
         {{"Origin", "https://example.org"}},
         "https://example.org",
         std::string(defaultUserAgent)},
        {"a given User-Agent replaces the default",
         {{"User-Agent", "probe/1"}},
         std::string(windowOrigin),
         "probe/1"},
    };
    // The same service sends every case, so a header given in one case must not linger into the
    // next: the Origin of the fourth case has to give way to the window's origin in the fifth.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a request that never arrived would go unnoticed, because lastRequest could
        // still return the one of the previous case.
        server.clearRequests();
        send({.method = "GET", .url = server.url("/who"), .headers = c.headers, .body = std::nullopt});
        auto seen = server.lastRequest();
        EXPECT_EQ(seen.header("Origin"), c.origin);
        EXPECT_EQ(seen.header("User-Agent"), c.userAgent);
    }
}

TEST_F(HttpServiceTest, AnEmptyOriginLeavesNoOriginLineAtAllWhileOtherEmptyHeadersAreSent) {
    // A parsing server hides a header line with an empty value: read the bytes themselves.
    mirelda::testing::RawListener raw;
    send({.method = "GET",
          .url = raw.url("/a"),
          .headers = {{"Origin", ""}, {"X-Empty", ""}},
          .body = std::nullopt});
    // This request names no Origin at all. Sent through the service directly it would get the
    // window's origin, so the missing line shows that the transport itself suppresses it.
    auto transport = serviceTransport(std::make_shared<HttpService>());
    transport(raw.url("/b"),
              TransportRequest{.method = "GET", .headers = {}, .body = std::nullopt, .stop = {}});
    auto heads = raw.heads();
    // Stops the test here on a wrong count, since heads[0] is read further down.
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads) {
        SCOPED_TRACE(head);
        // Lowering the whole head catches the name in any spelling, and the leading line break
        // ties the match to the start of a header line, so the word inside a value does not count.
        EXPECT_FALSE(contains(mirelda::base::toLowerAscii(head), "\r\norigin"));
        EXPECT_TRUE(contains(head, "\r\nUser-Agent: Mirelda/2.0.0\r\n"));
    }
    // Only the first request carried X-Empty, so the order of the heads matters here. The colon
    // directly followed by the line end shows that the header went out with an empty value.
    EXPECT_TRUE(contains(heads[0], "\r\nX-Empty:\r\n"));
}

TEST_F(HttpServiceTest, TheProgramsTransportSendsNoOriginAndTheDefaultUserAgent) {
    server.on("GET", "/who", Reply::json({}));
    auto transport = serviceTransport(std::make_shared<HttpService>());
    transport(server.url("/who"),
              TransportRequest{.method = "GET", .headers = {}, .body = std::nullopt, .stop = {}});
    auto seen = server.lastRequest();
    EXPECT_FALSE(seen.header("Origin"));
    // The text is written out instead of using defaultUserAgent, so a change of that constant has
    // to be made here too.
    EXPECT_EQ(seen.header("User-Agent"), "Mirelda/2.0.0");
}

TEST_F(HttpServiceTest, HeadersAreSentUnchanged) {
    server.on("POST", "/echo", Reply::json({}));
    send({.method = "POST",
          .url = server.url("/echo"),
          .headers = {{"X-Trace", "a  b;c"}, {"Content-Type", "application/json"}},
          .body = R"({"a":1})"});
    auto seen = server.lastRequest();
    // The two spaces and the semicolon would reveal any trimming, folding or splitting of the
    // value.
    EXPECT_EQ(seen.header("X-Trace"), "a  b;c");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"a":1})");
    // An Expect header would ask the server for an interim answer before the body is sent. The
    // caller did not give one, so none may appear.
    EXPECT_FALSE(seen.header("Expect"));
}

TEST_F(HttpServiceTest, ABodyWithoutTypeGetsNoTypeFromTheServiceButTextFromTheTransport) {
    server.on("POST", "/echo", Reply::json({}));
    send({.method = "POST", .url = server.url("/echo"), .headers = {}, .body = "plain"});
    // The service leaves the type out instead of guessing one; the default tested below belongs to
    // the transport alone.
    EXPECT_FALSE(server.lastRequest().header("Content-Type"));

    auto transport = serviceTransport(std::make_shared<HttpService>());
    transport(server.url("/echo"),
              TransportRequest{.method = "POST", .headers = {}, .body = "plain", .stop = {}});
    EXPECT_EQ(server.lastRequest().header("Content-Type"), "text/plain;charset=UTF-8");
}

TEST_F(HttpServiceTest, PostAndPutWithoutBodyCarryContentLengthZero) {
    for (std::string method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        server.on(method, "/empty", Reply::empty(204));
        auto answer =
            send({.method = method, .url = server.url("/empty"), .headers = {}, .body = std::nullopt});
        EXPECT_EQ(answer.status, 204);
        auto seen = server.lastRequest();
        EXPECT_EQ(seen.method, method);
        // The explicit zero tells the server that the body is empty, so it need not wait for one
        // or reject the request for lacking a length.
        EXPECT_EQ(seen.header("Content-Length"), "0");
        EXPECT_EQ(seen.body, "");
    }
}

TEST_F(HttpServiceTest, EachRequestOnAReusedConnectionUsesItsOwnMethodAndBody) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
    };
    // The order is what makes this test work. A GET after the POST would show a body left over as
    // {"a":1} instead of "", the PUT without a body would show one too, and a GET after the HEAD
    // would come back with an empty answer if the setting for HEAD stayed in force.
    std::vector<Case> sequence = {{"POST", "{\"a\":1}"},    {"GET", std::nullopt}, {"PUT", std::nullopt},
                                  {"DELETE", std::nullopt}, {"PATCH", "x=1"},      {"GET", std::nullopt},
                                  {"HEAD", std::nullopt},   {"GET", std::nullopt}};
    // All routes are in place before the first request, so the second loop does nothing but send
    // and check on the one connection.
    for (const auto& c : sequence) {
        server.on(c.method, "/thing", Reply::text("answer"));
    }
    for (const auto& c : sequence) {
        SCOPED_TRACE(c.method);
        auto answer = send({.method = c.method, .url = server.url("/thing"), .headers = {}, .body = c.body});
        EXPECT_EQ(answer.status, 200);
        // An answer to HEAD has no body by the rules of HTTP, even though the route was given the
        // same text as the others.
        EXPECT_EQ(answer.body, c.method == "HEAD" ? "" : "answer");
        auto seen = server.lastRequest();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body.value_or(""));
    }
    // Proves that the connection really was reused. With a new connection for each request, the
    // checks above would say nothing about state carried over.
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpServiceTest, OnlyHttpAndHttpsAddressesAreRequested) {
    struct Case {
        std::string url;
        std::string message;
    };
    // The refusals by scheme name the scheme with its colon. The port 99999 lies above 65535 and
    // fails while the address is parsed, as does the text that is no address.
    std::vector<Case> cases = {
        {"ftp://127.0.0.1/file", "Only http and https addresses can be requested, not ftp:."},
        {"webcal://calendar.example.com/feed.ics",
         "Only http and https addresses can be requested, not webcal:."},
        {"file:///etc/passwd", "Only http and https addresses can be requested, not file:."},
        {"http://127.0.0.1:99999/", "Invalid URL: Port number was not a decimal number between 0 and 65535."},
        {"not a url", "Invalid URL: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto message =
            failureOf([&] { send({.method = "GET", .url = c.url, .headers = {}, .body = std::nullopt}); });
        // Only the beginning is compared, because for "not a url" the expectation leaves the
        // parser's reason after "Invalid URL: " open.
        EXPECT_TRUE(message.starts_with(c.message)) << message;
    }
}

TEST_F(HttpServiceTest, AHeaderWithALineBreakIsRefusedBeforeSending) {
    server.on("GET", "/x", Reply::json({}));
    // Written out as it stands, this value would end the Authorization line and turn "X-Injected:
    // 1" into a header line of its own.
    auto message = failureOf([&] {
        send({.method = "GET",
              .url = server.url("/x"),
              .headers = {{"Authorization", "Bearer abc\r\nX-Injected: 1"}},
              .body = std::nullopt});
    });
    EXPECT_TRUE(contains(message, "line break")) << message;
    // The message may name the problem but must not quote the value, since such a header holds a
    // secret and messages end up on screens and in logs.
    EXPECT_FALSE(contains(message, "abc"));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpServiceTest, RedirectsAreFollowedAndTheFinalAddressReported) {
    server.on("GET", "/old", Reply::redirect("/new?page=2"));
    server.on("GET", "/new", Reply::json({{"moved", true}}));
    auto answer = send({.method = "GET", .url = server.url("/old"), .headers = {}, .body = std::nullopt});
    EXPECT_EQ(answer.status, 200);
    // The Location was only a path with a query. It has to be resolved against the address of the
    // request and reported as a full address, with the query kept.
    EXPECT_EQ(answer.url, server.url("/new?page=2"));
    EXPECT_EQ(answer.body, R"({"moved":true})");
}

TEST_F(HttpServiceTest, EachAnswerReportsItsOwnAddressWhenTheServiceTalksToSeveralHosts) {
    // Messages name the host of the final address: after talking to one server, an answer from
    // another must not carry the first one's address.
    StandInServer other;
    server.on("GET", "/first", Reply::json({}));
    other.on("GET", "/second", Reply::json({}));
    other.on("GET", "/hop", Reply::redirect(server.url("/first")));
    struct Case {
        std::string url;
        std::string reported;
    };
    // The order alternates between the servers so that an address kept from the previous answer
    // would show. The fourth case starts at the other server and ends at the first after its
    // redirect, so there the reported address differs from the requested one.
    const std::vector<Case> cases = {
        {server.url("/first"), server.url("/first")},         {other.url("/second"), other.url("/second")},
        {server.url("/first?x=1"), server.url("/first?x=1")}, {other.url("/hop"), server.url("/first")},
        {other.url("/second"), other.url("/second")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = send({.method = "GET", .url = c.url, .headers = {}, .body = std::nullopt});
        EXPECT_EQ(answer.url, c.reported);
        // Both servers have the same host name, so this comparison can only tell them apart by the
        // port that hostOf keeps.
        EXPECT_EQ(hostOf(answer.url), hostOf(c.reported));
    }
}

TEST_F(HttpServiceTest, ARedirectLoopEndsWithAClearError) {
    server.on("GET", "/loop", Reply::redirect("/loop"));
    auto message = failureOf(
        [&] { send({.method = "GET", .url = server.url("/loop"), .headers = {}, .body = std::nullopt}); });
    EXPECT_EQ(message, "127.0.0.1:" + std::to_string(server.port()) +
                           " redirected more than 20 times: the address leads round in a loop.");
    // The first request plus 20 followed redirects make 21 requests; the redirect in the 21st
    // answer is the one that is no longer followed.
    EXPECT_EQ(server.requestCount(), 21u);
}

TEST_F(HttpServiceTest, StatusesWithoutBodyGiveAnEmptyBody) {
    for (int status : {204, 205, 304}) {
        SCOPED_TRACE(status);
        // Raw, so that the server really sends bytes after the head.
        server.on(
            "GET", "/nothing",
            Reply::garbage("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 5\r\n\r\nhello"));
        auto answer =
            send({.method = "GET", .url = server.url("/nothing"), .headers = {}, .body = std::nullopt});
        // The status has to be reported as sent although the five bytes of "hello" follow the
        // head. By the meaning of these statuses those bytes are no body, so they must not reach
        // the caller.
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.body, "");
    }
}

TEST_F(HttpServiceTest, StatusTextAndHeadersOfTheAnswerAreReported) {
    server.on("GET", "/h", Reply::json({}, 201).with("X-Page", "3").with("Link", "<a>").with("Link", "<b>"));
    auto answer = send({.method = "GET", .url = server.url("/h"), .headers = {}, .body = std::nullopt});
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.statusText, "Created");
    // The header was sent as X-Page and is looked up in lower case, so the lookup has to ignore
    // case.
    EXPECT_EQ(findHeader(answer.headers, "x-page"), "3");
    // A header sent twice stays two entries in the list. Joining them into one, or keeping only
    // the last, would lose what the caller needs to tell them apart.
    EXPECT_EQ(std::count_if(answer.headers.begin(), answer.headers.end(),
                            [](const auto& h) { return h.first == "Link"; }),
              2);
}

TEST_F(HttpServiceTest, BrokenAnswersFailWithAMessageNamingTheHost) {
    struct Case {
        std::string name;
        Reply reply;
    };
    std::vector<Case> cases = {
        {"bytes that are no HTTP", Reply::garbage("\x01\x02 certainly not HTTP\r\n\r\n")},
        {"a connection closed in the middle of the body", Reply::cutOff(std::string(5000, 'x'), 1000)},
        {"a connection closed without an answer", Reply::hangUp()},
    };
    // The port is part of the expected name because it differs from the default port of http.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/broken", c.reply);
        auto message = failureOf([&] {
            send({.method = "GET", .url = server.url("/broken"), .headers = {}, .body = std::nullopt});
        });
        // The part after the colon depends on how the exchange broke, so only the common beginning
        // is fixed.
        EXPECT_TRUE(message.starts_with("The request to " + host + " failed: ")) << message;
    }
}

TEST_F(HttpServiceTest, ACallToAClosedPortFailsWithTheNetworkMessage) {
    int port = 0;
    {
        // The server exists just long enough to obtain a port that was free. Once the block ends
        // nothing listens there, and the number is still known outside because it was copied.
        StandInServer gone;
        port = gone.port();
    }
    auto message = failureOf([&] {
        send({.method = "GET",
              .url = "http://127.0.0.1:" + std::to_string(port) + "/",
              .headers = {},
              .body = std::nullopt});
    });
    EXPECT_TRUE(message.starts_with("The request to 127.0.0.1:" + std::to_string(port) + " failed: "))
        << message;
}

TEST_F(HttpServiceTest, ATransportFailureSaysWhatKindItIs) {
    int closedPort = 0;
    {
        StandInServer gone;
        closedPort = gone.port();
    }
    struct Case {
        std::string name;
        std::string url;
        NetworkFailure::Kind kind;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"nothing listens at the port", "http://127.0.0.1:" + std::to_string(closedPort) + "/",
         NetworkFailure::Kind::connectionRefused, "127.0.0.1:" + std::to_string(closedPort)},
        // Names under .invalid never resolve.
        {"a name that does not resolve", "http://gitlab.example.invalid/api/v4/user",
         NetworkFailure::Kind::hostNotFound, "gitlab.example.invalid"},
        {"a connection closed without an answer", server.url("/broken"), NetworkFailure::Kind::other,
         "127.0.0.1:" + std::to_string(server.port())},
    };
    server.on("GET", "/broken", Reply::hangUp());
    mirelda::testing::ScopedEnvironment noProxy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            send({.method = "GET", .url = c.url, .headers = {}, .body = std::nullopt});
            ADD_FAILURE() << "no failure";
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.failure().kind, c.kind) << e.what();
            EXPECT_EQ(e.failure().host, c.host);
            EXPECT_FALSE(e.failure().proxy);
            EXPECT_TRUE(std::string(e.what()).starts_with("The request to " + c.host + " failed: "))
                << e.what();
        }
    }
}

TEST_F(HttpServiceTest, AProxysRefusalIsTheProxysAndNamesIt) {
    const std::string page = "<html><body>Access denied by policy</body></html>";
    mirelda::testing::RawListener proxy(mirelda::testing::RawAnswer{
        .bytes = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: " +
                 std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page,
        .pausePerByte = {},
        .reset = false});
    const std::string proxyAddress = hostOf(proxy.url());
    mirelda::testing::ScopedEnvironment environment(
        {{"https_proxy", "http://ada:s3cret@" + proxyAddress}, {"http_proxy", proxy.url()}});

    // For https the proxy is asked to open a tunnel, and refuses it.
    try {
        send({.method = "GET", .url = "https://api.github.com/user", .headers = {}, .body = std::nullopt});
        ADD_FAILURE() << "no failure";
    } catch (const NetworkError& e) {
        EXPECT_EQ(std::string(e.what()), "The proxy " + proxyAddress +
                                             " (set in https_proxy) refused to open a connection to "
                                             "api.github.com: HTTP 403.");
        EXPECT_EQ(e.failure().kind, NetworkFailure::Kind::proxyRefused);
        EXPECT_EQ(e.failure().proxyStatus, 403);
        EXPECT_EQ(e.failure().proxy, (ProxyInUse{.variable = "https_proxy", .address = proxyAddress}));
    }
    ASSERT_FALSE(proxy.heads().empty());
    EXPECT_TRUE(proxy.heads().back().starts_with("CONNECT api.github.com:443 ")) << proxy.heads().back();

    // For plain http the proxy answers in the service's place.
    auto answer = send({.method = "GET",
                        .url = "http://gitlab.example.com/api/v4/user",
                        .headers = {},
                        .body = std::nullopt});
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, page);
    EXPECT_EQ(answer.proxy, (ProxyInUse{.variable = "http_proxy", .address = proxyAddress}));
    EXPECT_TRUE(proxy.heads().back().starts_with("GET http://gitlab.example.com/api/v4/user "))
        << proxy.heads().back();
}

TEST(ProxyFromEnvironment, FollowsLibcurlsRules) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string url;
        std::optional<ProxyInUse> proxy;
    };
    const std::vector<Case> cases = {
        {"no variable", {}, "https://api.github.com/user", std::nullopt},
        {"the scheme's variable, its credentials left out",
         {{"https_proxy", "http://ada:s3cret@proxy.example.com:3128"}},
         "https://api.github.com/user",
         ProxyInUse{.variable = "https_proxy", .address = "proxy.example.com:3128"}},
        {"the upper-case variable for https",
         {{"HTTPS_PROXY", "proxy.example.com:8080"}},
         "https://api.github.com/user",
         ProxyInUse{.variable = "HTTPS_PROXY", .address = "proxy.example.com:8080"}},
        {"never HTTP_PROXY for plain http",
         {{"HTTP_PROXY", "proxy.example.com:8080"}},
         "http://gitlab.local/",
         std::nullopt},
        {"http_proxy for plain http",
         {{"http_proxy", "proxy.example.com:8080"}},
         "http://gitlab.local/",
         ProxyInUse{.variable = "http_proxy", .address = "proxy.example.com:8080"}},
        {"not http_proxy for https",
         {{"http_proxy", "proxy.example.com:8080"}},
         "https://api.github.com/",
         std::nullopt},
        {"all_proxy when the scheme has none",
         {{"all_proxy", "http://all.example.com:3128"}},
         "https://api.github.com/",
         ProxyInUse{.variable = "all_proxy", .address = "all.example.com:3128"}},
        {"an empty variable means no proxy",
         {{"https_proxy", ""}, {"all_proxy", "http://all.example.com:3128"}},
         "https://api.github.com/",
         std::nullopt},
        {"no_proxy names the host's domain, with or without a leading dot",
         {{"https_proxy", "http://proxy.example.com:3128"}, {"no_proxy", "localhost, .github.com"}},
         "https://api.github.com/",
         std::nullopt},
        {"no_proxy does not name another host ending in the same letters",
         {{"https_proxy", "http://proxy.example.com:3128"}, {"no_proxy", "hub.com"}},
         "https://api.github.com/",
         ProxyInUse{.variable = "https_proxy", .address = "proxy.example.com:3128"}},
        {"NO_PROXY star",
         {{"https_proxy", "http://proxy.example.com:3128"}, {"NO_PROXY", "*"}},
         "https://api.github.com/",
         std::nullopt},
        {"an address in no_proxy",
         {{"http_proxy", "http://proxy.example.com:3128"}, {"no_proxy", "127.0.0.1"}},
         "http://127.0.0.1:8080/",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mirelda::testing::ScopedEnvironment environment(c.environment);
        EXPECT_EQ(proxyFromEnvironment(c.url), c.proxy);
    }
}

TEST_F(HttpServiceTest, AHugeBodyFailsInsteadOfFillingMemory) {
    // The limit is 1048576 bytes, small enough to pass with little data. The service of the
    // fixture keeps its own limit for the last part of the test.
    HttpService small(HttpServiceOptions{.cookieJar = std::nullopt, .maxBodyBytes = 1024 * 1024});
    // One chunk is 716800 bytes and fits under the limit; two make 1433600 and do not. The failure
    // can therefore come only from counting across chunks, not from looking at a single one.
    std::string chunk(700 * 1024, 'x');
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 2; ++i) {
        char size[32];
        // Chunked encoding states the size in hexadecimal, so 716800 is written as af000, followed
        // by the data and a line end.
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        chunked += size + chunk + "\r\n";
    }
    // A chunk of size zero marks the end, which makes this a complete and valid answer that fails
    // for its size alone.
    chunked += "0\r\n\r\n";
    server.on("GET", "/streamed", Reply::garbage(chunked));
    // Announces 2097152 bytes but sends two. The message about the size must come from the
    // announced length; had the service read on, it would have reported a broken transfer instead.
    server.on("GET", "/announced", Reply::garbage("HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\nxx"));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (std::string path : {"/streamed", "/announced"}) {
        SCOPED_TRACE(path);
        auto message = failureOf([&] {
            small.send({.method = "GET", .url = server.url(path), .headers = {}, .body = std::nullopt});
        });
        EXPECT_EQ(message, "The answer from " + host + " is larger than 1 MB, the most a request may read.");
    }
    // The program's own limit.
    server.on("GET", "/enormous", Reply::garbage("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\nxx"));
    // 104857600 bytes is 100 MB, above the limit of 64 MB that applies when no options are given.
    // Again only the head announces the size, so the test needs no large body.
    auto message = failureOf([&] {
        send({.method = "GET", .url = server.url("/enormous"), .headers = {}, .body = std::nullopt});
    });
    EXPECT_EQ(message, "The answer from " + host + " is larger than 64 MB, the most a request may read.");
}

TEST_F(HttpServiceTest, RaisingTheStopAbandonsTheRequestAtOnce) {
    struct Case {
        std::string name;
        Reply reply;
    };
    // The two cases stop the request in different phases: before anything of the answer has come,
    // and after part of the body has been received.
    std::vector<Case> cases = {
        {"while waiting for the answer", Reply::never()},
        {"in the middle of the body", Reply::stall(std::string(100000, 'x'), 5000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The waiting loop below relies on a count of zero, which the requests of the previous
        // case would otherwise spoil.
        server.clearRequests();
        server.on("GET", "/slow", c.reply);
        std::stop_source stop;
        // The launch policy forces a thread of its own; a deferred call would not start before
        // get(). The lambda holds references to locals, which is sound because the destructor of
        // this future waits for the thread, and it runs before that of the stop source, even when
        // an assertion leaves the test early.
        auto pending = std::async(std::launch::async, [&] {
            return failureOf([&] {
                service.send(
                    {.method = "GET", .url = server.url("/slow"), .headers = {}, .body = std::nullopt},
                    stop.get_token());
            });
        });
        // The stop must hit a request that is under way. Raised earlier, it would exercise the
        // case of a stop raised beforehand instead.
        while (server.requestCount() == 0) {
            std::this_thread::sleep_for(5ms);
        }
        // The server records the request before the answer has arrived, so this pause gives the
        // first part of the body time to reach the client.
        std::this_thread::sleep_for(50ms);
        auto stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
        // Waiting with a limit comes before get(), which would block without one. The tighter
        // limit of 500 ms is checked afterwards, so a slow stop and a missing one give different
        // failures.
        ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 500ms);
        EXPECT_EQ(pending.get(),
                  "The request to 127.0.0.1:" + std::to_string(server.port()) + " was cancelled.");
    }
}

TEST_F(HttpServiceTest, AStopRaisedBeforehandSendsNothing) {
    server.on("GET", "/x", Reply::json({}));
    std::stop_source stop;
    stop.request_stop();
    // Checks the exception type rather than the text, because callers have to be able to tell a
    // cancelled request from a failed one.
    EXPECT_THROW(service.send({.method = "GET", .url = server.url("/x"), .headers = {}, .body = std::nullopt},
                              stop.get_token()),
                 RequestCancelled);
    // The transport takes the token as a field of the request, so this shows that it hands the
    // token on to the service.
    auto transport = serviceTransport(std::make_shared<HttpService>());
    EXPECT_THROW(
        transport(
            server.url("/x"),
            TransportRequest{.method = "GET", .headers = {}, .body = std::nullopt, .stop = stop.get_token()}),
        RequestCancelled);
    // Counts both attempts together: neither the service nor the transport may have reached the
    // server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpServiceTest, ConsecutiveRequestsToOneHostShareOneConnection) {
    server.on("GET", "/page", Reply::json({{"n", 1}}));
    // Each request ends before the next begins, so one connection is enough for all twenty.
    for (int i = 0; i < 20; ++i) {
        send({.method = "GET", .url = server.url("/page"), .headers = {}, .body = std::nullopt});
    }
    EXPECT_EQ(server.requestCount(), 20u);
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpServiceTest, RequestsFromSeveralThreadsAllComplete) {
    // The delay keeps requests open for a while, so that those of different threads overlap inside
    // the one shared service.
    server.on("GET", "/page", Reply::json({{"n", 1}}).after(5ms));
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 8; ++i) {
        answers.push_back(std::async(std::launch::async, [&] {
            int ok = 0;
            for (int k = 0; k < 10; ++k) {
                // The comparison binds tighter than the addition, so each answer adds 1 when its
                // status is 200 and 0 otherwise.
                ok += send({.method = "GET", .url = server.url("/page"), .headers = {}, .body = std::nullopt})
                          .status == 200;
            }
            return ok;
        }));
    }
    int total = 0;
    for (auto& answer : answers) {
        // get() also rethrows an exception from its thread, so a failed request ends the test
        // instead of just lowering the total.
        total += answer.get();
    }
    EXPECT_EQ(total, 80);
}

// Two stand-ins on one host and two ports: to the service they are two origins, and the cookie jar,
// which knows nothing of ports, would hand the first one's cookies to the second.
class RedirectTest : public HttpServiceTest {
  protected:
    // Puts a session cookie into the service's jar before each test, which the tests then look for
    // in later requests. The login is cleared from the records afterwards so that they hold only
    // what the test itself sends.
    void SetUp() override {
        server.on("GET", "/login", Reply::json({}).with("Set-Cookie", "session=s3cr3t; Path=/"));
        other.on("GET", "/landing", Reply::json({{"landed", true}}));
        other.on("POST", "/landing", Reply::json({{"landed", true}}));
        send({.method = "GET", .url = server.url("/login"), .headers = {}, .body = std::nullopt});
        server.clearRequests();
    }

    // Credentials under the names the services use, and some that no list could know.
    static HeaderList credentials() {
        // The values of the four credentials contain the word "secret", which lets one search find
        // them under whatever header they appear. The version header has a harmless value and is
        // checked by name; Accept is the one that may cross to another origin.
        return {{"Authorization", "Bearer gh-secret"}, {"PRIVATE-TOKEN", "gl-secret"},
                {"X-Api-Key", "key-secret"},           {"Cookie", "extra=cookie-secret"},
                {"Accept", "application/json"},        {"X-GitHub-Api-Version", "2022-11-28"}};
    }

    // Fails the test when any header of the request names a secret or carries one.
    static void expectNoCredential(const RecordedRequest& seen) {
        for (const auto& [name, value] : seen.headers) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(contains(value, "secret"));
        }
        // The names are checked as well because the value search misses two things: the version
        // header, and the session cookie, whose value is spelled s3cr3t.
        for (const char* name :
             {"Authorization", "PRIVATE-TOKEN", "X-Api-Key", "Cookie", "X-GitHub-Api-Version"}) {
            EXPECT_FALSE(seen.header(name)) << name;
        }
    }

    StandInServer other;
};

TEST_F(RedirectTest, ARedirectToAnotherPortCarriesNoCredentialAndNoCookie) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server.on("GET", "/hop", Reply::redirect(other.url("/landing"), status));
        server.clearRequests();
        other.clearRequests();
        auto answer = send(
            {.method = "GET", .url = server.url("/hop"), .headers = credentials(), .body = std::nullopt});
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.url, other.url("/landing"));
        auto first = server.lastRequest();
        // Shows that the credentials did go to the first server. Without this, their absence at
        // the second would prove nothing.
        EXPECT_EQ(first.header("PRIVATE-TOKEN"), "gl-secret");
        // The stored session cookie has to be sent as well as the cookie the caller gave, so the
        // header is searched rather than compared.
        EXPECT_TRUE(contains(first.header("Cookie").value_or(""), "session=s3cr3t"));
        auto landed = other.lastRequest();
        expectNoCredential(landed);
        // Dropping the credentials must not empty the request: Accept and the User-Agent still
        // arrive at the new origin.
        EXPECT_EQ(landed.header("Accept"), "application/json");
        EXPECT_EQ(landed.header("User-Agent"), std::string(defaultUserAgent));
    }
}

TEST_F(RedirectTest, ASameOriginRedirectKeepsTheCredentialsAndTheCookies) {
    server.on("GET", "/old", Reply::redirect("/new"));
    server.on("GET", "/new", Reply::json({}));
    auto answer =
        send({.method = "GET", .url = server.url("/old"), .headers = credentials(), .body = std::nullopt});
    EXPECT_EQ(answer.url, server.url("/new"));
    auto seen = server.lastRequest();
    // Makes sure that the request examined is the one after the redirect, not the first one, which
    // carried the credentials in any case.
    EXPECT_EQ(seen.path, "/new");
    EXPECT_EQ(seen.header("Authorization"), "Bearer gh-secret");
    EXPECT_EQ(seen.header("PRIVATE-TOKEN"), "gl-secret");
    EXPECT_EQ(seen.header("X-Api-Key"), "key-secret");
    EXPECT_TRUE(contains(seen.header("Cookie").value_or(""), "session=s3cr3t"));
}

// The way goes from the first server to the other and back. The last hop ends where the
// credentials came from, yet another origin chose that address, so they stay dropped for the rest
// of the chain, the stored cookie included.
TEST_F(RedirectTest, CredentialsStayBehindEvenWhenTheWayLeadsBackToTheirOrigin) {
    server.on("GET", "/out", Reply::redirect(other.url("/back")));
    other.on("GET", "/back", Reply::redirect(server.url("/home")));
    server.on("GET", "/home", Reply::json({}));
    send({.method = "GET", .url = server.url("/out"), .headers = credentials(), .body = std::nullopt});
    expectNoCredential(other.lastRequest());
    auto home = server.lastRequest();
    EXPECT_EQ(home.path, "/home");
    expectNoCredential(home);
}

TEST_F(RedirectTest, ABodyIsSentAgainOnlyToItsOwnOrigin) {
    // A 307 keeps the method and the body, so within one origin the POST is repeated in full at
    // the new path.
    server.on("POST", "/same", Reply::redirect("/kept", 307));
    server.on("POST", "/kept", Reply::json({}));
    send({.method = "POST",
          .url = server.url("/same"),
          .headers = credentials(),
          .body = "refresh_token=r-secret"});
    auto kept = server.lastRequest();
    EXPECT_EQ(kept.path, "/kept");
    EXPECT_EQ(kept.body, "refresh_token=r-secret");

    // Both statuses demand the same body at the new address, and here that address is another
    // origin. Sending it would give the token away and leaving it out would change the request, so
    // the call fails and the message names both hosts.
    for (int status : {307, 308}) {
        SCOPED_TRACE(status);
        server.on("POST", "/away", Reply::redirect(other.url("/landing"), status));
        auto message = failureOf([&] {
            send({.method = "POST",
                  .url = server.url("/away"),
                  .headers = credentials(),
                  .body = "refresh_token=r-secret"});
        });
        EXPECT_EQ(message,
                  "127.0.0.1:" + std::to_string(server.port()) +
                      " redirected a request with a body to 127.0.0.1:" + std::to_string(other.port()) +
                      ": the body is only sent to 127.0.0.1:" + std::to_string(server.port()) +
                      ", so the redirect is not followed.");
    }
    // The failure alone does not show that the body stayed behind; the count proves that the other
    // server was never contacted.
    EXPECT_EQ(other.requestCount(), 0u);

    // 303, and 302 after a POST, ask for the new address with a GET: nothing of the body goes along.
    for (int status : {302, 303}) {
        SCOPED_TRACE(status);
        other.clearRequests();
        server.on("POST", "/away", Reply::redirect(other.url("/landing"), status));
        send({.method = "POST",
              .url = server.url("/away"),
              .headers = credentials(),
              .body = "refresh_token=r-secret"});
        auto landed = other.lastRequest();
        EXPECT_EQ(landed.method, "GET");
        EXPECT_EQ(landed.body, "");
        // A type would describe a body that is no longer there.
        EXPECT_FALSE(landed.header("Content-Type"));
        expectNoCredential(landed);
    }
}

TEST_F(RedirectTest, ALocationThatIsNoWebAddressIsNotFollowed) {
    struct Case {
        std::string location;
        std::string message;
    };
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::vector<Case> cases = {
        {"file:///etc/passwd", host + " redirected to an address that is neither http nor https."},
        {"ftp://127.0.0.1/x", host + " redirected to an address that is neither http nor https."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        server.on("GET", "/odd", Reply::redirect(c.location));
        // The first request is a normal one and is answered. It is the Location that ends the
        // call, so the message names the host that sent it.
        EXPECT_EQ(failureOf([&] {
                      send({.method = "GET", .url = server.url("/odd"), .headers = {}, .body = std::nullopt});
                  }),
                  c.message);
    }
}

// An origin is the scheme, the host and the port together. The rule is decided from the two
// addresses alone.
TEST(RedirectRule, CredentialsFollowOnlyWithinOneOriginAndNeverOntoPlainHttp) {
    struct Case {
        std::string name;
        std::string from;
        std::string to;
        RedirectRule rule;
    };
    const std::vector<Case> cases = {
        {"another path of the same host", "https://api.example.com/a", "https://api.example.com/b?x=1",
         RedirectRule::sameOrigin},
        {"the default port written out, the host in capitals", "https://api.example.com/a",
         "https://API.example.com:443/b", RedirectRule::sameOrigin},
        {"plain http on its default port", "http://gitlab.example:80/a", "http://gitlab.example/b",
         RedirectRule::sameOrigin},
        {"another host", "https://gitlab.example/api", "https://elsewhere.example/api",
         RedirectRule::otherOrigin},
        {"another port of the same host", "http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a",
         RedirectRule::otherOrigin},
        {"from http up to https", "http://gitlab.example/a", "https://gitlab.example/a",
         RedirectRule::otherOrigin},
        {"a subdomain", "https://example.com/a", "https://api.example.com/a", RedirectRule::otherOrigin},
        {"from https down to http on the same host", "https://gitlab.example/a", "http://gitlab.example/a",
         RedirectRule::refused},
        {"from https down to http elsewhere", "https://api.github.com/a", "http://127.0.0.1:9/a",
         RedirectRule::refused},
        {"an address that does not parse", "https://gitlab.example/a", "https://[::1",
         RedirectRule::otherOrigin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redirectRule(c.from, c.to), c.rule);
    }
}

class CookieJarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Max-Age gives the cookie a lifetime of an hour, so it is meant to outlast the session
        // and belongs in a jar file. A cookie without it would be no fair test of a restart.
        server.on("GET", "/login", [](const RecordedRequest&) {
            return Reply::json({}).with("Set-Cookie", "session=s3cr3t; Path=/; Max-Age=3600; HttpOnly");
        });
        server.on("GET", "/me", [](const RecordedRequest& r) {
            return Reply::json({{"cookie", r.header("Cookie").value_or("")}});
        });
    }

    // Takes the service as an argument because the tests here use more than one, each with its own
    // lifetime or jar.
    static ServiceResponse get(HttpService& service, const std::string& url) {
        return service.send({.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
    }

    StandInServer server;
    TempDir dir;
};

TEST_F(CookieJarTest, CookiesAreSharedByEveryRequestOfTheService) {
    // Both transports hold the same service. The cookie received through the first appears in a
    // request through the second, so the jar belongs to the service and not to the transport.
    auto service = std::make_shared<HttpService>();
    auto first = serviceTransport(service);
    auto second = serviceTransport(service);
    first(server.url("/login"),
          TransportRequest{.method = "GET", .headers = {}, .body = std::nullopt, .stop = {}});
    second(server.url("/me"),
           TransportRequest{.method = "GET", .headers = {}, .body = std::nullopt, .stop = {}});
    EXPECT_EQ(server.lastRequest().header("Cookie"), "session=s3cr3t");
}

TEST_F(CookieJarTest, CookiesOutliveARestartInAnOwnerOnlyFile) {
    auto jar = dir / "cookies.txt";
    {
        // The block ends the life of this service, so the file is the only way for the cookie to
        // reach the next one.
        HttpService before(HttpServiceOptions{.cookieJar = jar});
        get(before, server.url("/login"));
        struct stat info {};
        // The file is examined while the service is still alive: it has to exist once the answer
        // is in, not only after an orderly end.
        ASSERT_EQ(::stat(jar.c_str(), &info), 0);
        // The mask removes the bits for the file type. What remains must be reading and writing
        // for the owner and nothing for group or others, because the file holds session cookies.
        EXPECT_EQ(info.st_mode & 0777, 0600);
    }
    HttpService after(HttpServiceOptions{.cookieJar = jar});
    get(after, server.url("/me"));
    EXPECT_EQ(server.lastRequest().header("Cookie"), "session=s3cr3t");
    struct stat info {};
    // Checked again because the second service has used the file in the meantime, and the narrow
    // rights must survive that.
    ASSERT_EQ(::stat(jar.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(CookieJarTest, AServiceWithoutJarKeepsNothingBetweenRuns) {
    {
        // Built without options, so no jar is named. Even a cookie valid for an hour must then
        // vanish with the service.
        HttpService before;
        get(before, server.url("/login"));
    }
    HttpService after;
    get(after, server.url("/me"));
    EXPECT_FALSE(server.lastRequest().header("Cookie"));
}

TEST(HostOf, NamesThePortOnlyWhenTheAddressDoes) {
    struct Case {
        std::string url;
        std::string host;
    };
    // The host comes out in lower case, and the brackets of an IPv6 address stay, since the port
    // could not be told apart without them. A port equal to the default of its scheme is dropped
    // even when written out, so example.com:443 under https gives example.com. Text that is no
    // address gives an empty string instead of an exception.
    std::vector<Case> cases = {
        {"https://API.example.com/x?y=1", "api.example.com"},
        {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
        {"https://example.com:443/", "example.com"},
        {"http://[::1]:9000/", "[::1]:9000"},
        {"nonsense", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(hostOf(c.url), c.host);
    }
}

}  // namespace

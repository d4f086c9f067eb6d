#include "sources/microsoft_sign_in.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "net/endpoints.h"
#include "store/migrations.h"
#include "store/secret_protection.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using namespace std::chrono_literals;
using nlohmann::json;
using sources::DeviceFlow;
using sources::MicrosoftSignIn;
using support::RecordedRequest;
using support::Reply;
using Form = std::vector<std::pair<std::string, std::string>>;

namespace {

const base::Instant startedAt = base::fromDbTime("2025-03-04 09:00:00");
// In whole seconds, the unit of `expires_at` in the stored record, so tests can add plain second
// counts to it.
const std::int64_t startedUnix = startedAt.time_since_epoch().count();
// Long, like the real ones: the checks that they never reach a message look for the whole text.
const std::string deviceCode = "DAQABAAEAAAD--deviceCode-7f3a9c2b1e0d4f5a8b6c";
const std::string accessToken = "eyJ0eXAiOiJKV1Qi.access-token-1.sig";
const std::string refreshToken = "0.AQ8A-refresh-token-1-long-enough";

// Both paths hold the tenant that signIn() uses by default. A test with another tenant has to
// register a wider pattern, or its request finds no handler here.
const std::string devicePath = "/contoso/oauth2/v2.0/devicecode";
const std::string tokenPath = "/contoso/oauth2/v2.0/token";

// Without a refresh token the member is left out altogether instead of being null, which is the
// case where a refresh has to keep the token it already had.
json tokenAnswer(const std::string& access, std::optional<std::string> refresh, int expiresIn = 3599) {
    json answer = {{"token_type", "Bearer"},
                   {"scope", "Calendars.Read"},
                   {"expires_in", expiresIn},
                   {"access_token", access}};
    if (refresh) {
        answer["refresh_token"] = *refresh;
    }
    return answer;
}

// Waiting answers such as authorization_pending carry the same status 400 as final refusals, so
// polling has to decide by the `error` member and not by the status.
Reply pollError(const std::string& error, int status = 400) {
    return Reply::json({{"error", error}, {"error_description", "AADSTS70016: " + error}}, status);
}

// A database in a fresh folder, a stand-in identity platform at the microsoft-login endpoint, and the
// program's clock pinned at `startedAt`: waits move it on at once, so a poll's moment is read on it.
class MicrosoftSignInTest : public ::testing::Test {
  protected:
    // The migrations have to run before a test touches the settings table. The endpoint and the
    // secret key choice are not members of the fixture, so TearDown resets them or they would
    // carry over into the next test.
    void SetUp() override {
        store::resetSecretKeys({.only = store::SecretKeyStore::keyFile});
        store::runMigrations(db);
        net::setEndpoint(net::microsoftLoginEndpoint, login.url());
    }
    void TearDown() override {
        net::resetEndpoints();
        store::resetSecretKeys();
    }

    // Each call builds a new object on the same database. A test that polls with one and asks
    // another whether it is signed in therefore proves that the state lives in the settings table
    // and not in the object.
    MicrosoftSignIn signIn(std::string tenant = "contoso", std::string clientId = "client-123") const {
        return MicrosoftSignIn({.tenant = std::move(tenant), .clientId = std::move(clientId)}, db);
    }

    // Built by hand, so it skips the bounds that startDeviceFlow puts on the answered numbers.
    // That is how tests can poll every 3 s, or with no pause at all.
    DeviceFlow flow(std::chrono::milliseconds interval = 5s, std::chrono::seconds expiresIn = 900s) const {
        return {.verificationUri = "https://microsoft.com/devicelogin",
                .userCode = "ABCD-EFGH",
                .expiresIn = expiresIn,
                .interval = interval,
                .deviceCode = deviceCode};
    }

    // Answers the token requests in turn and notes, for each, how long after `startedAt` it came.
    void answerPolls(std::vector<Reply> replies) {
        pollTimes.clear();
        login.on("POST", tokenPath, [this, replies = std::move(replies)](const RecordedRequest&) {
            // The handler can run on another thread than the test, so counting the request and
            // picking its reply happen under one lock.
            std::lock_guard lock(mutex);
            // Noted before the reply is picked, since the index below counts this request too;
            // with an empty list of times it would wrap below zero.
            pollTimes.push_back(
                std::chrono::duration_cast<std::chrono::seconds>(base::Clock::nowMs() - startedAt));
            return replies.at(std::min(pollTimes.size(), replies.size()) - 1);
        });
    }

    // The raw column text, still sealed when the program wrote it. Use storedRecord() to compare
    // the contents, and this one to see whether a row exists or was changed.
    std::optional<std::string> storedValue() const {
        auto rows = db.select("SELECT value FROM settings WHERE key = 'teams.oauth_token'");
        return rows.empty() ? std::nullopt : store::textOf(rows[0]["value"]);
    }
    // The record as the program reads it, members in stored order.
    std::string storedRecord() const {
        // The fallback is no JSON, so a missing record fails a comparison with a readable text.
        return store::getSetting(db, store::oauthTokenKey).value_or("(none)");
    }
    void storeRecord(const std::string& access, std::optional<std::string> refresh,
                     std::int64_t expiresAt) const {
        // The ordered type keeps the members as written here; the plain json type would sort them
        // by name and put expires_at before refresh_token. Both branches of the conditional are
        // wrapped in json because they need one common type.
        nlohmann::ordered_json record = {{"access_token", access},
                                         {"refresh_token", refresh ? json(*refresh) : json(nullptr)},
                                         {"expires_at", expiresAt}};
        store::setSetting(db, store::oauthTokenKey, record.dump());
    }

    // Members are built from top to bottom and destroyed in reverse, so the temporary folder
    // exists before the database is opened and outlives it.
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    base::FixedClock clock{startedAt};
    std::mutex mutex;
    std::vector<std::chrono::seconds> pollTimes;
    // Last: it is stopped first, so its handlers never write to the members above once they are gone.
    support::StandInServer login;
};

// Joins the text by hand so that tests compare member order and spacing too, not just values.
// Nothing is escaped, so the tokens must hold no quotes or backslashes, and a null refresh token
// has to be spelled out by the test itself.
std::string record(const std::string& access, const std::string& refresh, std::int64_t expiresAt) {
    return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","expires_at":)" +
           std::to_string(expiresAt) + "}";
}

}  // namespace

TEST_F(MicrosoftSignInTest, StartAsksTheTenantsDeviceEndpointForTheCalendarScope) {
    struct Case {
        const char* name;
        std::string tenant;
        std::string clientId;
        std::string target;
    };
    // Trimming comes before the default is chosen, so a tenant of two blanks counts as empty and
    // becomes `common`. In the last case the slashes turn into %2F and the blank into %20, so a
    // tenant cannot add segments to the path or climb out of it.
    const Case cases[] = {
        {"a blank tenant is the common one", "  ", "client-123", "/common/oauth2/v2.0/devicecode"},
        {"blanks around the tenant and the client id are dropped", " contoso\t", " client-123 ",
         "/contoso/oauth2/v2.0/devicecode"},
        {"the tenant is one path segment", "a b/../c", "client-123",
         "/a%20b%2F..%2Fc/oauth2/v2.0/devicecode"},
    };
    // Matches every path, because the target differs from case to case and is checked below.
    login.on("POST", "/**",
             Reply::json({{"device_code", deviceCode},
                          {"user_code", "ABCD-EFGH"},
                          {"verification_uri", "https://microsoft.com/devicelogin"},
                          {"expires_in", 900},
                          {"interval", 7},
                          {"message", "To sign in, use a web browser..."}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login.clearRequests();
        auto started = signIn(c.tenant, c.clientId).startDeviceFlow();
        EXPECT_EQ(started.verificationUri, "https://microsoft.com/devicelogin");
        EXPECT_EQ(started.userCode, "ABCD-EFGH");
        EXPECT_EQ(started.deviceCode, deviceCode);
        EXPECT_EQ(started.expiresIn, 900s);
        EXPECT_EQ(started.interval, 7s);
        ASSERT_EQ(login.requestCount(), 1u);
        auto sent = login.lastRequest();
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(sent.form(),
                  (Form{{"client_id", "client-123"}, {"scope", "Calendars.Read offline_access"}}));
        // form() gives decoded pairs, so the raw body is checked as well: here a blank is sent as
        // `+`, while in the path it is %20.
        EXPECT_EQ(sent.body, "client_id=client-123&scope=Calendars.Read+offline_access");
        EXPECT_FALSE(sent.header("Authorization"));
    }
    // Starting alone stores nothing; there is a sign-in only once pollToken has received a token.
    EXPECT_FALSE(signIn().isSignedIn());
}

TEST_F(MicrosoftSignInTest, WithoutClientIdNothingIsSent) {
    try {
        // The client id is trimmed before it is checked, so blanks count as missing and the call
        // fails before any request.
        signIn("contoso", "  ").startDeviceFlow();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Set the client ID of your Azure app in teams.client_id first.");
    }
    EXPECT_EQ(login.requestCount(), 0u);
}

TEST_F(MicrosoftSignInTest, AnAnswerWithoutIntervalPollsEveryFiveSeconds) {
    login.on("POST", devicePath,
             Reply::json({{"device_code", deviceCode},
                          {"user_code", "ABCD-EFGH"},
                          {"verification_uri", "https://microsoft.com/devicelogin"},
                          {"expires_in", "900"}}));
    auto started = signIn().startDeviceFlow();
    EXPECT_EQ(started.expiresIn, 900s);
    answerPolls({pollError("authorization_pending"), pollError("authorization_pending"),
                 Reply::json(tokenAnswer(accessToken, refreshToken))});
    // An empty stop token can never be stopped, so this poll ends only with an answer, an error or
    // the expiry.
    signIn().pollToken(started, {});
    EXPECT_EQ(pollTimes, (std::vector<std::chrono::seconds>{5s, 10s, 15s}));
}

// The identity platform's numbers reach the waits and the clock: an interval of 0 would poll as fast
// as the server answers, a huge one would overflow.
TEST_F(MicrosoftSignInTest, TheAnsweredIntervalIsAtLeastFiveSecondsAndBothTimesAreCapped) {
    struct Case {
        const char* name;
        json interval;
        json expiresIn;
        std::chrono::milliseconds pollEvery;
        std::chrono::seconds validFor;
    };
    // The interval is held between 5 s and 60 s and the validity to at most 3600 s. So 1.5 rises
    // to 5 s, 300 drops to 60 s and 7 stays. The bound must apply while 1e300 is still a
    // floating-point number, since converting it to an integer first is undefined.
    const Case cases[] = {
        {"no pause at all", 0, 900, 5s, 900s},
        {"a pause shorter than the default", 1.5, 900, 5s, 900s},
        {"a pause of minutes", 300, 900, 60s, 900s},
        {"numbers beyond any clock", 1e300, 1e300, 60s, 3600s},
        {"numbers written as text", "1e300", "86400", 60s, 3600s},
        {"an answered interval within the bounds", 7, 600, 7s, 600s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login.on("POST", devicePath,
                 Reply::json({{"device_code", deviceCode},
                              {"user_code", "ABCD-EFGH"},
                              {"verification_uri", "https://microsoft.com/devicelogin"},
                              {"expires_in", c.expiresIn},
                              {"interval", c.interval}}));
        auto started = signIn().startDeviceFlow();
        EXPECT_EQ(started.interval, c.pollEvery);
        EXPECT_EQ(started.expiresIn, c.validFor);
    }

    login.on("POST", devicePath,
             Reply::json({{"device_code", deviceCode},
                          {"user_code", "ABCD-EFGH"},
                          {"verification_uri", "https://microsoft.com/devicelogin"},
                          {"expires_in", 900},
                          {"interval", 0}}));
    answerPolls({pollError("authorization_pending"), Reply::json(tokenAnswer(accessToken, refreshToken))});
    // Takes the bounded interval through the whole path: with an answered 0, the polls still come
    // at 5 s and 10 s.
    signIn().pollToken(signIn().startDeviceFlow(), {});
    EXPECT_EQ(pollTimes, (std::vector<std::chrono::seconds>{5s, 10s}));
}

TEST_F(MicrosoftSignInTest, ATokenAnswerValidBeyondAnyClockIsKeptForADayAtMost) {
    // The token arrives with the first poll, 5 s after the start, and its lifetime is cut to 86400
    // s, so the record expires at start + 5 + 86400.
    answerPolls({Reply::json({{"access_token", accessToken}, {"expires_in", 1e300}})});
    signIn().pollToken(flow(), {});
    EXPECT_EQ(storedRecord(), R"({"access_token":")" + accessToken +
                                  R"(","refresh_token":null,"expires_at":)" +
                                  std::to_string(startedUnix + 5 + 86400) + "}");
}

// What the command line and the settings page show the user to open and type: only an https address
// and a code that no control character can turn into something else.
TEST_F(MicrosoftSignInTest, ASignInPageThatIsNoPlainHttpsAddressStopsTheSignIn) {
    struct Case {
        const char* name;
        std::string uri;
        std::string code;
    };
    // Each case has a single defect, so it shows which check fired. The direction override
    // consists of bytes above 0x7f, so looking for ASCII control characters alone would let it
    // through.
    const Case cases[] = {
        {"a script", "javascript:alert(1)", "ABCD-EFGH"},
        {"plain http", "http://microsoft.com/devicelogin", "ABCD-EFGH"},
        {"no host", "https:///devicelogin", "ABCD-EFGH"},
        {"a terminal sequence", "https://microsoft.com/devicelogin\x1b]52;c;ZXZpbA==\x07", "ABCD-EFGH"},
        {"a blank", "https://microsoft.com/device login", "ABCD-EFGH"},
        {"a direction override", "https://microsoft.com/\xe2\x80\xaemoc.live", "ABCD-EFGH"},
        {"a code that clears the screen", "https://microsoft.com/devicelogin", "ABCD\x1b[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login.on("POST", devicePath,
                 Reply::json({{"device_code", deviceCode},
                              {"user_code", c.code},
                              {"verification_uri", c.uri},
                              {"expires_in", 900}}));
        try {
            signIn().startDeviceFlow();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            // The code differs from the usual one only in the last case, where the address is
            // fine; that decides which of the two messages is expected.
            EXPECT_STREQ(e.what(),
                         c.code == "ABCD-EFGH"
                             ? "The Microsoft sign-in service gave a page to open that is not a plain https "
                               "address, so the sign-in was stopped."
                             : "The Microsoft sign-in service gave a code to enter that holds control "
                               "characters, so the sign-in was stopped.");
        }
    }
    EXPECT_EQ(login.requests("POST", tokenPath).size(), 0u);
}

TEST_F(MicrosoftSignInTest, ARefusedStartIsAnHttpError) {
    login.on("POST", devicePath,
             Reply::json({{"error", "unauthorized_client"},
                          {"error_description",
                           "AADSTS700016: Application with identifier 'client-123' was not "
                           "found in the directory 'contoso'."}},
                         400));
    try {
        signIn().startDeviceFlow();
        FAIL() << "no error";
    } catch (const net::HttpError& e) {
        EXPECT_EQ(e.response().status, 400);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(
            std::string(e.what()).rfind("HTTP 400 from 127.0.0.1:" + std::to_string(login.port()) + ": ", 0),
            0u)
            << e.what();
    }
}

TEST_F(MicrosoftSignInTest, AStartAnswerWithoutDeviceCodeFailsClearly) {
    // Status 200 with a body that is no JSON: the parse failure must surface as the missing device
    // code and not as a parser error.
    login.on("POST", devicePath, Reply::text("<html>maintenance</html>", 200, "text/html"));
    try {
        signIn().startDeviceFlow();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The Microsoft sign-in service answered without a device code.");
    }
}

TEST_F(MicrosoftSignInTest, PollsOneIntervalApartAndSlowsDownByFiveSecondsEachTime) {
    answerPolls({pollError("authorization_pending"), pollError("slow_down"), pollError("slow_down"),
                 pollError("authorization_pending"), Reply::json(tokenAnswer(accessToken, refreshToken))});
    signIn().pollToken(flow(), {});

    // 5 s, then 5, then 10 and 15 after the two slow_down answers, and 15 again.
    EXPECT_EQ(pollTimes, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 35s, 50s}));
    // Each poll has to repeat the same three fields, whatever the answer before it was.
    for (const auto& sent : login.requests("POST", tokenPath)) {
        EXPECT_EQ(sent.form(), (Form{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                     {"client_id", "client-123"},
                                     {"device_code", deviceCode}}));
    }
    // The lifetime counts from the moment of the answer, 50 s after the start, and not from the
    // start of the sign-in.
    EXPECT_EQ(storedRecord(), record(accessToken, refreshToken, startedUnix + 50 + 3599));
    EXPECT_TRUE(signIn().isSignedIn());
}

TEST_F(MicrosoftSignInTest, TheAnsweredIntervalIsKeptBetweenPolls) {
    answerPolls({pollError("authorization_pending"), Reply::json(tokenAnswer(accessToken, refreshToken))});
    // The minimum of 5 s belongs to startDeviceFlow; pollToken takes the interval it is given.
    signIn().pollToken(flow(3s), {});
    EXPECT_EQ(pollTimes, (std::vector<std::chrono::seconds>{3s, 6s}));
}

TEST_F(MicrosoftSignInTest, AnErrorOtherThanWaitingEndsTheSignInWithItsDescription) {
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    };
    // The message is the description if there is one, else the error code, else the HTTP status.
    // The device code is a secret, so it is masked even when the service quotes it back.
    const Case cases[] = {
        {"declined with a description",
         Reply::json({{"error", "authorization_declined"},
                      {"error_description", "AADSTS70000: The user declined the sign-in."}},
                     400),
         "AADSTS70000: The user declined the sign-in."},
        {"an error without description", Reply::json({{"error", "expired_token"}}, 400), "expired_token"},
        {"no JSON at all", Reply::text("Bad gateway", 502), "HTTP 502"},
        {"an empty error answer", Reply::empty(401), "HTTP 401"},
        {"a description quoting the device code",
         Reply::json(
             {{"error", "invalid_grant"}, {"error_description", "Code " + deviceCode + " is unknown."}}, 400),
         "Code [hidden] is unknown."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login.clearRequests();
        // The case before left the clock 10 s on, after its polls at 5 s and 10 s.
        clock.set(startedAt);
        answerPolls({pollError("authorization_pending"), c.reply});
        try {
            signIn().pollToken(flow(), {});
            // Inside the try block this works because FAIL() records the failure and returns from
            // the test instead of throwing.
            FAIL() << "no error";
        } catch (const sources::SignInCancelled&) {
            FAIL() << "cancelled";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The pending answer led to a second poll and the error to no third: a final error is not
        // retried.
        EXPECT_EQ(login.requests("POST", tokenPath).size(), 2u);
        EXPECT_FALSE(storedValue());
    }
}

TEST_F(MicrosoftSignInTest, TheDeviceCodeExpiresWithoutAFurtherRequest) {
    // The single pending reply repeats for as long as polling goes on, so only the expiry can end
    // this sign-in.
    answerPolls({pollError("authorization_pending")});
    try {
        signIn().pollToken(flow(5s, 12s), {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The device code expired before the sign-in was completed.");
    }
    // At 15 s the code of 12 s is gone: nothing is sent with it.
    EXPECT_EQ(pollTimes, (std::vector<std::chrono::seconds>{5s, 10s}));
    EXPECT_FALSE(storedValue());
}

TEST_F(MicrosoftSignInTest, CancellingEndsTheWaitWithoutAnotherRequest) {
    std::stop_source cancel;
    // A request is on record before its handler runs, so the count is 2 while the second one is
    // being answered. The stop then has to win over the pending answer that follows.
    login.on("POST", tokenPath, [&](const RecordedRequest&) {
        // The user leaves the page while the second request is on its way.
        if (login.requests("POST", tokenPath).size() == 2) {
            cancel.request_stop();
        }
        return pollError("authorization_pending");
    });
    EXPECT_THROW(signIn().pollToken(flow(), cancel.get_token()), sources::SignInCancelled);
    EXPECT_EQ(login.requests("POST", tokenPath).size(), 2u);
    EXPECT_FALSE(storedValue());

    // With a token that is already stopped, pollToken has to give up before its first request.
    login.clearRequests();
    EXPECT_THROW(signIn().pollToken(flow(), cancel.get_token()), sources::SignInCancelled);
    EXPECT_EQ(login.requestCount(), 0u);
}

TEST_F(MicrosoftSignInTest, CancellingALongWaitOnTheRealClockEndsItAtOnce) {
    // Hands the clock back to real time. On the pinned clock the hour would pass at once and the
    // stop would have no wait to interrupt.
    base::Clock::setNow(std::nullopt);
    answerPolls({pollError("authorization_pending")});
    std::stop_source cancel;
    std::optional<std::string> outcome;
    // Declared after `cancel` and `outcome`, so it joins before they are destroyed. The lambda has
    // to catch the exception itself, because one that leaves a thread's function ends the program.
    std::jthread waiting([&] {
        try {
            signIn().pollToken(flow(1h, 2h), cancel.get_token());
        } catch (const std::exception& e) {
            outcome = e.what();
        }
    });
    // May come before the wait begins or during it; the result has to be the same.
    cancel.request_stop();
    waiting.join();  // an hour's wait unless the stop ends it
    // Read without a lock because the join above makes the other thread's write visible.
    EXPECT_EQ(outcome, "Sign-in cancelled.");
    EXPECT_EQ(login.requestCount(), 0u);
}

TEST_F(MicrosoftSignInTest, CancellingWhileATokenRequestIsOnItsWayEndsTheSignIn) {
    base::Clock::setNow(std::nullopt);
    std::stop_source cancel;
    // The server never answers, so the test can finish only if the stop breaks off the request
    // under way. The interval of 0 s sends that request at once on the real clock.
    login.on("POST", tokenPath, [&](const RecordedRequest&) {
        cancel.request_stop();
        return Reply::never();
    });
    EXPECT_THROW(signIn().pollToken(flow(0s), cancel.get_token()), sources::SignInCancelled);
    EXPECT_EQ(login.requests("POST", tokenPath).size(), 1u);
}

// A lost connection is not treated as a pending answer: the sign-in ends after one request. The
// message has to name the host for the user but must not hold the device code.
TEST_F(MicrosoftSignInTest, ANetworkFailureOfAPollEndsTheSignInWithTheClientsMessage) {
    answerPolls({Reply::hangUp()});
    try {
        signIn().pollToken(flow(), {});
        FAIL() << "no error";
    } catch (const sources::SignInCancelled&) {
        FAIL() << "cancelled";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(deviceCode), std::string::npos);
    }
    EXPECT_EQ(login.requests("POST", tokenPath).size(), 1u);
}

TEST_F(MicrosoftSignInTest, ASuccessWithoutAccessTokenStoresNothing) {
    // A success status is not enough: without an access token it is a failure, and no partial
    // record is written.
    answerPolls({Reply::json({{"token_type", "Bearer"}})});
    try {
        signIn().pollToken(flow(), {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The Microsoft sign-in service answered without an access token.");
    }
    EXPECT_FALSE(storedValue());
}

TEST_F(MicrosoftSignInTest, TheRecordIsSealedAndKeepsItsThreeMembersInOrder) {
    answerPolls({Reply::json(tokenAnswer(accessToken, std::nullopt, 3600))});
    signIn().pollToken(flow(), {});
    auto stored = storedValue();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with(store::sealedPrefix)) << *stored;
    // Looks at the raw column, so a token kept beside the seal in clear text would be found.
    EXPECT_EQ(stored->find(accessToken), std::string::npos);
    // Never a refresh token: null.
    EXPECT_EQ(storedRecord(), R"({"access_token":")" + accessToken +
                                  R"(","refresh_token":null,"expires_at":)" +
                                  std::to_string(startedUnix + 5 + 3600) + "}");
}

TEST_F(MicrosoftSignInTest, AnAnswerWithoutRefreshTokenKeepsThePreviousOne) {
    // Expired 10 s ago, so accessToken has to refresh. No wait is involved, the clock stays at the
    // start, and the new record expires at start + 3600.
    storeRecord("old-access-token", "kept-refresh-token", startedUnix - 10);
    login.on("POST", tokenPath, Reply::json(tokenAnswer(accessToken, std::nullopt, 3600)));
    EXPECT_EQ(signIn().accessToken(), accessToken);
    EXPECT_EQ(storedRecord(), record(accessToken, "kept-refresh-token", startedUnix + 3600));
}

TEST_F(MicrosoftSignInTest, OnlyATokenWithMoreThanSixtySecondsLeftIsUsedAsItIs) {
    struct Case {
        const char* name;
        base::Instant now;
        bool refreshed;
    };
    const std::int64_t expiresAt = startedUnix + 1000;
    // The token expires at start + 1000, so at + 939 s there are 61 s left and at + 940 s exactly
    // 60. The limit is strict: 60 s left already means a refresh.
    const Case cases[] = {
        {"61 s left", startedAt + 939s, false},
        {"60 s left", startedAt + 940s, true},
        {"expired", startedAt + 2000s, true},
    };
    login.on("POST", tokenPath, Reply::json(tokenAnswer("new-access-token", "new-refresh-token", 3600)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login.clearRequests();
        // Stored anew for each case because a refresh in the case before replaced the record.
        storeRecord(accessToken, refreshToken, expiresAt);
        clock.set(c.now);
        auto token = signIn().accessToken();
        if (!c.refreshed) {
            EXPECT_EQ(token, accessToken);
            EXPECT_EQ(login.requestCount(), 0u);
            EXPECT_EQ(storedRecord(), record(accessToken, refreshToken, expiresAt));
            continue;
        }
        EXPECT_EQ(token, "new-access-token");
        ASSERT_EQ(login.requestCount(), 1u);
        auto sent = login.lastRequest();
        EXPECT_EQ(sent.path, tokenPath);
        EXPECT_EQ(sent.form(), (Form{{"grant_type", "refresh_token"},
                                     {"client_id", "client-123"},
                                     {"refresh_token", refreshToken},
                                     {"scope", "Calendars.Read offline_access"}}));
        // The new lifetime counts from the moment of the refresh, so in the last case the record
        // expires at start + 2000 + 3600.
        EXPECT_EQ(storedRecord(),
                  record("new-access-token", "new-refresh-token", c.now.time_since_epoch().count() + 3600));
    }
}

TEST_F(MicrosoftSignInTest, ARefusedRefreshLeavesTheRecordAndNamesNoToken) {
    // Expires at this very moment, leaving 0 s, so the refresh is attempted and the refusal
    // reached.
    storeRecord(accessToken, refreshToken, startedUnix);
    auto before = storedValue();
    login.on("POST", tokenPath,
             Reply::json(
                 {{"error", "invalid_grant"},
                  {"error_description", "AADSTS70043: The refresh token " + refreshToken + " has expired."}},
                 400));
    try {
        signIn().accessToken();
        FAIL() << "no error";
    } catch (const net::HttpError& e) {
        std::string message = e.what();
        EXPECT_EQ(message.rfind("HTTP 400 from 127.0.0.1:", 0), 0u) << message;
        EXPECT_NE(message.find("AADSTS70043: The refresh token [hidden] has expired."), std::string::npos)
            << message;
        EXPECT_EQ(message.find(refreshToken), std::string::npos);
    }
    // Compares the raw column, so a failed refresh may neither delete nor change the record.
    EXPECT_EQ(storedValue(), before);
}

TEST_F(MicrosoftSignInTest, WithoutRecordNothingIsAskedAndSignOutSaysSo) {
    auto session = signIn();
    try {
        session.accessToken();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not signed in to Microsoft. Sign in from the settings page.");
    }
    EXPECT_FALSE(session.isSignedIn());
    // signOut returns whether there was a record to remove, so it is false here and true once one
    // is stored.
    EXPECT_FALSE(session.signOut());

    // Stored behind the back of `session`, which has to notice: it reads the database on each call
    // and keeps no answer from before.
    storeRecord(accessToken, refreshToken, startedUnix + 3600);
    EXPECT_TRUE(session.isSignedIn());
    EXPECT_TRUE(session.signOut());
    EXPECT_FALSE(storedValue());
    EXPECT_FALSE(session.isSignedIn());
    // Signing out only deletes the local record; the service is not told.
    EXPECT_EQ(login.requestCount(), 0u);
}

TEST_F(MicrosoftSignInTest, APlainRecordIsStillRead) {
    // Inserted directly, because setSetting would seal the value. With 3600 s left the token is
    // returned without a refresh.
    db.execute("INSERT INTO settings (key, value) VALUES ('teams.oauth_token', ?)",
               {record("plain-access-token", refreshToken, startedUnix + 3600)});
    EXPECT_EQ(signIn().accessToken(), "plain-access-token");
}

TEST_F(MicrosoftSignInTest, ARecordNestingDeeperThanAnyRealOneCannotBeRead) {
    // The brackets balance, so a syntax error cannot be what makes it unreadable. 60000 levels
    // could exhaust the stack of code that recurses once per level.
    store::setSetting(db, store::oauthTokenKey,
                      R"({"access_token":"plain-access-token","extra":)" + std::string(60000, '[') +
                          std::string(60000, ']') + "}");
    try {
        signIn().accessToken();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // A record that exists but cannot be read gets its own message, distinct from the one for
        // not being signed in, and leads to no request.
        EXPECT_STREQ(e.what(),
                     "The Microsoft sign-in kept here cannot be read. Sign in again from the settings page.");
    }
    EXPECT_EQ(login.requestCount(), 0u);
}

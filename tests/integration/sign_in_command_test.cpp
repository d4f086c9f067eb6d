/*
 * Runs the sign-in, sign-out and collect commands as child processes against local servers in
 * place of Microsoft's sign-in service and Graph. Each test saves settings, scripts the servers'
 * answers, runs the program, then checks its output, exit code, the requests it sent and the
 * record it stored. Sign-in asks for a device code, prints the page and the user code, and polls
 * the token address until it gets tokens or an error. Collect then uses the stored tokens,
 * refreshing them first if they have expired. Program and test share state only through the
 * database in the config folder.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"
#include "support/config_folder.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::RecordedRequest;
using support::Reply;

namespace {

// expectNoSecretIn looks for these three as whole strings, so none of them may be part of a
// message the program is expected to print.
const std::string deviceCode = "DAQABAAEAAAD--device-code-for-the-command-line";
const std::string accessToken = "eyJ0eXAiOiJKV1Qi.command-line-access.sig";
const std::string refreshToken = "0.AQ8A-command-line-refresh-token";
// The tenant is a part of the path, so a test that expects calls here must save teams.tenant as
// "contoso".
const std::string tokenPath = "/contoso/oauth2/v2.0/token";

// A folder with saved settings, a stand-in identity platform and a stand-in Graph, and the global options
// that point the program at them.
class SignInCommandTest : public ::testing::Test {
  protected:
    // Starts from the defaults on each call, not from what is stored, so a test passes all its
    // changes in one call. With UTC as the zone, a day asked for and the times stored for it read
    // the same.
    void save(const std::vector<std::pair<std::string, std::string>>& changes) {
        withDatabase([&](const store::Database& db) {
            auto settings = store::defaultSettings();
            settings["timezone"] = "UTC";
            settings["gitlab.url"] = "";
            for (const auto& [key, value] : changes) {
                settings[key] = value;
            }
            store::saveSettings(db, settings);
        });
    }
    void withDatabase(const std::function<void(const store::Database&)>& use) {
        support::withConfigDatabase(config, use);
    }
    // Gives the record as readable JSON, although the database holds it sealed: getSetting opens
    // it. It is empty when nobody is signed in.
    std::optional<std::string> record() {
        std::optional<std::string> value;
        withDatabase([&](const store::Database& db) { value = store::getSetting(db, store::oauthTokenKey); });
        return value;
    }
    // The global options stand before the command. Each --endpoint sends one named service to a
    // local server, so no run with these arguments calls the real sign-in service or Graph.
    std::vector<std::string> args(std::vector<std::string> command) const {
        std::vector<std::string> all{"--config-dir", config.path().string(),
                                     "--endpoint",   "microsoft-login=" + login.url(),
                                     "--endpoint",   "graph=" + graph.url()};
        all.insert(all.end(), command.begin(), command.end());
        return all;
    }
    // The interval is the number of seconds the service asks the program to wait between polls.
    // Tests choose it to control how long a sign-in takes.
    void startAnswers(int interval) {
        login.on("POST", "/contoso/oauth2/v2.0/devicecode",
                 Reply::json({{"device_code", deviceCode},
                              {"user_code", "QWERTY12"},
                              {"verification_uri", "https://microsoft.com/devicelogin"},
                              {"expires_in", 900},
                              {"interval", interval}}));
    }
    void expectNoSecretIn(const support::ProcessResult& result) const {
        for (const auto& secret : {deviceCode, accessToken, refreshToken}) {
            EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
        }
    }

    support::TempDir config;
    support::StandInServer login;
    support::StandInServer graph;
};

// An event in the form Graph gives it: the time has seven decimals and no offset, and the zone
// stands beside it. It is accepted, not cancelled and not all day, so nothing but its times and
// subject varies between tests.
json meeting(const std::string& id, const std::string& subject, const std::string& start,
             const std::string& end) {
    return {{"id", id},
            {"subject", subject},
            {"start", {{"dateTime", start}, {"timeZone", "UTC"}}},
            {"end", {{"dateTime", end}, {"timeZone", "UTC"}}},
            {"isOnlineMeeting", true},
            {"isCancelled", false},
            {"isAllDay", false},
            {"webLink", "https://outlook.office365.com/owa/?itemid=" + id},
            {"responseStatus", {{"response", "accepted"}}}};
}

}  // namespace

TEST_F(SignInCommandTest, SignsInThenCollectsTheDaysMeetingsIntoTheDatabase) {
    // The spaces around the client ID are there to be trimmed: the form checked below must carry
    // "client-123".
    save({{"teams.client_id", " client-123 "}, {"teams.tenant", "contoso"}, {"jira.project_keys", "QWTR"}});
    // An interval of 0 is taken as the least the program waits, 5 s: the three polls take 15 s.
    startAnswers(0);
    // The answers are given in turn, one for each poll. In the device code flow,
    // authorization_pending comes with status 400 but means "ask again", so the program must not
    // take the first two as failures.
    login.on("POST", tokenPath,
             {Reply::json({{"error", "authorization_pending"}}, 400),
              Reply::json({{"error", "authorization_pending"}}, 400),
              Reply::json({{"access_token", accessToken},
                           {"refresh_token", refreshToken},
                           {"expires_in", 3599},
                           {"token_type", "Bearer"}})});

    auto signedIn = support::runProcess(MIRELDA_BINARY, args({"sign-in"}));
    EXPECT_EQ(signedIn.exitCode, 0) << signedIn.out << signedIn.err;
    EXPECT_EQ(signedIn.out,
              "Open https://microsoft.com/devicelogin and enter the code QWERTY12\n"
              "Signed in. Teams meetings will now be collected.\n");
    EXPECT_EQ(signedIn.err, "");
    expectNoSecretIn(signedIn);
    auto polls = login.requests("POST", tokenPath);
    // The count is asserted before polls[0] is read. The form is compared as a list of pairs, so
    // the order of its fields counts as well as their values.
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].form(), (std::vector<std::pair<std::string, std::string>>{
                                   {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                   {"client_id", "client-123"},
                                   {"device_code", deviceCode}}));
    // Stops the test if nothing was stored, since the next line reads through the optional.
    ASSERT_TRUE(record());
    EXPECT_EQ(json::parse(*record())["refresh_token"], refreshToken);

    // Two meetings for two cases: one with a ticket key in its subject, from a project in the
    // saved keys, and one with no subject at all.
    graph.on("GET", "/v1.0/me/calendarView",
             Reply::json(
                 {{"value",
                   {meeting("AAMk-1", "QWTR-3 Planning", "2025-03-04T09:00:00.0000000",
                            "2025-03-04T09:45:00.0000000"),
                    meeting("AAMk-2", "", "2025-03-04T14:00:00.0000000", "2025-03-04T14:30:00.0000000")}}}));
    auto collected = support::runProcess(MIRELDA_BINARY, args({"collect", "--date", "2025-03-04"}));
    EXPECT_EQ(collected.exitCode, 0) << collected.out << collected.err;
    EXPECT_NE(collected.out.find("[teams] 2 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"),
              std::string::npos)
        << collected.out;
    expectNoSecretIn(collected);
    ASSERT_EQ(graph.requestCount(), 1u);
    EXPECT_EQ(graph.lastRequest().header("Authorization"), "Bearer " + accessToken);
    // The day asked for becomes the span from its midnight to the next, with the bounds written in
    // UTC.
    EXPECT_EQ(graph.lastRequest().param("startDateTime"), "2025-03-04T00:00:00Z");
    EXPECT_EQ(graph.lastRequest().param("endDateTime"), "2025-03-05T00:00:00Z");

    std::vector<std::vector<std::string>> rows;
    withDatabase([&](const store::Database& db) {
        // The rows are turned into text so that a single comparison covers them all. A missing
        // ticket reads "-" through COALESCE, and a NULL in another column would read "NULL".
        for (const auto& row : db.select("SELECT source, external_id, type, occurred_at, ended_at, title, "
                                         "COALESCE(ref, '-') AS ref FROM events ORDER BY occurred_at")) {
            std::vector<std::string> texts;
            for (const auto& value : row.values()) {
                texts.push_back(store::textOf(value).value_or("NULL"));
            }
            rows.push_back(texts);
        }
        // The record reached the database sealed.
        auto stored = db.select("SELECT value FROM settings WHERE key = 'teams.oauth_token'");
        // Selects the raw value, because getSetting would return it opened and hide whether it was
        // sealed. A failed assertion here leaves only the lambda, not the test.
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_TRUE(store::textOf(stored[0]["value"])->starts_with(store::sealedPrefix));
    });
    EXPECT_EQ(rows,
              (std::vector<std::vector<std::string>>{{"teams", "AAMk-1", "meeting", "2025-03-04 09:00:00",
                                                      "2025-03-04 09:45:00", "QWTR-3 Planning", "QWTR-3"},
                                                     {"teams", "AAMk-2", "meeting", "2025-03-04 14:00:00",
                                                      "2025-03-04 14:30:00", "(no subject)", "-"}}));
}

TEST_F(SignInCommandTest, CollectRefreshesAnExpiredTokenFirst) {
    save({{"teams.client_id", "client-123"}, {"teams.tenant", "contoso"}});
    withDatabase([&](const store::Database& db) {
        // The expiry lies in the past, so the access token can't be used as it is, and the refresh
        // token is the only way on without a new sign-in.
        store::setSetting(db, store::oauthTokenKey,
                          R"({"access_token":"expired-access","refresh_token":")" + refreshToken +
                              R"(","expires_at":1700000000})");
    });
    login.on("POST", tokenPath,
             Reply::json({{"access_token", accessToken}, {"expires_in", 3599}, {"token_type", "Bearer"}}));
    graph.on("GET", "/v1.0/me/calendarView", Reply::json({{"value", json::array()}}));

    auto collected = support::runProcess(MIRELDA_BINARY, args({"collect", "--date", "2025-03-04"}));
    EXPECT_EQ(collected.exitCode, 0) << collected.out << collected.err;
    expectNoSecretIn(collected);
    // One call to the sign-in service is enough: the refresh. Graph must then see the new access
    // token, not the expired one.
    ASSERT_EQ(login.requestCount(), 1u);
    EXPECT_EQ(login.lastRequest().form(),
              (std::vector<std::pair<std::string, std::string>>{{"grant_type", "refresh_token"},
                                                                {"client_id", "client-123"},
                                                                {"refresh_token", refreshToken},
                                                                {"scope", "Calendars.Read offline_access"}}));
    EXPECT_EQ(graph.lastRequest().header("Authorization"), "Bearer " + accessToken);
    // With no record, "{}" lets the parsing succeed, and the two comparisons below fail with a
    // clear message instead of an exception.
    auto stored = json::parse(record().value_or("{}"));
    EXPECT_EQ(stored["access_token"], accessToken);
    EXPECT_EQ(stored["refresh_token"], refreshToken);  // the answer had none: the old one stays
}

TEST_F(SignInCommandTest, CollectWithoutSignInFailsTheTeamsWindow) {
    // The client ID is set but no record is stored, which makes this a missing sign-in and not a
    // missing setup.
    save({{"teams.client_id", "client-123"}});
    auto collected = support::runProcess(MIRELDA_BINARY, args({"collect", "--date", "2025-03-04"}));
    EXPECT_EQ(collected.exitCode, 1) << collected.out << collected.err;
    // The reason appears in the collection's own output, under the source's name, while sign-in
    // prints its errors to standard error. Graph is not called without a token.
    EXPECT_NE(collected.out.find("[teams] Not signed in to Microsoft. Sign in from the settings page.\n"),
              std::string::npos)
        << collected.out;
    EXPECT_EQ(graph.requestCount(), 0u);
}

TEST_F(SignInCommandTest, WithoutClientIdNothingIsAsked) {
    // The defaults have no client ID, so sign-in must stop before its first request and say which
    // setting to fill in.
    save({});
    auto result = support::runProcess(MIRELDA_BINARY, args({"sign-in"}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        "Set the client ID of your Azure app in teams.client_id first: mirelda config set teams.client_id "
        "CLIENT_ID.\n");
    EXPECT_EQ(login.requestCount(), 0u);
}

TEST_F(SignInCommandTest, AFailedSignInPrintsItsMessageAndStoresNothing) {
    save({{"teams.client_id", "client-123"}, {"teams.tenant", "contoso"}});
    startAnswers(0);
    // The status is 400 as for a pending sign-in, so only the error code tells them apart: this
    // one ends the polling, and the service's description is printed as the message.
    login.on("POST", tokenPath,
             Reply::json({{"error", "authorization_declined"},
                          {"error_description", "AADSTS70000: The user declined the sign-in."}},
                         400));
    auto result = support::runProcess(MIRELDA_BINARY, args({"sign-in"}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "Open https://microsoft.com/devicelogin and enter the code QWERTY12\n");
    EXPECT_EQ(result.err, "AADSTS70000: The user declined the sign-in.\n");
    EXPECT_FALSE(record());
}

TEST_F(SignInCommandTest, APageToOpenThatIsNoHttpsAddressIsNeverPrinted) {
    save({{"teams.client_id", "client-123"}, {"teams.tenant", "contoso"}});
    // The address comes from the service and would be shown to the user to open. It is checked
    // before printing, so standard output stays empty, not even the user code appears, and no poll
    // follows.
    login.on("POST", "/contoso/oauth2/v2.0/devicecode",
             Reply::json({{"device_code", deviceCode},
                          {"user_code", "QWERTY12"},
                          {"verification_uri", "javascript:alert(1)"},
                          {"expires_in", 900}}));
    auto result = support::runProcess(MIRELDA_BINARY, args({"sign-in"}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "The Microsoft sign-in service gave a page to open that is not a plain https address, so the "
              "sign-in was stopped.\n");
    EXPECT_EQ(login.requests("POST", tokenPath).size(), 0u);
    EXPECT_FALSE(record());
}

TEST_F(SignInCommandTest, AnInterruptCancelsTheWaitAtOnce) {
    save({{"teams.client_id", "client-123"}, {"teams.tenant", "contoso"}});
    // An hour between polls: only the signal can end this wait.
    startAnswers(3600);
    for (int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        support::RunningProcess process(MIRELDA_BINARY, args({"sign-in"}));
        // Waits for the prompt before the signal is sent, so the program is known to be in the
        // sign-in by then. The line is consumed here, which is why the output left at the end is
        // empty.
        EXPECT_EQ(process.readLine(), "Open https://microsoft.com/devicelogin and enter the code QWERTY12");
        process.signal(number);
        auto result = process.wait();
        // An exit code and a message show that the program handled the signal and ended by itself,
        // where the default action would have killed it.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Sign-in cancelled.\n");
    }
    // The wait comes before the first poll, so an interrupted sign-in has not asked for a token
    // even once.
    EXPECT_EQ(login.requests("POST", tokenPath).size(), 0u);
    EXPECT_FALSE(record());
}

TEST_F(SignInCommandTest, SignOutForgetsTheRecord) {
    save({{"teams.client_id", "client-123"}});
    withDatabase([&](const store::Database& db) {
        // The record has no refresh token, and sign-out must still remove it.
        store::setSetting(db, store::oauthTokenKey,
                          R"({"access_token":"a","refresh_token":null,"expires_at":1})");
    });
    auto first = support::runProcess(MIRELDA_BINARY, args({"sign-out"}));
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, "Signed out.\n");
    EXPECT_FALSE(record());
    // Signing out again is no error: the exit code stays 0 and only the message differs.
    auto second = support::runProcess(MIRELDA_BINARY, args({"sign-out"}));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, "Not signed in.\n");
}

TEST_F(SignInCommandTest, BothCommandsAreInTheHelp) {
    auto help = support::runProcess(MIRELDA_BINARY, {"--help"});
    // The line breaks and the indent make this match a line of its own, so a mention of the
    // command inside another sentence would not count.
    EXPECT_NE(help.out.find("\n  sign-in\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  sign-out\n"), std::string::npos) << help.out;
}

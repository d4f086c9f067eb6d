/*
 * Runs the connection test of each source against local HTTP servers and compares the single line
 * of text it gives on success or failure. The fixture directs the sources to its servers, fills a
 * settings map and fixes the clock; a test then registers answers, adjusts the map and usually
 * calls test(), which parses the map and turns an exception into text. Answers stay registered for
 * the whole of a test, so cases in one table share them and run in order. Request logs show what
 * was sent, how often and with which headers.
 */
#include <gtest/gtest.h>

#include "../sources/ics_feed_text.h"
#include "base/errors.h"
#include "base/time.h"
#include "collect/test_connection.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "sources/ics_calendar_source.h"
#include "store/migrations.h"
#include "support/jira_answers.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
namespace ics = mirelda::sources::test;
using nlohmann::json;
using support::Reply;
using support::StandInServer;

namespace {

// Stand-ins for the four services and a database that must stay as it is: the test reads the form's
// values, never the stored settings.
class TestConnectionTest : public ::testing::Test {
  protected:
    // The main GitHub account has no address in this map, so its endpoint is replaced for the
    // process; GitLab, Jira and the calendar are reached through their own url settings.
    void SetUp() override {
        net::setEndpoint(net::githubApiEndpoint, github.url());
        store::runMigrations(db);
        settings = store::defaultSettings();
        // The spaces around the username and token are part of the test: the expected texts show
        // "Octo" and the expected header is "Bearer gh-token", both without them.
        settings["github.username"] = " Octo ";
        settings["github.token"] = " gh-token ";
        // The extra slash has to be absorbed when the API path is joined on, because the answers
        // are registered under /api/v4/.
        settings["gitlab.url"] = gitlab.url() + "/";
        settings["gitlab.token"] = "gl-token";
        settings["jira.url"] = jira.url();
        settings["jira.email"] = "ada@example.com";
        settings["jira.token"] = "jira-token";
        settings["teams.ics_url"] = calendar.url("/feed.ics");
        // The account browses every project it is asked about (the test also asks of jira.project_keys).
        jira.on("GET", "/rest/api/3/project/*", Reply::json({{"key", "QWTR"}}));
    }
    // The replaced endpoints are not members of the fixture, so without this a later test could
    // still be sent to a server that has gone.
    void TearDown() override { net::resetEndpoints(); }

    // The success text, or "failed: {message}".
    std::string test(const std::string& source) {
        try {
            // The map is parsed on every call, so a test may change a setting between two calls
            // and see the effect in the second.
            return collect::testConnection(source, mirelda::store::parseSettings(settings), db);
        } catch (const std::exception& e) {
            return "failed: " + base::errorMessage(e);
        }
    }

    // Covers the fixture's four servers; a test that starts one of its own has to count that one
    // separately.
    std::size_t requests() const {
        return github.requestCount() + gitlab.requestCount() + jira.requestCount() + calendar.requestCount();
    }

    // Members are initialised in declaration order and openDatabase() takes no path, so this has
    // to stay above db to be in place when the database is opened.
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer github;
    StandInServer gitlab;
    StandInServer jira;
    StandInServer calendar;
    // The 30-day meeting counts and the day asked of Microsoft Graph in the tests below are worked
    // out from this moment.
    base::FixedClock clock{base::fromDbTime("2025-03-05 09:30:00")};
};

}  // namespace

TEST_F(TestConnectionTest, NamesTheOwnerOfTheCredentials) {
    struct Case {
        std::string name;
        std::string source;
        std::function<void()> answer;
        std::string text;
    };
    std::vector<Case> cases = {
        {"GitHub login matching the username in another case", "github",
         [&] {
             github.on("GET", "/user", Reply::json({{"login", "octo"}, {"id", 1}}));
         },
         "Connected as octo."},
        {"GitHub login of someone else", "github",
         [&] {
             github.on("GET", "/user", Reply::json({{"login", "someone-else"}}));
         },
         "Connected as someone-else \u2014 but the username above is \"Octo\"."},
        {"GitLab user with a name", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::json({{"username", "ada"}, {"name", "Ada Lovelace"}}));
         },
         "Connected as ada (Ada Lovelace)."},
        {"GitLab user with an empty name", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::json({{"username", "ada"}, {"name", ""}}));
         },
         "Connected as ada."},
        {"Jira display name", "jira",
         [&] {
             // The name shown is the display name, else the email address, else the account id, as
             // this case and the next two show. The name here ends in a full stop, and the
             // sentence adds its own, hence the two in the expected text.
             jira.on(
                 "GET", "/rest/api/3/myself",
                 Reply::json(
                     {{"displayName", "Ada L."}, {"emailAddress", "ada@example.com"}, {"accountId", "5b1"}}));
         },
         "Connected as Ada L.."},
        {"Jira without a display name", "jira",
         [&] {
             jira.on("GET", "/rest/api/3/myself",
                     Reply::json({{"emailAddress", "ada@example.com"}, {"accountId", "5b1"}}));
         },
         "Connected as ada@example.com."},
        {"Jira with only the account id", "jira",
         [&] {
             // An empty display name counts as a missing one, and with no email address in the
             // answer the account id is what remains.
             jira.on("GET", "/rest/api/3/myself", Reply::json({{"displayName", ""}, {"accountId", "5b1"}}));
         },
         "Connected as 5b1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.answer();
        EXPECT_EQ(test(c.source), c.text);
    }
    // The last request need not be the one that asked for the user: GitHub is asked for
    // organisations afterwards. The credentials must therefore be sent with such follow-up
    // requests as well.
    EXPECT_EQ(github.lastRequest().header("Authorization"), "Bearer gh-token");
    EXPECT_EQ(github.lastRequest().header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(gitlab.lastRequest().header("PRIVATE-TOKEN"), "gl-token");
    EXPECT_EQ(jira.lastRequest().header("Authorization"),
              net::basicAuthHeader("ada@example.com", "jira-token"));
}

TEST_F(TestConnectionTest, RefusedOrMissingAnswersGiveTheirMessagesAndJiraTriesOnce) {
    struct Case {
        std::string name;
        std::string source;
        std::function<void()> answer;
        std::string text;
        std::size_t requests;
    };
    std::vector<Case> cases = {
        {"a wrong GitHub token", "github",
         [&] { github.on("GET", "/user", Reply::text("Bad credentials", 401)); },
         "failed: GitHub refused the token (Bad credentials): create a new one and save it in github.token. "
         "Service's answer: HTTP 401 from 127.0.0.1:" +
             std::to_string(github.port()) + ": Bad credentials",
         1},
        {"GitHub retries once on a server error", "github",
         [&] {
             // A list of replies is handed out one per request: the 502 first, then the success.
             // The count of 3 is two requests for the user and one for the organisations.
             github.on("GET", "/user", {Reply::empty(502), Reply::json({{"login", "octo"}})});
         },
         // Then the organisations it can see are asked for.
         "Connected as octo.", 3},
        {"a wrong Jira address", "jira",
         [&] { jira.on("GET", "/rest/api/3/myself", Reply::text("no such page", 404)); },
         "failed: The host 127.0.0.1:" + std::to_string(jira.port()) +
             " has no Jira at that address (HTTP 404): set jira.url to the address of your Jira, such as "
             "https://your-site.atlassian.net. Service's answer: HTTP 404 from 127.0.0.1:" +
             std::to_string(jira.port()) + ": no such page",
         // The refusal, then the site's server information, which names no other kind.
         2},
        {"Jira is tried once even on a server error", "jira",
         [&] {
             // The second reply would succeed, so a retry would show twice: as "Connected as Ada"
             // and as a second request.
             jira.on("GET", "/rest/api/3/myself", {Reply::empty(503), Reply::json({{"displayName", "Ada"}})});
         },
         "failed: Jira failed on its side (HTTP 503): try again later. Service's answer: HTTP 503 from "
         "127.0.0.1:" +
             std::to_string(jira.port()),
         1},
        {"the calendar link is tried once", "teams",
         [&] {
             // The second reply is a readable calendar, so a retry would turn the expected failure
             // into a success.
             calendar.on("GET", "/feed.ics", {Reply::empty(503), Reply::text(ics::calendarText(""))});
         },
         "failed: The published calendar failed on its side (HTTP 503): try again later. Service's answer: "
         "HTTP 503 from 127.0.0.1:" +
             std::to_string(calendar.port()),
         1},
        {"a calendar link that is not a calendar", "teams",
         [&] { calendar.on("GET", "/feed.ics", Reply::text("<html>Sign in</html>", 200, "text/html")); }, "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the logs makes the counts below belong to this case alone. GitLab's log is not
        // cleared, as no case here asks it, and its count is taken out of the sum.
        github.clearRequests();
        jira.clearRequests();
        calendar.clearRequests();
        c.answer();
        auto text = test(c.source);
        // An empty expected text stands for a failure whose wording is left open; just the prefix
        // is checked, and the actual text is printed if it differs.
        if (c.text.empty()) {
            EXPECT_TRUE(text.starts_with("failed: ")) << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(requests() - gitlab.requestCount(), c.requests);
    }
}

TEST_F(TestConnectionTest, MissingFieldsSendNothing) {
    struct Case {
        std::string source;
        std::string key;
    };
    for (const auto& c : std::vector<Case>{{"github", "github.username"},
                                           {"github", "github.token"},
                                           {"gitlab", "gitlab.token"},
                                           {"gitlab", "gitlab.url"},
                                           {"jira", "jira.email"},
                                           {"teams", "teams.ics_url"}}) {
        SCOPED_TRACE(c.key);
        // Each case blanks one field in a fresh copy, so the failure can come from that field
        // alone.
        auto blanked = settings;
        // Spaces instead of an empty string: a field holding nothing but blanks must count as not
        // filled in.
        blanked[c.key] = "  ";
        try {
            collect::testConnection(c.source, mirelda::store::parseSettings(blanked), db);
            // Records the failure without leaving the test, so the remaining fields are still
            // tried.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Fill in the fields of this source first.");
        }
    }
    // The logs are not cleared in this test, so this one check covers every case of the loop.
    EXPECT_EQ(requests(), 0u);
    // A name with no source behind it must raise base::UsageError, even though the settings passed
    // with it are complete.
    EXPECT_THROW(collect::testConnection("bitbucket", mirelda::store::parseSettings(settings), db),
                 base::UsageError);
}

TEST_F(TestConnectionTest, CountsTheTeamsMeetingsOfTheLastThirtyDays) {
    std::string teams(ics::teamsDescription);
    // With the clock at 5 March 09:30 UTC, the window reaches back to 3 February 09:30. Review on
    // 1 March and the cancelled sync on 26 February fall inside it, which makes the 2: a cancelled
    // meeting still counts. Planning on 11 March is yet to come, Kick-off on 20 January is too
    // old, and Lunch has the right date but lacks the Teams description.
    calendar.on(
        "GET", "/feed.ics",
        Reply::text(
            ics::calendarText(
                ics::event(
                    "UID:next-week\nSUMMARY:Planning\nDTSTART:20250311T090000Z\nDTEND:20250311T100000Z\n" +
                    teams) +
                ics::event("UID:past-1\nSUMMARY:Review\nDTSTART:20250301T090000Z\nDTEND:20250301T100000Z\n" +
                           teams) +
                ics::event("UID:past-2\nSUMMARY:Cancelled sync\nSTATUS:CANCELLED\n"
                           "DTSTART:20250226T090000Z\nDTEND:20250226T093000Z\n" +
                           teams) +
                ics::event("UID:old\nSUMMARY:Kick-off\nDTSTART:20250120T090000Z\nDTEND:20250120T100000Z\n" +
                           teams) +
                ics::event("UID:lunch\nSUMMARY:Lunch\nDTSTART:20250303T120000Z\nDTEND:20250303T130000Z\n"
                           "LOCATION:Canteen\n")),
            200, "text/calendar"));
    EXPECT_EQ(test("teams"), "Calendar readable: 2 Teams meeting(s) in the last 30 days.");
    auto request = calendar.lastRequest();
    EXPECT_EQ(request.header("Accept"), "text/calendar, */*");
}

TEST_F(TestConnectionTest, CountsMeetingsInTheUsersZoneAndSaysWhatTheFeedLeftOut) {
    std::string teams(ics::teamsDescription);
    // Paris is one hour ahead of UTC in early March, so the start written without a Z, 10:00 local
    // time, is 09:00 UTC, half an hour before the clock's 09:30. Taken as 10:00 UTC it would lie
    // in the future and the count would be 0.
    settings["timezone"] = "Europe/Paris";
    calendar.on("GET", "/feed.ics",
                Reply::text(ics::calendarText(
                                // 09:00 in Paris is before now (09:30 UTC); read as UTC it would not be.
                                ics::event("UID:floating\nSUMMARY:Sync\nDTSTART:20250305T100000\n" + teams) +
                                ics::event("UID:broken\nSUMMARY:Broken\nDTSTART:20250230T090000Z\n" + teams)),
                            200, "text/calendar"));
    // An event whose date cannot exist, here 30 February, does not fail the test: it is left out
    // of the count and named after it with the reason.
    EXPECT_EQ(
        test("teams"),
        "Calendar readable: 1 Teams meeting(s) in the last 30 days. 1 event(s) of the calendar feed "
        "skipped: the event \"Broken\" (its DTSTART \"20250230T090000\" is impossible: there is no day 30 "
        "in that month).");
}

TEST_F(TestConnectionTest, TestsTheFormsValuesAndStoresNothing) {
    // Gives the table rows to compare, with an empty GitHub username that differs from the one in
    // the form.
    store::saveSettings(db, store::defaultSettings());
    auto stored = [&] {
        std::vector<std::string> rows;
        // Ordered by key, so two snapshots can be compared position by position; a null reads as
        // an empty string.
        for (auto& row : db.select("SELECT key, value FROM settings ORDER BY key")) {
            rows.push_back(store::textOf(row["key"]).value_or("") + "=" +
                           store::textOf(row["value"]).value_or(""));
        }
        return rows;
    };
    auto before = stored();
    github.on("GET", "/user", Reply::json({{"login", "octo"}}));
    EXPECT_EQ(test("github"), "Connected as octo.");
    EXPECT_EQ(stored(), before);
    // The stored username is still empty while the test connected with the form's " Octo ", so the
    // form's values were used and not written back.
    EXPECT_EQ(store::loadSettings(db)["github.username"], "");
}

TEST(CalendarLinkAddress, WebcalIsReadOverHttps) {
    // The leading space and the mixed-case scheme are both part of the case: the address is
    // trimmed, and webcal is recognised in any case before https takes its place.
    EXPECT_EQ(sources::calendarFeedAddress(" WebCal://calendar.example/feed.ics "),
              "https://calendar.example/feed.ics");
}

TEST_F(TestConnectionTest, TeamsWithAClientIdAsksMicrosoftGraphAndNeedsASignIn) {
    StandInServer graph;
    // Graph has no url setting in this map, so its endpoint is replaced as GitHub's is in SetUp;
    // TearDown puts both back.
    net::setEndpoint(net::graphEndpoint, graph.url());
    graph.on("GET", "/v1.0/me/calendarView", Reply::json({{"value", json::array()}}));
    settings["teams.client_id"] = " app-id ";

    // A calendar link set as well changes nothing: the client id wins.
    EXPECT_EQ(test("teams"), "failed: Not signed in to Microsoft. Sign in from the settings page.");
    // The missing sign-in is noticed before anything is sent, to Graph or to the calendar link.
    EXPECT_EQ(graph.requestCount() + calendar.requestCount(), 0u);

    // Rounded down to seconds so that count() below yields whole seconds since the epoch. An hour
    // ahead of the clock, the token is still valid when the test uses it.
    auto expiresAt = std::chrono::floor<std::chrono::seconds>(base::Clock::now()) + std::chrono::hours(1);
    // The sign-in comes from the database, not from the form: the settings map is the same for the
    // failing call above and the successful one below.
    store::setSetting(db, store::oauthTokenKey,
                      json{{"access_token", "graph-token"},
                           {"refresh_token", "refresh"},
                           {"expires_at", expiresAt.time_since_epoch().count()}}
                          .dump());
    EXPECT_EQ(test("teams"), "Calendar readable through Microsoft Graph.");
    auto request = graph.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer graph-token");
    // The window is the clock's current day in UTC, from midnight on 5 March to midnight on 6
    // March. One entry at most is asked for, and even an empty list shows that the calendar can be
    // read.
    EXPECT_EQ(request.param("startDateTime"), "2025-03-05T00:00:00.000Z");
    EXPECT_EQ(request.param("endDateTime"), "2025-03-06T00:00:00.000Z");
    EXPECT_EQ(request.param("$top"), "1");
    EXPECT_EQ(calendar.requestCount(), 0u);

    // Registering the same path again replaces the empty list given before. The refusal's text
    // then appears twice in the message: as the reason and in the service's answer.
    graph.on("GET", "/v1.0/me/calendarView", Reply::text("InvalidAuthenticationToken", 401));
    EXPECT_EQ(test("teams"),
              "failed: Microsoft Graph refused the sign-in (InvalidAuthenticationToken): sign in "
              "again from the settings page (or with mirelda sign-in). Service's answer: HTTP 401 "
              "from 127.0.0.1:" +
                  std::to_string(graph.port()) + ": InvalidAuthenticationToken");
}

// The calendar link is a secret: an error page quoting the requested path must not bring any of it
// into the result line, wherever a cut would fall.
TEST_F(TestConnectionTest, TheCalendarTestShowsARefusalAsItsStatusOnly) {
    const std::string mailbox = "0123456789abcdef0123456789abcdef@contoso.com";
    const std::string token = "fedcba9876543210fedcba9876543210aa11bb22";
    const std::string path = "/owa/calendar/" + mailbox + "/" + token + "/calendar.ics";
    settings["teams.ics_url"] = calendar.url(path);
    // The path is 112 characters long and follows the dots and 16 more characters, so it starts at
    // offset 16, 166 or 206 of the body. If the body were cut at 200 characters, for example, the
    // quote would hold the whole path, its first 34 characters or none of it.
    for (std::size_t padding : {0u, 150u, 190u}) {
        SCOPED_TRACE(padding);
        calendar.on("GET", path,
                    Reply::text(std::string(padding, '.') + " No calendar at " + path + " for you", 404));
        auto text = test("teams");
        // The same text is expected for every padding and it ends at the port. Other services'
        // messages go on to quote the body, as the Jira 404 in an earlier test does; here nothing
        // of it may follow.
        EXPECT_EQ(
            text,
            "failed: The published calendar link leads nowhere (HTTP 404): publish the calendar again in "
            "Outlook and save its new link in teams.ics_url. Service's answer: HTTP 404 from 127.0.0.1:" +
                std::to_string(calendar.port()));
    }
}

// A token that connects may still not see everything; the services say what in their answers.
TEST_F(TestConnectionTest, SaysWhatTheTokenCannotSee) {
    struct Case {
        std::string name;
        std::string source;
        std::function<void()> answer;
        std::string text;
    };
    // The order matters: a case may rely on answers registered before it. The classic token case
    // takes the login octo from the first case, and the read_api case takes the user ada from the
    // read_user case, so moving or removing one can break the next.
    std::vector<Case> cases = {
        {"GitHub organisations behind single sign-on or a missing permission", "github",
         [&] {
             github.on("GET", "/user", Reply::json({{"login", "octo"}}));
             // The header gives, by id, two organisations that are not in the returned list (its
             // ids are 1, 2 and 3), so the expected text can show just their ids and number.
             github.on("GET", "/user/orgs",
                       Reply::json(json::array({{{"login", "acme"}, {"id", 1}},
                                                {{"login", "octo-corp"}, {"id", 2}},
                                                {{"login", "open"}, {"id", 3}}}))
                           .with("X-GitHub-SSO", "partial-results; organizations=21955855,20582480"));
             // The listed organisations are then asked about one by one. A 403 whose header says
             // "required" carries the address where the token can be authorised, and the text
             // passes that address on.
             github.on(
                 "GET", "/users/octo/events/orgs/acme",
                 Reply::json({{"message", "Resource protected by organization SAML enforcement."}}, 403)
                     .with("X-GitHub-SSO",
                           "required; url=https://github.com/orgs/acme/sso?authorization_request=AB12"));
             // Also a 403, but the header names a permission instead of a sign-on address, so the
             // advice is to grant events=read.
             github.on("GET", "/users/octo/events/orgs/octo-corp",
                       Reply::json({{"message", "Resource not accessible by personal access token"}}, 403)
                           .with("X-Accepted-GitHub-Permissions", "events=read"));
             // An empty list is still a successful answer, so the organisation "open" is not
             // mentioned in the text.
             github.on("GET", "/users/octo/events/orgs/open", Reply::json(json::array()));
         },
         "Connected as octo. The token is not authorised for the single sign-on of 2 organisation(s) (id "
         "21955855,20582480), so their private activity is missing: on GitHub, open Settings, Developer "
         "settings, Personal access tokens, and choose Configure SSO, then Authorize, beside this token. The "
         "token cannot read the private activity of acme, which uses single sign-on: authorise it for acme "
         "at "
         "https://github.com/orgs/acme/sso?authorization_request=AB12. The token cannot read the private "
         "activity of octo-corp: give it the permission GitHub asks for (events=read) on the token's page on "
         "GitHub."},
        {"a classic GitHub token without repo", "github",
         [&] {
             // The scopes come from a response header. This one has no repo, which gives the
             // warning; the first case sent no such header and expects no word about scopes. With
             // an empty list there are no organisations to ask about.
             github.on("GET", "/user/orgs",
                       Reply::json(json::array()).with("X-OAuth-Scopes", "read:org, user"));
         },
         "Connected as octo. The token lacks the repo scope, so your activity in private repositories is "
         "missing: create a classic token with repo, or a fine-grained one, and save it in github.token."},
        {"GitHub saying nothing more", "github",
         [&] {
             github.on("GET", "/user", Reply::json({{"login", "octo"}}));
             github.on("GET", "/user/orgs",
                       Reply::json(json::array()).with("X-OAuth-Scopes", "repo, read:org"));
         },
         "Connected as octo."},
        {"a GitLab token with read_user only", "gitlab",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::json({{"username", "ada"}}));
             gitlab.on("GET", "/api/v4/personal_access_tokens/self",
                       Reply::json({{"id", 4},
                                    {"name", "mirelda"},
                                    {"revoked", false},
                                    {"scopes", json::array({"read_user"})},
                                    {"user_id", 24},
                                    {"active", true},
                                    {"expires_at", nullptr}}));
         },
         "Connected as ada. The token lacks the read_api scope, so GitLab refuses its events and merge "
         "requests: create a token with read_api and save it in gitlab.token."},
        {"a GitLab token with read_api", "gitlab",
         [&] {
             // Scopes alone are enough here, so the other fields of the previous case's answer
             // must not be required.
             gitlab.on("GET", "/api/v4/personal_access_tokens/self",
                       Reply::json({{"scopes", json::array({"read_api"})}}));
         },
         "Connected as ada."},
        {"Jira projects the account cannot browse", "jira",
         [&] {
             // This changes the fixture's settings, and test() parses them after the answers are
             // set up. The change stays for the rest of the test, so a Jira case added below would
             // be asked about these three projects too.
             settings["jira.project_keys"] = "QWTR, OPS, HR";
             jira.on("GET", "/rest/api/3/myself", Reply::json({{"displayName", "Ada"}}));
             jira.on("GET", "/rest/api/3/project/QWTR", Reply::json({{"key", "QWTR"}}));
             // These answers have to win over the wildcard project answer from SetUp, which would
             // otherwise make OPS and HR look browsable. Both keys are gathered into one sentence,
             // in the order of the setting.
             for (auto key : {"OPS", "HR"}) {
                 jira.on("GET", std::string("/rest/api/3/project/") + key,
                         Reply::json({{"errorMessages", json::array({std::string("No project could be found "
                                                                                 "with key '") +
                                                                     key + "'."})}},
                                     404));
             }
         },
         "Connected as Ada. The account cannot browse OPS, HR, so their tickets are missing: ask a Jira "
         "administrator for the Browse projects permission, or remove them from jira.project_keys."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.answer();
        EXPECT_EQ(test(c.source), c.text);
    }
}

TEST_F(TestConnectionTest, AFurtherAccountIsTestedAtItsOwnHostWithItsOwnToken) {
    StandInServer ghes;
    // An account with its own host is asked under /api/v3 of that host. The version in the success
    // text is the part of this header after the "@".
    ghes.on(
        "GET", "/api/v3/user",
        Reply::json({{"login", "ada-corp"}}).with("X-GitHub-Enterprise-Version", "enterprise-server@3.14.2"));
    // The part between "@" and the dot names the account. Its address is an ordinary setting, so
    // no endpoint has to be replaced for it.
    settings["github@work.url"] = ghes.url();
    settings["github@work.username"] = "ada-corp";
    settings["github@work.token"] = "ghes-token";

    EXPECT_EQ(test("github@work"), "Connected as ada-corp on GitHub Enterprise Server 3.14.2.");
    EXPECT_EQ(ghes.lastRequest().header("Authorization"), "Bearer ghes-token");
    // The main account's settings are still filled in, so this shows that neither its host nor its
    // token was used instead.
    EXPECT_EQ(github.requestCount(), 0u);
    // No key in the map starts with github@home, so that account does not exist and the message
    // repeats the name asked for.
    EXPECT_EQ(test("github@home"), "failed: There is no account \"github@home\" in the settings.");
}

TEST_F(TestConnectionTest, JiraDataCenterIsAskedWithABearerTokenAndAWrongKindIsNamed) {
    namespace dc = support::jira::datacenter;
    // The server answers like a Data Center site: version 2 of the API knows the user and version
    // 3 does not exist.
    jira.on("GET", "/rest/api/2/myself", Reply::json(dc::myself("JIRAUSER1", "ada")));
    jira.on("GET", "/rest/api/3/myself", Reply::text("no such page", 404));
    jira.on("GET", "/rest/api/2/serverInfo", Reply::json(dc::serverInfo(jira.url())));
    // The projects are looked up in the same API version.
    jira.on("GET", "/rest/api/2/project/QWTR", Reply::json({{"key", "QWTR"}}));

    settings["jira.kind"] = "datacenter";
    // This kind needs no email, whereas a blank one stops the test for the default kind, as
    // MissingFieldsSendNothing expects.
    settings["jira.email"] = "";
    EXPECT_EQ(test("jira"), "Connected as Ada Lovelace.");
    EXPECT_EQ(jira.lastRequest().header("Authorization"), "Bearer jira-token");

    // Asked as Cloud, the same server gives a 404 for version 3. Its server information then shows
    // the other kind, so the message names the wrong kind instead of the wrong address that a bare
    // 404 leads to.
    settings["jira.kind"] = "cloud";
    settings["jira.email"] = "ada@example.com";
    EXPECT_EQ(
        test("jira"),
        "failed: This site runs Jira Data Center or Server, but its kind is set to Jira Cloud: choose Jira "
        "Data Center or Server and give a personal access token.");

    // A cloud site refuses a Data Center request, and says it is Cloud.
    jira.on("GET", "/rest/api/2/myself", Reply::text("Unauthorized", 401));
    jira.on("GET", "/rest/api/2/serverInfo", Reply::json(dc::serverInfo(jira.url(), "Cloud")));
    settings["jira.kind"] = "datacenter";
    // A bad token would also give a 401. It is the server information, which contradicts the
    // chosen kind, that turns the message from the token to the kind.
    EXPECT_EQ(
        test("jira"),
        "failed: This site runs Jira Cloud, but its kind is set to Jira Data Center or Server: choose Jira "
        "Cloud and give the account's email with an API token.");
}

TEST_F(TestConnectionTest, ARefusedDataCenterTokenIsToldAsAPersonalAccessToken) {
    jira.on("GET", "/rest/api/2/myself", Reply::text("Unauthorized", 401));
    // Here the site's own answer agrees with the chosen kind, so the 401 is put down to the token.
    jira.on("GET", "/rest/api/2/serverInfo",
            Reply::json(support::jira::datacenter::serverInfo(jira.url(), "DataCenter")));
    settings["jira@client.url"] = jira.url();
    settings["jira@client.kind"] = "datacenter";
    settings["jira@client.token"] = "old-pat";
    EXPECT_EQ(
        test("jira@client"),
        "failed: Jira refused the token (Unauthorized): create a new one and save it in jira@client.token. "
        "Service's answer: HTTP 401 from 127.0.0.1:" +
            std::to_string(jira.port()) + ": Unauthorized");
}

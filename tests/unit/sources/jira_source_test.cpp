#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "sources/jira_source.h"
#include "support/jira_answers.h"
#include "support/stand_in_server.h"

using namespace mirelda;
namespace support = mirelda::testing;
using base::fromDbTime;
using nlohmann::json;
using support::Reply;
using support::StandInServer;
using support::jira::changedIssue;
using support::jira::comment;
using support::jira::history;
using support::jira::item;

namespace {

// The account that /myself names, so only entries by it may become events; those by the other one
// must vanish.
const std::string me = "acc-ada";
const std::string other = "acc-bob";

// The part of an event that the tests compare as a row, with time and optional fields as plain
// text so that a mismatch can be read at once.
struct Seen {
    std::string externalId;
    std::string type;
    std::string occurredAt;
    std::string detail;
    std::string url;
};

bool operator==(const Seen& a, const Seen& b) {
    return a.externalId == b.externalId && a.type == b.type && a.occurredAt == b.occurredAt &&
           a.detail == b.detail && a.url == b.url;
}

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.externalId << " " << s.type << " " << s.occurredAt << " [" << s.detail << "] " << s.url;
}

// A stand-in Jira site answering /myself for the user, and the source reading it in Paris time.
class JiraSourceTest : public ::testing::Test {
  protected:
    // Default answers: a known user and no issues. A later on() for the same method and path takes
    // the place of the one given here.
    void SetUp() override {
        jira.on("GET", "/rest/api/3/myself",
                Reply::json({{"accountId", me}, {"emailAddress", "ada@example.com"}}));
        jira.on("POST", "/rest/api/3/search/jql", support::jira::searchPage(json::array()));
    }

    // The e-mail address and token carry blanks and a line feed, which the Authorization value
    // expected below no longer has, so the source must trim them.
    sources::JiraSource source(const std::string& url) {
        return sources::JiraSource({url, " ada@example.com ", " jira-secret-token \n"}, "Europe/Paris");
    }

    // Keeps the order in which the source hands the events over. An exception passes through to
    // the caller, which the failure tests rely on.
    std::vector<store::CollectedEvent> collect(sources::JiraSource& s) {
        std::vector<store::CollectedEvent> events;
        s.collect(start, end, [&](store::CollectedEvent e) { events.push_back(std::move(e)); }, {});
        return events;
    }

    // A missing detail gets a marker text and so differs from an empty one; a missing url becomes
    // an empty string and cannot be told from it.
    static std::vector<Seen> seen(const std::vector<store::CollectedEvent>& events) {
        std::vector<Seen> out;
        for (const auto& e : events) {
            out.push_back({e.externalId, e.type, base::toDbTime(e.occurredAt), e.detail.value_or("<none>"),
                           e.url.value_or("")});
        }
        return out;
    }

    StandInServer jira;
    // The day of 2025-03-05 in Paris.
    base::Instant start = fromDbTime("2025-03-04 23:00:00");
    // Exclusive end: midnight in Paris, which is an hour ahead of UTC in early March.
    base::Instant end = fromDbTime("2025-03-05 23:00:00");
};

}  // namespace

TEST_F(JiraSourceTest, YieldsTheUsersOwnActionsInsideTheHalfOpenWindow) {
    // Entry 10 holds two status changes but gives one transition, with the first pair of names. 11
    // has no items and 12 none for the status, so both are plain updates. 13 belongs to someone
    // else, 14 falls exactly on the excluded end and 15 has no author; none of these three gives
    // an event.
    json histories = json::array({
        history("10", me, "2025-03-05T09:00:00.000+0100",
                {item("assignee", "Bob", "Ada"), item("status", "To Do", "In Progress"),
                 item("status", "x", "y")}),
        history("11", me, "2025-03-05T10:00:00.000+0100", json::array()),
        history("12", me, "2025-03-05T11:00:00.000+0100", {item("labels"), item("Sprint")}),
        history("13", other, "2025-03-05T12:00:00.000+0100", {item("status", "In Progress", "Done")}),
        history("14", me, "2025-03-06T00:00:00.000+0100", {item("status", "In Progress", "Done")}),
        {{"id", "15"}, {"created", "2025-03-05T12:00:00.000+0100"}, {"items", json::array()}},
    });
    // 100 sits exactly on the start and counts; 101 sits exactly on the end and does not. 102 is
    // another person's and 103 names no author.
    json comments = json::array({
        comment("100", me, "2025-03-05T00:00:00.000+0100"),
        comment("101", me, "2025-03-06T00:00:00.000+0100"),
        comment("102", other, "2025-03-05T13:00:00.000+0100"),
        {{"id", "103"}, {"created", "2025-03-05T13:00:00.000+0100"}},
    });
    jira.on(
        "POST", "/rest/api/3/search/jql",
        Reply::json({{"issues",
                      {changedIssue("QWTR-12", me, "2025-03-05T08:30:00.000+0100", histories, comments)}}}));

    auto s = source(jira.url());
    auto events = collect(s);
    const std::string browse = jira.url() + "/browse/QWTR-12";
    // Within an issue the order is creation, changelog, comments, and not time: c100 is the
    // earliest of the five and comes last. Times are UTC, so 09:00 at +0100 becomes 08:00.
    EXPECT_EQ(
        seen(events),
        (std::vector<Seen>{
            {"QWTR-12:created", "issue_created", "2025-03-05 07:30:00", "<none>", browse},
            {"QWTR-12:h10", "transition", "2025-03-05 08:00:00", "To Do \u2192 In Progress", browse},
            {"QWTR-12:h11", "update", "2025-03-05 09:00:00", "Changed: ", browse},
            {"QWTR-12:h12", "update", "2025-03-05 10:00:00", "Changed: labels, Sprint", browse},
            {"QWTR-12:c100", "comment", "2025-03-04 23:00:00", "<none>", browse + "?focusedCommentId=100"},
        }));
    for (const auto& e : events) {
        EXPECT_EQ(e.source, "jira");
        EXPECT_EQ(e.title, "QWTR-12: Fix the login");
        EXPECT_EQ(e.project, "QWTR");
        EXPECT_EQ(e.ref, "QWTR-12");
        EXPECT_FALSE(e.endedAt);
        ASSERT_TRUE(e.raw);
    }
    // The creation gets an empty object; the other events keep the JSON of their history entry or
    // comment unchanged.
    EXPECT_EQ(*events[0].raw, json::object());
    EXPECT_EQ(*events[1].raw, histories[0]);
    EXPECT_EQ(*events[4].raw, comments[0]);

    auto search = jira.requests("POST", "/rest/api/3/search/jql");
    ASSERT_EQ(search.size(), 1u);
    // The window appears in Paris time, to the minute: 23:00 UTC on the 4th is 00:00 on the 5th.
    // The query includes its upper bound, so the half-open end rests on the check of each action's
    // own time, as entry 14 and comment 101 show.
    EXPECT_EQ(search[0].json(),
              (json{{"jql",
                     "updated >= \"2025/03/05 00:00\" AND updated <= \"2025/03/06 00:00\" AND (assignee = "
                     "currentUser() OR assignee was currentUser() OR reporter = currentUser() OR creator = "
                     "currentUser() OR watcher = currentUser()) ORDER BY updated ASC"},
                    {"maxResults", 50},
                    {"fields", {"summary", "created", "creator", "comment"}},
                    {"expand", "changelog"}}));
    for (const auto& request : jira.requests()) {
        EXPECT_EQ(
            request.header("Authorization"),
            "Basic " +
                std::string(
                    "YWLsNTL1GQ4vwGSvY38nBqulrhNsr3OrpnA5YUPzs2Qr"));  // ada@example.com:jira-secret-token
        EXPECT_EQ(request.header("X-Atlassian-Token"), "no-check");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
}

TEST_F(JiraSourceTest, AnotherPersonsIssueYieldsOnlyTheUsersComment) {
    json histories =
        json::array({history("20", other, "2025-03-05T09:00:00.000+0100", {item("status", "A", "B")})});
    json comments = json::array({comment("200", me, "2025-03-05T14:15:16.789+0100")});
    jira.on(
        "POST", "/rest/api/3/search/jql",
        Reply::json({{"issues",
                      {changedIssue("ABC-7", other, "2025-03-05T08:00:00.000+0100", histories, comments)}}}));
    auto s = source(jira.url());
    auto events = collect(s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "comment");
    EXPECT_EQ(events[0].externalId, "ABC-7:c200");
    EXPECT_EQ(base::toDbTime(events[0].occurredAt), "2025-03-05 13:15:16");
}

TEST_F(JiraSourceTest, AsksWhoTheUserIsOnceAndYieldsTheSameIdsTwice) {
    jira.on(
        "POST", "/rest/api/3/search/jql",
        Reply::json(
            {{"issues",
              {changedIssue("QWTR-1", me, "2025-03-05T08:00:00.000+0100",
                            {history("1", me, "2025-03-05T09:00:00.000+0100", {item("status", "A", "B")})},
                            {comment("2", me, "2025-03-05T10:00:00.000+0100")})}}}));
    // One source for both runs: it remembers the account id, so /myself is asked once, while the
    // search is sent again each time.
    auto s = source(jira.url());
    auto first = seen(collect(s));
    auto second = seen(collect(s));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(jira.requests("GET", "/rest/api/3/myself").size(), 1u);
    EXPECT_EQ(jira.requests("POST", "/rest/api/3/search/jql").size(), 2u);
}

TEST_F(JiraSourceTest, ASecondPageIsAskedOnlyWithANextPageToken) {
    // Fifty issues with empty fields fill a page without giving an event, so the single event must
    // come from the second page.
    json full = json::array();
    for (int i = 0; i < 50; ++i) {
        full.push_back({{"key", "QWTR-" + std::to_string(i)}, {"fields", json::object()}});
    }
    // Answers are given in turn. The second has no nextPageToken, so the third must stay unused;
    // the count of two requests below proves it.
    jira.on(
        "POST", "/rest/api/3/search/jql",
        {Reply::json({{"issues", full}, {"nextPageToken", "page-2"}}),
         Reply::json(
             {{"issues",
               {changedIssue("QWTR-99", me, "2025-03-05T08:00:00.000+0100", json::array(), json::array())}},
              {"isLast", true}}),
         Reply::json({{"issues", full}, {"nextPageToken", "page-3"}})});
    auto s = source(jira.url());
    auto events = collect(s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].externalId, "QWTR-99:created");
    auto search = jira.requests("POST", "/rest/api/3/search/jql");
    ASSERT_EQ(search.size(), 2u);
    EXPECT_FALSE(search[0].json().contains("nextPageToken"));
    EXPECT_EQ(search[1].json()["nextPageToken"], "page-2");
    EXPECT_EQ(search[1].json()["jql"], search[0].json()["jql"]);
}

TEST_F(JiraSourceTest, EmptyOrUnreadableSearchAnswersAreEmptyPages) {
    // No body, and an issues member that is not an array, both count as a page without issues,
    // with no error raised.
    for (auto reply : {Reply::text(""), Reply::json({{"issues", "none"}})}) {
        jira.on("POST", "/rest/api/3/search/jql", reply);
        auto s = source(jira.url());
        EXPECT_TRUE(collect(s).empty());
    }
    // A page that is not JSON at all (a proxy's notice, an answer cut short) is no empty search.
    jira.on("POST", "/rest/api/3/search/jql", Reply::text("<html>busy</html>"));
    auto s = source(jira.url());
    EXPECT_THROW(collect(s), mirelda::net::NetworkError);
}

TEST_F(JiraSourceTest, WithoutAnAccountIdTheCollectionFailsAndTheNextCallAsksAgain) {
    struct Case {
        const char* name;
        Reply reply;
    };
    std::vector<Case> cases = {
        {"empty body", Reply::text("")},
        {"not JSON", Reply::text("<html>sign in</html>", 200, "text/html")},
        {"no accountId member", Reply::json({{"displayName", "Ada"}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        jira.clearRequests();
        jira.on("GET", "/rest/api/3/myself", c.reply);
        auto s = source(jira.url());
        // The second call uses the same source: a failed answer must not be remembered, hence two
        // /myself requests. The search is never sent, as without the id no action could be matched
        // to the user.
        for (int call = 0; call < 2; ++call) {
            try {
                collect(s);
                // ADD_FAILURE records the failure and goes on, so the second call and the counts
                // are still checked; FAIL would leave the test.
                ADD_FAILURE() << "collect succeeded";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Jira did not say who the API token belongs to (/rest/api/3/myself).");
            }
        }
        EXPECT_EQ(jira.requests("GET", "/rest/api/3/myself").size(), 2u);
        EXPECT_TRUE(jira.requests("POST", "/rest/api/3/search/jql").empty());
    }
}

TEST_F(JiraSourceTest, AnAddressWithBlanksAndTrailingSlashesActsAsTheCleanOne) {
    jira.on("POST", "/rest/api/3/search/jql",
            Reply::json({{"issues",
                          {changedIssue("QWTR-3", me, "2025-03-05T08:00:00.000+0100", json::array(),
                                        {comment("9", me, "2025-03-05T10:00:00.000+0100")})}}}));
    auto clean = source(jira.url());
    auto messy = source("  " + jira.url() + "/// \t");
    auto a = seen(collect(clean));
    auto cleanTargets = jira.requests();
    jira.clearRequests();
    auto b = seen(collect(messy));
    auto messyTargets = jira.requests();
    EXPECT_EQ(a, b);
    // Row 0 is the creation, row 1 the comment; its link must show neither the blanks nor the
    // extra slashes.
    EXPECT_EQ(b.at(1).url, jira.url() + "/browse/QWTR-3?focusedCommentId=9");
    ASSERT_EQ(cleanTargets.size(), messyTargets.size());
    for (std::size_t i = 0; i < cleanTargets.size(); ++i) {
        EXPECT_EQ(messyTargets[i].target, cleanTargets[i].target);
        EXPECT_EQ(messyTargets[i].body, cleanTargets[i].body);
    }
}

TEST_F(JiraSourceTest, AFailedSearchRaisesTheHttpErrorWithoutTheToken) {
    jira.on("POST", "/rest/api/3/search/jql",
            Reply::text("{\"errorMessages\":[\"The value 'NOPE' does not exist\"]}", 400));
    auto s = source(jira.url());
    try {
        collect(s);
        FAIL() << "collect succeeded";
    } catch (const net::HttpError& e) {
        std::string message = e.what();
        // rfind from position 0 tests for a prefix; what follows the colon, such as the port, is
        // left open.
        EXPECT_EQ(message.rfind("HTTP 400 from 127.0.0.1:", 0), 0u) << message;
        EXPECT_EQ(message.find("jira-secret-token"), std::string::npos);
    }
}

// The time decides whether the creation lies in the window. If it cannot be read, the collection
// fails, so that the user's action is not left out silently.
TEST_F(JiraSourceTest, AnUnreadableTimestampOfTheUsersActionFailsTheWindow) {
    jira.on("POST", "/rest/api/3/search/jql",
            Reply::json(
                {{"issues", {changedIssue("QWTR-4", me, "last tuesday", json::array(), json::array())}}}));
    auto s = source(jira.url());
    // The inner try checks the text and throws on, so that EXPECT_THROW sees the exception too and
    // fails if there was none.
    EXPECT_THROW(
        {
            try {
                collect(s);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unreadable date \"last tuesday\".");
                throw;
            }
        },
        std::runtime_error);
}

namespace {

// The page tokens a misbehaving search hands out, and where the source stops reading it.
struct EndlessSearch {
    std::string name;
    // The token given with the page after the one asked with token number `asked` (0: the first).
    std::function<std::string(int asked)> nextToken;
    std::string message;
    std::size_t requests;
};

// First case: the pages give p1, p2 and again p1, so the repetition shows on the third. Second
// case: p1, p2, p3 and so on never repeat, so only the limit on pages can end the reading, after
// 1000 requests.
const std::vector<EndlessSearch> endlessSearches = {
    {"the first token given again on the third page",
     [](int asked) { return "p" + std::to_string(asked < 2 ? asked + 1 : 1); },
     "Jira repeated the page token of its search; stopped after 3 pages.", 3},
    {"a new token on every page", [](int asked) { return "p" + std::to_string(asked + 1); },
     "Jira's search had more than 1000 pages; stopped there.", 1000},
};

// Answers each search page with one issue and the token the case gives.
support::ReplyHandler endlessSearch(const EndlessSearch& c) {
    // Keeps a reference to the case, which must therefore outlive the handler; the cases live in a
    // constant at namespace scope.
    return [&c](const support::RecordedRequest& r) {
        auto body = r.json();
        // The number behind the p says which token was sent: p2 gives 2. A request without a token
        // is the first and counts as 0.
        int asked = body.contains("nextPageToken")
                        ? std::stoi(body["nextPageToken"].get<std::string>().substr(1))
                        : 0;
        return Reply::json({{"issues", {{{"key", "QWTR-" + std::to_string(asked + 1)}}}},
                            {"nextPageToken", c.nextToken(asked)}});
    };
}

}  // namespace

TEST_F(JiraSourceTest, PagingStopsWhenJiraRepeatsATokenOrNeverEnds) {
    for (const auto& c : endlessSearches) {
        SCOPED_TRACE(c.name);
        jira.clearRequests();
        jira.on("POST", "/rest/api/3/search/jql", endlessSearch(c));
        auto s = source(jira.url());
        try {
            collect(s);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(jira.requests("POST", "/rest/api/3/search/jql").size(), c.requests);
    }
}

// Jira's search gives 40 of a busy ticket's 55 history entries; the rest come from the issue's own
// changelog, read by pages, so that none of the user's changes of the window is lost.
TEST_F(JiraSourceTest, ACutChangelogIsReadWholeFromTheIssuesChangelog) {
    // Ids 1001 to 1055, one a minute from 08:01 to 08:55, all inside the window. Every fifth entry
    // changes the status, the others the labels.
    json histories = json::array();
    for (int i = 1; i <= 55; ++i) {
        histories.push_back(history(
            std::to_string(1000 + i), me,
            "2025-03-05T08:" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60) + ":00.000+0100",
            {item(i % 5 == 0 ? "status" : "labels", "A", "B")}));
    }
    auto issue = changedIssue("QWTR-9", other, "2025-01-01T10:00:00.000+0100", histories, json::array());
    jira.on("POST", "/rest/api/3/search/jql",
            support::jira::searchPage(json::array({support::jira::cutChangelog(issue, 40)})));
    // Serves the full list from startAt on, at most 50 entries a page even if more are asked for,
    // so one request cannot fetch all 55.
    jira.on("GET", "/rest/api/3/issue/QWTR-9/changelog", [&](const support::RecordedRequest& r) {
        return support::jira::changelogPage(
            histories, std::stoul(r.param("startAt").value_or("0")),
            std::min<std::size_t>(50, std::stoul(r.param("maxResults").value_or("50"))));
    });
    auto s = source(jira.url());
    auto events = collect(s);
    // Exactly 55: the entries already in the search answer must not appear a second time.
    ASSERT_EQ(events.size(), 55u);
    EXPECT_EQ(events.front().externalId, "QWTR-9:h1001");
    EXPECT_EQ(events.back().externalId, "QWTR-9:h1055");
    // Index 4 is entry 1005, the first one with a status item.
    EXPECT_EQ(events[4].type, "transition");
    // Jira gives at most 50 a page here: two pages, the second from the 51st entry.
    auto asked = jira.requests("GET", "/rest/api/3/issue/QWTR-9/changelog");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].param("startAt"), "0");
    EXPECT_EQ(asked[1].param("startAt"), "50");
}

TEST_F(JiraSourceTest, AWholeChangelogInTheSearchAnswerAsksForNothingMore) {
    // One history entry is under the limit of 40, so the answer holds the changelog whole. The
    // creation in January is outside the window, which leaves the transition as the only event.
    auto issue = changedIssue("QWTR-3", me, "2025-01-01T10:00:00.000+0100",
                              {history("7", me, "2025-03-05T09:00:00.000+0100", {item("status", "A", "B")})},
                              json::array());
    jira.on("POST", "/rest/api/3/search/jql",
            support::jira::searchPage(json::array({support::jira::cutChangelog(issue, 40)})));
    auto s = source(jira.url());
    EXPECT_EQ(collect(s).size(), 1u);
    EXPECT_TRUE(jira.requests("GET", "/rest/api/3/issue/QWTR-3/changelog").empty());
}

TEST(JiraDataCenterSource, YieldsTheSameEventsThroughRestV2WithABearerTokenAndStartAtPaging) {
    namespace dc = support::jira::datacenter;
    const std::string myKey = "JIRAUSER10100";
    const std::string otherKey = "JIRAUSER10200";
    json issues = json::array();
    // 51 issues: the search takes two pages of 50.
    for (int i = 1; i <= 51; ++i) {
        issues.push_back(dc::changedIssue("OPS-" + std::to_string(i), otherKey,
                                          "2025-03-01T08:00:00.000+0100", json::array(), json::array()));
    }
    // The creation, entries 20 and 22 and comment 300 are the user's; 21 and 301 are not.
    issues[0] = dc::changedIssue(
        "OPS-1", myKey, "2025-03-05T08:30:00.000+0100",
        {dc::history("20", myKey, "2025-03-05T09:00:00.000+0100", {item("status", "Open", "In Progress")}),
         dc::history("21", otherKey, "2025-03-05T09:30:00.000+0100", {item("status", "In Progress", "Done")}),
         dc::history("22", myKey, "2025-03-05T10:00:00.000+0100", {item("labels")})},
        {dc::comment("300", myKey, "2025-03-05T11:00:00.000+0100"),
         dc::comment("301", otherKey, "2025-03-05T11:30:00.000+0100")});
    // The only issue on the second page; its comment 302 can arrive only if that page is read.
    issues[50] = dc::changedIssue("OPS-51", otherKey, "2025-03-01T08:00:00.000+0100", json::array(),
                                  {dc::comment("302", myKey, "2025-03-05T12:00:00.000+0100")});
    StandInServer jira;
    jira.on("GET", "/rest/api/2/myself", Reply::json(dc::myself(myKey, "ada")));
    jira.on("POST", "/rest/api/2/search",
            [&issues](const support::RecordedRequest& r) { return dc::searchPage(r, issues); });

    // No e-mail address is given, as the bearer header needs just the token, whose blanks must be
    // trimmed here too.
    sources::JiraSource source({jira.url(), "", " dc-personal-token ", sources::JiraKind::dataCenter},
                               "Europe/Paris");
    std::vector<store::CollectedEvent> events;
    source.collect(fromDbTime("2025-03-04 23:00:00"), fromDbTime("2025-03-05 23:00:00"),
                   [&](store::CollectedEvent e) { events.push_back(std::move(e)); }, {});

    std::vector<std::string> ids;
    for (const auto& e : events) {
        // An event without detail ends in a blank, which the expected texts repeat.
        ids.push_back(e.externalId + " " + e.type + " " + e.detail.value_or(""));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "OPS-1:created issue_created ", "OPS-1:h20 transition Open \u2192 In Progress",
                       "OPS-1:h22 update Changed: labels", "OPS-1:c300 comment ", "OPS-51:c302 comment "}));
    EXPECT_EQ(events.back().raw->at("body"), "Plain text, as Data Center keeps it.");
    EXPECT_EQ(events.front().url, jira.url() + "/browse/OPS-1");

    auto search = jira.requests("POST", "/rest/api/2/search");
    ASSERT_EQ(search.size(), 2u);
    EXPECT_EQ(search[0].json().at("startAt"), 0);
    EXPECT_EQ(search[1].json().at("startAt"), 50);
    EXPECT_EQ(search[0].json().at("expand"), json::array({"changelog"}));
    EXPECT_TRUE(jira.requests("POST", "/rest/api/3/search/jql").empty());
    for (const auto& request : jira.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer dc-personal-token");
    }
}

TEST(JiraDataCenterSource, WithoutAUserKeyTheCollectionFailsNamingTheV2Path) {
    StandInServer jira;
    jira.on("GET", "/rest/api/2/myself", Reply::json({{"displayName", "Ada"}}));
    sources::JiraSource source({jira.url(), "", "t", sources::JiraKind::dataCenter});
    EXPECT_THROW(
        {
            try {
                // Asked directly, without a collection, so the error has to come from the question
                // for the user itself.
                source.me();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Jira did not say who the API token belongs to (/rest/api/2/myself).");
                throw;
            }
        },
        std::runtime_error);
}

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "sources/github_source.h"
#include "support/github_answers.h"
#include "support/stand_in_server.h"
#include "views/timeline.h"

using namespace mirelda::sources;
using mirelda::base::fromDbTime;
using mirelda::base::Instant;
using mirelda::store::CollectedEvent;
using mirelda::testing::RecordedRequest;
using mirelda::testing::Reply;
using mirelda::testing::StandInServer;
using nlohmann::json;
namespace net = mirelda::net;

namespace {

// After GitHub cut its feed down: pull requests are stubs, pushes carry no commits.
const Instant now = fromDbTime("2025-11-05 09:30:00");
// Database times are UTC, so this window is one day from midnight to midnight at UTC+1. The
// fixtures dated 2025-11-04 between 09:00Z and 16:00Z lie inside it, and it ends ten and a half
// hours before now, well within the feed's horizon.
const Instant windowStart = fromDbTime("2025-11-03 23:00:00");
const Instant windowEnd = fromDbTime("2025-11-04 23:00:00");

// The ids and dates are the caller's to keep consistent: the tests list entries newest first, with
// ids rising with time. The actor is fixed to the user whose feed is served.
json feedEvent(const std::string& id, const std::string& type, const std::string& createdAt, json payload,
               const std::string& repo = "ada/app") {
    return {{"id", id},
            {"type", type},
            {"created_at", createdAt},
            {"actor", {{"login", "ada"}}},
            {"repo", {{"id", 1}, {"name", repo}, {"url", "https://api.github.example/repos/" + repo}}},
            {"payload", std::move(payload)}};
}

// A pull request as today's feed names it.
json stubPullRequest(const std::string& repo, int number) {
    // The head branch carries a ticket key and the base branch does not. A stub has no title, so
    // the branch is where a ref of QWTR-5 comes from.
    json side = {{"ref", "QWTR-5-export"}, {"sha", "1111111"}, {"repo", {{"id", 1}, {"name", repo}}}};
    return {{"url", "https://api.github.example/repos/" + repo + "/pulls/" + std::to_string(number)},
            {"id", 9000 + number},
            {"number", number},
            {"head", side},
            {"base", {{"ref", "main"}, {"sha", "2222222"}, {"repo", {{"id", 1}, {"name", repo}}}}}};
}

// The pull request as GET /repos/{owner}/{repo}/pulls/{number} answers.
json fullPullRequest(const std::string& repo, int number, const std::string& title, bool merged) {
    // Starting from the stub keeps number, branches and repository the same in both forms, so a
    // test sees only the effect of the added members.
    json pr = stubPullRequest(repo, number);
    pr["title"] = title;
    pr["html_url"] = "https://github.example/" + repo + "/pull/" + std::to_string(number);
    pr["state"] = merged ? "closed" : "open";
    pr["merged"] = merged;
    // Both branches are wrapped in json because the conditional operator needs one common type; an
    // open pull request carries an explicit null here, not a missing member.
    pr["merged_at"] = merged ? json("2025-11-04T12:00:00Z") : json(nullptr);
    return pr;
}

// There is no size and no commit list, so the number of commits can come only from comparing
// before with head.
json stubPush(const std::string& before, const std::string& head) {
    return {{"repository_id", 1},
            {"push_id", 77},
            {"ref", "refs/heads/QWTR-5-export"},
            {"head", head},
            {"before", before}};
}

// GoogleTest builds a new fixture for each test, so what the source remembers about pull requests
// and pushes starts empty, and the request counts start at zero.
class GitHubSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        net::setEndpoint(net::githubApiEndpoint, github.url());
        net::setEndpoint(net::githubWebEndpoint, "https://github.example");
        // By default the search finds nothing, so a collection costs one search and one feed
        // request before any completion. The totals checked below build on that two.
        github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
        github.on("GET", "/users/ada/events", [this](const RecordedRequest&) { return Reply::json(feed); });
        // The handler looks into the table when a request arrives, so a test can fill pullRequests
        // after SetUp. A path that is not in the table answers 404, which is how a deleted or
        // hidden pull request is played.
        github.on("GET", "/repos/*/*/pulls/*", [this](const RecordedRequest& r) {
            auto found = pullRequests.find(r.path);
            return found == pullRequests.end() ? Reply::json({{"message", "Not Found"}}, 404)
                                               : Reply::json(found->second);
        });
        github.on("GET", "/repos/*/*/compare/*", [this](const RecordedRequest& r) {
            // The recorded path leaves out the query string, so the key is the bare path such as
            // /repos/ada/app/compare/a1...b1 even though the request carries per_page.
            auto found = comparisons.find(r.path);
            return found == comparisons.end()
                       ? Reply::json({{"message", "Not Found"}}, 404)
                       : Reply::json({{"status", "ahead"}, {"total_commits", found->second}});
        });
    }
    // The endpoints outlive the fixture; left in place they would send later tests to a server
    // that is gone.
    void TearDown() override { net::resetEndpoints(); }

    // Runs one collection to its end and returns the events in the order they were delivered. If
    // the source throws, the events gathered so far are lost with the local vector, and the
    // exception reaches the test.
    std::vector<CollectedEvent> collect(Instant start = windowStart, Instant end = windowEnd,
                                        std::stop_token stop = {}) {
        std::vector<CollectedEvent> events;
        source.collect(
            start, end, [&](CollectedEvent e) { events.push_back(std::move(e)); }, stop);
        return events;
    }

    // Returns a reference into the vector passed in, so that vector must outlive its use; keep the
    // result of collect in a variable first. An unknown id throws, which GoogleTest reports as a
    // failure of the test.
    static const CollectedEvent& byId(const std::vector<CollectedEvent>& events, const std::string& id) {
        auto found =
            std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.externalId == id; });
        if (found == events.end()) {
            throw std::runtime_error("no event " + id);
        }
        return *found;
    }

    std::size_t requestsTo(const std::string& path) const { return github.requests("GET", path).size(); }

    // Read by the stand-in's threads only while a collection runs; declared before the server.
    json feed = json::array();
    // Keyed by the full request path; the value is the whole answer.
    std::map<std::string, json> pullRequests;
    // Keyed by the full request path; the value becomes total_commits in the answer.
    std::map<std::string, int> comparisons;
    // Members are destroyed in reverse order, so the server goes before the feed and the tables
    // its handlers read.
    StandInServer github;
    // Pins the present, since the source asks for the feed only when a window ends recently
    // enough. With the real clock these fixed dates would drift out of that range and the feed
    // tests would find nothing.
    mirelda::base::FixedClock clock{now};
    GitHubSource source{{.token = "gh-secret", .username = "ada"},
                        std::make_shared<const TicketRefs>("QWTR")};
};

}  // namespace

TEST_F(GitHubSourceTest, StubPullRequestsAreCompletedByReadingEachPullRequestOnce) {
    json merged = stubPullRequest("ada/app", 8);
    // Five events name three pull requests: 9 twice, 12 once and 8 twice. That lets the test tell
    // one read per pull request from one read per event.
    feed = json::array({
        feedEvent(
            "5", "PullRequestReviewCommentEvent", "2025-11-04T16:00:00Z",
            {{"action", "created"},
             {"comment", {{"body", "Use a map"}, {"html_url", "https://github.example/ada/app/pull/9#c1"}}},
             {"pull_request", stubPullRequest("ada/app", 9)}}),
        feedEvent(
            "4", "PullRequestReviewEvent", "2025-11-04T15:00:00Z",
            {{"action", "created"},
             {"review", {{"state", "approved"}, {"html_url", "https://github.example/ada/app/pull/9#r1"}}},
             {"pull_request", stubPullRequest("ada/app", 9)}}),
        feedEvent("3", "PullRequestEvent", "2025-11-04T14:00:00Z",
                  {{"action", "closed"}, {"number", 12}, {"pull_request", stubPullRequest("ada/gone", 12)}},
                  "ada/gone"),
        feedEvent("2", "PullRequestEvent", "2025-11-04T12:00:00Z",
                  {{"action", "closed"}, {"number", 8}, {"pull_request", stubPullRequest("ada/app", 8)}}),
        feedEvent("1", "PullRequestEvent", "2025-11-04T09:00:00Z",
                  {{"action", "opened"}, {"number", 8}, {"pull_request", stubPullRequest("ada/app", 8)}}),
    });
    // Pull request 12 is left out of the table on purpose, so its read gets a 404 and event 3 has
    // to be built from the stub alone.
    pullRequests["/repos/ada/app/pulls/8"] = fullPullRequest("ada/app", 8, "Export the month", true);
    // This title names QWTR-9 while the branch says QWTR-5. Events 4 and 5 expect QWTR-9, so a key
    // in the title wins over one in the branch.
    pullRequests["/repos/ada/app/pulls/9"] = fullPullRequest("ada/app", 9, "QWTR-9 Faster import", false);

    auto events = collect();
    ASSERT_EQ(events.size(), 5u);
    struct Expected {
        std::string id;
        std::string type;
        std::string title;
        std::string url;
        std::optional<std::string> ref;
    };
    // Event 1 stays pr_opened although the pull request read for it is merged by now, because its
    // action decides. Event 2 is closed and merged, hence pr_merged. Event 3 is closed with no
    // merged flag to be had, hence pr_closed, and its missing title leaves "#12 " with the
    // trailing blank; its link is put together from the web endpoint, repository and number.
    const Expected expected[] = {
        {"1", "pr_opened", "#8 Export the month", "https://github.example/ada/app/pull/8", "QWTR-5"},
        {"2", "pr_merged", "#8 Export the month", "https://github.example/ada/app/pull/8", "QWTR-5"},
        {"3", "pr_closed", "#12 ", "https://github.example/ada/gone/pull/12", "QWTR-5"},
        {"4", "review", "#9 QWTR-9 Faster import", "https://github.example/ada/app/pull/9#r1", "QWTR-9"},
        {"5", "comment", "#9 QWTR-9 Faster import", "https://github.example/ada/app/pull/9#c1", "QWTR-9"},
    };
    for (const auto& want : expected) {
        SCOPED_TRACE(want.id);
        const auto& e = byId(events, want.id);
        EXPECT_EQ(e.type, want.type);
        EXPECT_EQ(e.title, want.title);
        EXPECT_EQ(e.url, want.url);
        EXPECT_EQ(e.ref, want.ref);
    }
    // What was read is also written into the stored payload, so a later reader of the raw event
    // finds the merged flag that the stub lacked.
    EXPECT_EQ(byId(events, "2").raw->at("payload").at("pull_request").at("merged"), true);

    // One read per pull request, however many events name it, and none again for the next window.
    EXPECT_EQ(requestsTo("/repos/ada/app/pulls/8"), 1u);
    EXPECT_EQ(requestsTo("/repos/ada/app/pulls/9"), 1u);
    EXPECT_EQ(requestsTo("/repos/ada/gone/pulls/12"), 1u) << "a 404 is not asked again";
    // Starting twelve hours earlier still covers the same five events, so every pull request is
    // needed again and must come from memory, the one that answered 404 included.
    collect(windowStart - std::chrono::hours(12), windowEnd);
    EXPECT_EQ(requestsTo("/users/ada/events"), 2u);
    EXPECT_EQ(requestsTo("/repos/ada/app/pulls/8"), 1u);
    EXPECT_EQ(requestsTo("/repos/ada/app/pulls/9"), 1u);
    EXPECT_EQ(requestsTo("/repos/ada/gone/pulls/12"), 1u);
    EXPECT_EQ(github.lastRequest().header("Authorization"), "Bearer gh-secret");
}

TEST_F(GitHubSourceTest, StubPushesAreCountedThroughTheCompareOncePerPush) {
    feed = json::array({
        feedEvent("3", "PushEvent", "2025-11-04T14:00:00Z",
                  stubPush("0000000000000000000000000000000000000000", "c3")),
        feedEvent("2", "PushEvent", "2025-11-04T12:00:00Z", stubPush("b2", "c2")),
        feedEvent("1", "PushEvent", "2025-11-04T09:00:00Z", stubPush("a1", "b1")),
    });
    // Only the first push has a comparison. The second, b2...c2, gets a 404, and the third starts
    // from an all-zero commit, so there is nothing to compare it with.
    comparisons["/repos/ada/app/compare/a1...b1"] = 3;

    auto events = collect();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(byId(events, "1").raw->at("payload").at("size"), 3);
    // Hands the completed payload to the timeline's own counter, which proves the number was
    // stored where the view looks for it.
    mirelda::store::Event stored;
    stored.raw = *byId(events, "1").raw;
    EXPECT_EQ(mirelda::views::pushCommitCount(stored), 3);
    EXPECT_FALSE(byId(events, "2").raw->at("payload").contains("size"))
        << "a failed compare keeps the push as it was";
    EXPECT_FALSE(byId(events, "3").raw->at("payload").contains("size"))
        << "a new branch has no range to count";
    for (const auto& e : events) {
        // Title and link use the branch name without its refs/heads/ prefix, and they do not
        // depend on whether the count succeeded.
        EXPECT_EQ(e.title, "Pushed to QWTR-5-export");
        EXPECT_EQ(e.url, "https://github.example/ada/app/tree/QWTR-5-export");
    }
    auto compared = github.requests("GET", "/repos/ada/app/compare/a1...b1");
    ASSERT_EQ(compared.size(), 1u);
    // The count is taken from total_commits, so a page of one commit is enough and keeps the
    // answer small.
    EXPECT_EQ(compared[0].param("per_page"), "1");
    EXPECT_EQ(requestsTo("/repos/ada/app/compare/b2...c2"), 1u);

    collect();
    EXPECT_EQ(requestsTo("/repos/ada/app/compare/a1...b1"), 1u);
    EXPECT_EQ(requestsTo("/repos/ada/app/compare/b2...c2"), 1u);
    // Two collections at two requests each make four, plus one compare for each of the first two
    // pushes, which makes six. The failed compare is remembered too, and the push of the new
    // branch never causes a request.
    EXPECT_EQ(github.requestCount(), 2u * 2u + 2u) << "the second window asks only the search and the feed";
}

TEST_F(GitHubSourceTest, FullPayloadsOfOlderFeedsNeedNoFurtherRequest) {
    // Event 1 below carries its own unmerged copy of the same pull request, as it stood when it
    // was opened, so the two events disagree about the merged flag and each must be read by its
    // own payload.
    json pr = fullPullRequest("ada/app", 8, "Export", true);
    feed = json::array({
        feedEvent("4", "PushEvent", "2025-11-04T15:00:00Z",
                  {{"ref", "refs/heads/main"},
                   {"size", 2},
                   {"distinct_size", 2},
                   {"before", "a"},
                   {"head", "b"},
                   {"commits", json::array({{{"sha", "b"}}, {{"sha", "a1"}}})}}),
        feedEvent("3", "PullRequestReviewEvent", "2025-11-04T14:00:00Z",
                  {{"action", "created"}, {"review", {{"state", "approved"}}}, {"pull_request", pr}}),
        feedEvent("2", "PullRequestEvent", "2025-11-04T12:00:00Z",
                  {{"action", "closed"}, {"number", 8}, {"pull_request", pr}}),
        feedEvent("1", "PullRequestEvent", "2025-11-04T09:00:00Z",
                  {{"action", "opened"},
                   {"number", 8},
                   {"pull_request", fullPullRequest("ada/app", 8, "Export", false)}}),
    });
    auto events = collect();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(byId(events, "2").type, "pr_merged");
    EXPECT_EQ(byId(events, "1").title, "#8 Export");
    // Compares the whole record with the feed's entry, so a member added or changed during
    // collection would show here.
    EXPECT_EQ(byId(events, "4").raw, feed[0]);
    EXPECT_EQ(github.requestCount(), 2u);
}

TEST_F(GitHubSourceTest, TheRateLimitDuringCompletionFailsTheWindow) {
    feed = json::array({feedEvent("1", "PullRequestEvent", "2025-11-04T09:00:00Z",
                                  {{"action", "opened"}, {"pull_request", stubPullRequest("ada/app", 8)}})});
    // Replaces the fixture's handler for this route. The remaining count of zero is what sets this
    // refusal apart from a 404, which would merely leave the stub as it is.
    github.on("GET", "/repos/*/*/pulls/*", Reply::empty(403).with("X-RateLimit-Remaining", "0"));
    try {
        collect();
        FAIL() << "expected the rate limit";
    } catch (const std::runtime_error& e) {
        // The answer has no reset header, so the message names no time.
        EXPECT_STREQ(e.what(), "GitHub rate limit reached");
    }
    // The refusal is not tried again, as that could not succeed before the limit resets.
    EXPECT_EQ(requestsTo("/repos/ada/app/pulls/8"), 1u);
}

TEST_F(GitHubSourceTest, AStopRequestEndsTheCompletionsAtOnce) {
    std::stop_source stop;
    feed = json::array({
        feedEvent("2", "PullRequestEvent", "2025-11-04T12:00:00Z",
                  {{"action", "opened"}, {"pull_request", stubPullRequest("ada/app", 9)}}),
        feedEvent("1", "PullRequestEvent", "2025-11-04T09:00:00Z",
                  {{"action", "opened"}, {"pull_request", stubPullRequest("ada/app", 8)}}),
    });
    // The stop comes while the first read is being answered, so that read has already been sent.
    // The handler refers to a local of this test, so nothing may request this route once the test
    // body has ended.
    github.on("GET", "/repos/*/*/pulls/*", [&stop](const RecordedRequest&) {
        stop.request_stop();
        return Reply::json(fullPullRequest("ada/app", 9, "T", false));
    });
    EXPECT_THROW(collect(windowStart, windowEnd, stop.get_token()), net::RequestCancelled);
    // Pull request 9 belongs to the first feed entry and is read first; 8 would be next, and its
    // count of zero shows that the stop is noticed between two completions.
    EXPECT_EQ(requestsTo("/repos/ada/app/pulls/9"), 1u);
    EXPECT_EQ(requestsTo("/repos/ada/app/pulls/8"), 0u);
}

TEST_F(GitHubSourceTest, ACommitFoundInSeveralForksKeepsOneHomeWhateverTheOrder) {
    // The copies of a commit differ in owner and fork flag but share message and date, so nothing
    // else can decide which one is kept.
    auto item = [](const std::string& sha, const std::string& owner, bool fork) {
        return json{
            {"sha", sha},
            {"html_url", "https://github.example/" + owner + "/app/commit/" + sha},
            {"repository", {{"full_name", owner + "/app"}, {"fork", fork}, {"owner", {{"login", owner}}}}},
            {"commit", {{"message", "fix"}, {"author", {{"date", "2025-11-04T10:00:00Z"}}}}}};
    };
    // c1 lives in the user's own repository and in an organisation's; everyone else has forks.
    // c2 exists only in forks: the user's own fork wins.
    const std::vector<json> items = {item("c1", "zed", true), item("c1", "org", false),
                                     item("c1", "Ada", false), item("c2", "bob", true),
                                     item("c2", "ada", true)};
    std::vector<std::size_t> order(items.size());
    // The indices must start in ascending order: next_permutation stops after the last ordering,
    // so a sorted start is what makes the loop run through all 120 orders of the five items.
    std::iota(order.begin(), order.end(), 0);
    do {
        json answer = json::array();
        for (auto i : order) {
            answer.push_back(items[i]);
        }
        github.on("GET", "/search/commits", Reply::json({{"items", answer}}));
        std::map<std::string, std::string> homes;
        for (const auto& e : collect()) {
            // emplace reports false for an id already present, so this also fails if one commit is
            // delivered twice.
            EXPECT_TRUE(homes.emplace(e.externalId, e.project.value_or("")).second) << e.externalId;
            // The owner is written Ada while the configured user is ada, so the match must ignore
            // case. Both this copy and the organisation's are no forks, and the user's own wins.
            if (e.externalId == "c1") {
                EXPECT_EQ(e.url, "https://github.example/Ada/app/commit/c1");
            }
        }
        EXPECT_EQ(homes, (std::map<std::string, std::string>{{"c1", "Ada/app"}, {"c2", "ada/app"}}));
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(GitHubSourceTest, TheFeedIsAskedOnlyForWindowsEndingWithinThirtyDays) {
    EXPECT_EQ(githubFeedHorizon, std::chrono::days(30));
    struct Case {
        std::string name;
        Instant end;
        bool feedAsked;
    };
    // The limit itself still counts: a window that ended exactly 30 days before the fixed clock
    // asks the feed, one day more does not.
    const std::vector<Case> cases = {
        {"ended 29 days ago", now - std::chrono::days(29), true},
        {"ended exactly 30 days ago", now - std::chrono::days(30), true},
        {"ended 31 days ago", now - std::chrono::days(31), false},
        {"ended 60 days ago", now - std::chrono::days(60), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server, so the counts must start again for each of them.
        github.clearRequests();
        collect(c.end - std::chrono::days(1), c.end);
        // The commit search is asked whatever the age of the window, so old days still yield
        // commits.
        EXPECT_EQ(requestsTo("/search/commits"), 1u);
        EXPECT_EQ(requestsTo("/users/ada/events"), c.feedAsked ? 1u : 0u);
    }
}

TEST(GitHubRateLimit, IsItsOwnKindWithTheResetInstantKeptBesideTheMessage) {
    // resetsAt and message are compared only when the check throws; for the cases that are not
    // limited they are placeholders.
    struct Case {
        const char* name;
        net::HttpResponse response;
        bool limited;
        std::optional<Instant> resetsAt;
        std::string message;
    };
    auto answer = [](int status, net::HeaderList headers) {
        return net::HttpResponse{.status = status, .headers = std::move(headers), .body = "", .url = ""};
    };
    // In the first case the reset header and 10:00 UTC are the same instant; Paris is at UTC+1 in
    // early March, so the message says 11:00:00 while resetsAt stays independent of any zone. A
    // reset value that cannot be read costs the time but not the recognition of the limit. The
    // last case shows that a successful answer is accepted even when it uses up the quota.
    const Case cases[] = {
        {"no requests left, with the reset time",
         answer(403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1741082400"}}), true,
         fromDbTime("2025-03-04 10:00:00"), "GitHub rate limit reached (resets at 11:00:00)"},
        {"too many requests, to be retried after a while", answer(429, {{"Retry-After", "60"}}), true,
         std::nullopt, "GitHub rate limit reached"},
        {"a reset time that is no number",
         answer(403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "soon"}}), true, std::nullopt,
         "GitHub rate limit reached"},
        {"a refusal without rate-limit headers", answer(403, {}), false, std::nullopt, ""},
        {"requests left", answer(403, {{"X-RateLimit-Remaining", "12"}}), false, std::nullopt, ""},
        {"the last request of the hour answered", answer(200, {{"X-RateLimit-Remaining", "0"}}), false,
         std::nullopt, ""},
    };
    // The message gives the reset as local time, so the expected text depends on this zone.
    mirelda::base::Clock::setSystemZoneName("Europe/Paris");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            checkGitHubRateLimit(c.response);
            // Reached only when the check returned without throwing, so a limited case that slips
            // through fails here.
            EXPECT_FALSE(c.limited);
        } catch (const RateLimited& limit) {
            EXPECT_TRUE(c.limited);
            EXPECT_EQ(limit.resetsAt(), c.resetsAt);
            EXPECT_EQ(std::string(limit.what()), c.message);
        }
    }
    // The zone name is process-wide; without this, later tests would run in Paris time.
    mirelda::base::Clock::setSystemZoneName(std::nullopt);
}

TEST(GitHubEnterpriseServer, IsReadUnderApiV3OfItsHostAndLinksToItsOwnPages) {
    namespace github = mirelda::testing::github;
    mirelda::base::FixedClock clock{now};
    StandInServer dotCom;
    // Any request that wrongly goes to the public API lands here and is counted, instead of
    // leaving the machine.
    net::setEndpoint(net::githubApiEndpoint, dotCom.url());
    StandInServer ghes;
    ghes.on(
        "GET", "/api/v3/search/commits",
        github::enterprise(Reply::json(
            {{"total_count", 1},
             {"incomplete_results", false},
             {"items",
              {{{"sha", "abc123"},
                {"html_url", ghes.url() + "/corp/app/commit/abc123"},
                {"commit", {{"message", "QWTR-3 fix"}, {"author", {{"date", "2025-11-04T10:00:00Z"}}}}},
                {"repository", {{"id", 7}, {"full_name", "corp/app"}, {"owner", {{"login", "corp"}}}}}}}}})));
    // The repository url inside this entry points to another host, so the link expected below can
    // only be right if it is built from the configured server.
    ghes.on("GET", "/api/v3/users/ada/events",
            github::enterprise(Reply::json(json::array(
                {feedEvent("5", "PushEvent", "2025-11-04T11:00:00Z",
                           {{"ref", "refs/heads/main"}, {"size", 1}, {"head", "abc123"}, {"before", "000"}},
                           "corp/app")}))));

    // The blanks and the trailing slash are deliberate: they must be removed before /api/v3 is
    // appended.
    GitHubSource source({.token = "ghes-token", .username = "ada", .url = " " + ghes.url() + "/ "},
                        std::make_shared<const TicketRefs>("QWTR"));
    std::vector<CollectedEvent> events;
    source.collect(windowStart, windowEnd, [&](CollectedEvent e) { events.push_back(std::move(e)); }, {});
    // Done before the assertions, because a failing ASSERT leaves the test at once and this test
    // has no fixture to restore the endpoints.
    net::resetEndpoints();

    ASSERT_EQ(events.size(), 2u);
    // The commit from the search comes before the push from the feed, although the push is later
    // in the day only by its own date; the checks by index rely on that order.
    EXPECT_EQ(events[0].url, ghes.url() + "/corp/app/commit/abc123");
    EXPECT_EQ(events[0].ref, "QWTR-3");
    EXPECT_EQ(events[1].url, ghes.url() + "/corp/app/tree/main");
    EXPECT_EQ(dotCom.requestCount(), 0u);
    for (const auto& request : ghes.requests()) {
        EXPECT_TRUE(request.path.starts_with("/api/v3/")) << request.path;
        EXPECT_EQ(request.header("Authorization"), "Bearer ghes-token");
    }
}

TEST(GitHubEnterpriseServer, AnAddressOnGithubDotComIsGithubDotCom) {
    struct Case {
        std::string url;
        std::string api;
        std::string web;
    };
    const Case cases[] = {
        {"", "https://api.github.com", "https://github.com"},
        {"https://github.com", "https://api.github.com", "https://github.com"},
        {" https://GitHub.com/ ", "https://api.github.com", "https://github.com"},
        {"https://ghe.corp.example", "https://ghe.corp.example/api/v3", "https://ghe.corp.example"},
        {"https://ghe.corp.example:8443//", "https://ghe.corp.example:8443/api/v3",
         "https://ghe.corp.example:8443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto host = githubHost(c.url);
        EXPECT_EQ(host.api, c.api);
        EXPECT_EQ(host.web, c.web);
    }
}

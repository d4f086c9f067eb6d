/*
 * Checks how GitHub JSON becomes the collector's events, using hand-built JSON and comparing what
 * the mapping functions return. One path takes a commit search item to an event, another takes an
 * activity feed entry to an event or to nothing. Two helpers around these paths are covered as
 * well: one tells which feed entries need their pull request read separately and merges that
 * record back into the entry, the other reduces copies of one commit to a single repository. The
 * feed tables run row by row, and a failed ASSERT ends the whole test, so later rows are then not
 * reached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "sources/github_mapping.h"

using namespace mirelda::sources;
using nlohmann::json;

namespace {

// Shared by the commit and feed tests. Matching ignores case and gives the key in upper case: the
// body "see qwtr-44" below is expected to yield QWTR-44.
const TicketRefs refs("QWTR");
const auto at = mirelda::base::fromDbTime("2025-03-04 10:00:00");

std::optional<mirelda::store::CollectedEvent> feed(const json& event) {
    return githubFeedEvent(event, at, refs, "https://github.example");
}

}  // namespace

TEST(GitHubMapping, CommitTakesTheFirstLineAndTheKeyOfTheWholeMessage) {
    json item = {
        {"sha", "abc"},
        {"html_url", "https://github.example/o/r/commit/abc"},
        {"repository", {{"full_name", "o/r"}}},
        {"commit",
         {{"message", "fix login\n\nSee QWTR-12"}, {"author", {{"date", "2025-03-04T11:00:00+01:00"}}}}}};
    auto e = githubCommitEvent(item, refs);
    EXPECT_EQ(e.externalId, "abc");
    EXPECT_EQ(e.type, "commit");
    EXPECT_EQ(e.title, "fix login");
    // The key stands in the third line of the message while the title keeps only the first, so
    // this fails if the search for keys runs on the shortened title.
    EXPECT_EQ(e.ref, "QWTR-12");
    EXPECT_EQ(e.project, "o/r");
    // The offset has to be applied, not dropped: 11:00 at +01:00 is stored as 10:00 UTC.
    EXPECT_EQ(mirelda::base::toDbTime(e.occurredAt), "2025-03-04 10:00:00");
    EXPECT_EQ(e.raw, item);

    json bad = item;
    // Only the date is broken, so the throw can have no other cause. An unreadable time must stop
    // the mapping rather than give the event a made-up one.
    bad["commit"]["author"]["date"] = "soon";
    EXPECT_THROW(githubCommitEvent(bad, refs), std::runtime_error);
    // Missing fields must surface as std::runtime_error too. The exceptions of nlohmann::json
    // derive from std::exception directly, so one of them escaping unconverted would fail here.
    EXPECT_THROW(githubCommitEvent(json::object(), refs), std::runtime_error);
}

TEST(GitHubMapping, FeedEventsByKind) {
    // An empty type means the event must yield nothing; the other expectations of such a row are
    // fillers that are not compared.
    struct Case {
        const char* name;
        json event;
        std::optional<std::string> type;
        std::string title;
        std::optional<std::string> url;
        std::optional<std::string> detail;
        std::optional<std::string> ref;
    };
    const std::string longBody(300, 'x');
    // Rows differ in what they leave out. An id may be a string or a number. The key may come from
    // the title, the comment body or the branch name, as QWTR-3 from QWTR-3-x. A missing html_url
    // is replaced by a link built from repository and number, and without a repository the link
    // stays empty. A missing title leaves "#5 " with its trailing space. A merge is recognised by
    // merged being true or by merged_at alone. A push drops refs/heads/ from a branch but keeps
    // the full name of a tag.
    const Case cases[] = {
        {"pull request closed without merge",
         {{"id", "1"},
          {"type", "PullRequestEvent"},
          {"repo", {{"name", "o/r"}}},
          {"payload",
           {{"action", "closed"},
            {"pull_request", {{"number", 7}, {"title", "Export"}, {"merged", false}, {"html_url", "u"}}}}}},
         "pr_closed",
         "#7 Export",
         "u",
         std::nullopt,
         std::nullopt},
        {"pull request closed with merge",
         {{"id", 2},
          {"type", "PullRequestEvent"},
          {"payload",
           {{"action", "closed"},
            {"pull_request",
             {{"number", 7}, {"title", "Export"}, {"merged", true}, {"head", {{"ref", "QWTR-3-x"}}}}}}}},
         "pr_merged",
         "#7 Export",
         std::nullopt,
         std::nullopt,
         "QWTR-3"},
        {"pull request edited yields nothing",
         {{"id", "3"}, {"type", "PullRequestEvent"}, {"payload", {{"action", "edited"}}}},
         std::nullopt,
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"ready for review",
         {{"id", "4"},
          {"type", "PullRequestEvent"},
          {"payload", {{"action", "ready_for_review"}, {"pull_request", {{"number", 1}, {"title", "T"}}}}}},
         "pr_ready_for_review",
         "#1 T",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"review falls back to the pull request link",
         {{"id", "5"},
          {"type", "PullRequestReviewEvent"},
          {"payload",
           {{"review", {{"state", "approved"}}},
            {"pull_request", {{"number", 2}, {"title", "T"}, {"html_url", "pr"}}}}}},
         "review",
         "#2 T",
         "pr",
         "approved",
         std::nullopt},
        {"review comment takes its key from the body",
         {{"id", "6"},
          {"type", "PullRequestReviewCommentEvent"},
          {"payload",
           {{"comment", {{"body", "see qwtr-44"}, {"html_url", "c"}}},
            {"pull_request", {{"number", 2}, {"title", "T"}}}}}},
         "comment",
         "#2 T",
         "c",
         "see qwtr-44",
         "QWTR-44"},
        {"long issue comment is cut to 120 characters",
         {{"id", "7"},
          {"type", "IssueCommentEvent"},
          {"payload", {{"comment", {{"body", longBody}}}, {"issue", {{"number", 9}, {"title", "Bug"}}}}}},
         "comment",
         "#9 Bug",
         std::nullopt,
         std::string(120, 'x') + "...",
         std::nullopt},
        {"issue reopened",
         {{"id", "8"},
          {"type", "IssuesEvent"},
          {"payload", {{"action", "reopened"}, {"issue", {{"number", 9}, {"title", "QWTR-1 Bug"}}}}}},
         "issue_reopened",
         "#9 QWTR-1 Bug",
         std::nullopt,
         std::nullopt,
         "QWTR-1"},
        {"issue labeled yields nothing",
         {{"id", "9"}, {"type", "IssuesEvent"}, {"payload", {{"action", "labeled"}}}},
         std::nullopt,
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"push to a feature branch",
         {{"id", "10"},
          {"type", "PushEvent"},
          {"repo", {{"name", "o/r"}}},
          {"payload", {{"ref", "refs/heads/feature/QWTR-7-export"}}}},
         "push",
         "Pushed to feature/QWTR-7-export",
         "https://github.example/o/r/tree/feature/QWTR-7-export",
         std::nullopt,
         "QWTR-7"},
        {"push of a tag",
         {{"id", "11"}, {"type", "PushEvent"}, {"payload", {{"ref", "refs/tags/release-2"}}}},
         "push",
         "Pushed to refs/tags/release-2",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"stub pull request links its page from the repository and the number",
         {{"id", "13"},
          {"type", "PullRequestEvent"},
          {"repo", {{"name", "o/r"}}},
          {"payload",
           {{"action", "opened"}, {"number", 5}, {"pull_request", {{"number", 5}, {"url", "api"}}}}}},
         "pr_opened",
         "#5 ",
         "https://github.example/o/r/pull/5",
         std::nullopt,
         std::nullopt},
        {"stub review without its own link links the pull request page",
         {{"id", "14"},
          {"type", "PullRequestReviewEvent"},
          {"repo", {{"name", "o/r"}}},
          {"payload", {{"review", {{"state", "commented"}}}, {"pull_request", {{"number", 6}}}}}},
         "review",
         "#6 ",
         "https://github.example/o/r/pull/6",
         "commented",
         std::nullopt},
        {"closed pull request known as merged by its merge time",
         {{"id", "15"},
          {"type", "PullRequestEvent"},
          {"payload",
           {{"action", "closed"},
            {"pull_request", {{"number", 7}, {"title", "T"}, {"merged_at", "2025-03-04T09:00:00Z"}}}}}},
         "pr_merged",
         "#7 T",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"unknown kind",
         {{"id", "12"}, {"type", "WatchEvent"}},
         std::nullopt,
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = feed(c.event);
        // Must be an ASSERT: if an event came back for a row without a type, going on would
        // dereference the empty c.type below.
        ASSERT_EQ(e.has_value(), c.type.has_value());
        if (!e) {
            continue;
        }
        EXPECT_EQ(e->type, *c.type);
        EXPECT_EQ(e->title, c.title);
        // Compares the optionals themselves, so an absent link must be nullopt; an empty string
        // would not match.
        EXPECT_EQ(e->url, c.url);
        EXPECT_EQ(e->detail, c.detail);
        EXPECT_EQ(e->ref, c.ref);
        EXPECT_EQ(e->source, "github");
        EXPECT_FALSE(e->endedAt);
    }
}

TEST(GitHubMapping, OnlyShownPullRequestsThatTheFeedCutShortAreRead) {
    const json full = {{"number", 8}, {"title", "Export"}, {"html_url", "u"}, {"merged", true}};
    // Lacks title, html_url and merged, the three fields that the merge at the end of this test
    // has to supply.
    const json stub = {{"number", 8}, {"url", "api"}, {"head", {{"ref", "x"}}}};
    json titledOnly = full;
    titledOnly.erase("merged");
    // Puts the pull request under the same payload key for every event type, so the issue row also
    // carries a stub and shows that the type decides, not the payload alone.
    auto event = [](const char* type, const char* action, const json& pr, const char* repo = "o/r") {
        return json{{"id", "1"},
                    {"type", type},
                    {"repo", {{"name", repo}}},
                    {"payload", {{"action", action}, {"pull_request", pr}}}};
    };
    struct Case {
        const char* name;
        json event;
        bool read;
    };
    // A read is expected only where it changes the result. A missing merged matters for a closed
    // pull request, where it separates pr_merged from pr_closed, but not for an opened or reviewed
    // one. An edited one gives no event, so even its stub is left alone. The name "r" has no owner
    // part and cannot address a repository.
    const Case cases[] = {
        {"opened, full record", event("PullRequestEvent", "opened", full), false},
        {"opened, stub", event("PullRequestEvent", "opened", stub), true},
        {"opened, without merged: nothing to know", event("PullRequestEvent", "opened", titledOnly), false},
        {"closed, without merged", event("PullRequestEvent", "closed", titledOnly), true},
        {"edited, not shown", event("PullRequestEvent", "edited", stub), false},
        {"review, full record without merged", event("PullRequestReviewEvent", "created", titledOnly), false},
        {"review, stub", event("PullRequestReviewEvent", "created", stub), true},
        {"review comment, stub", event("PullRequestReviewCommentEvent", "created", stub), true},
        {"issue", event("IssuesEvent", "opened", stub), false},
        {"stub of a repository without an owner", event("PullRequestEvent", "opened", stub, "r"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = githubPullRequestToRead(c.event);
        ASSERT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(read->repo, "o/r");
            // The number is handed over as text although the JSON holds the integer 8.
            EXPECT_EQ(read->number, "8");
        }
    }

    json stubbed = event("PullRequestEvent", "closed", stub);
    // Changes the event in place. The record read disagrees with the feed on the branch, "other"
    // against "x", to show which side wins.
    githubCompletePullRequest(stubbed, json{{"number", 8},
                                            {"title", "Export"},
                                            {"html_url", "u"},
                                            {"merged", true},
                                            {"head", {{"ref", "other"}}}});
    // Fields the feed already had are kept, here url and the branch "x", and only the missing ones
    // are added. Key order does not matter, since JSON objects compare by content.
    EXPECT_EQ(stubbed["payload"]["pull_request"], (json{{"number", 8},
                                                        {"url", "api"},
                                                        {"head", {{"ref", "x"}}},
                                                        {"title", "Export"},
                                                        {"html_url", "u"},
                                                        {"merged", true}}));
}

// The commit search never marks a fork (GitHub leaves forks out of commit searches, and names every
// copy of a commit as a repository of its own), so one commit found in twelve classroom copies and in
// the repository they came from is told apart by age: the lowest repository id is the oldest.
TEST(GitHubMapping, ACommitsHomeIsTheUsersOwnRepositoryElseTheOldestWhateverTheOrder) {
    auto item = [](const std::string& sha, const std::string& owner, std::int64_t id) {
        json repository = {{"full_name", owner + "/course"}, {"owner", {{"login", owner}}}};
        // An id of 0 stands for an item whose repository has no id field at all.
        if (id > 0) {
            repository["id"] = id;
        }
        return json{{"sha", sha},
                    {"html_url", "https://github.example/" + owner + "/course/commit/" + sha},
                    {"repository", repository}};
    };
    struct Case {
        const char* name;
        std::vector<json> items;
        const char* home;
    };
    // Eleven copies with ids from 700000000 to 700000010, whose names sort before the origin's.
    // The origin is added last with the lower id 41234567, so picking by name or by first place
    // would choose a copy.
    std::vector<json> classroom;
    for (int copy = 0; copy < 11; ++copy) {
        classroom.push_back(item("c1", "aaa-student-" + std::to_string(copy), 700000000 + copy));
    }
    classroom.push_back(item("c1", "zz-school", 41234567));
    // The rows give the order of precedence: the user's own repository, then the lowest id, then
    // items without an id, by name. Octo-User wins with the higher id 800000000, and matches the
    // "octo-user" passed below despite the different case.
    const Case cases[] = {
        {"the origin, older than every copy, though last by name", classroom, "zz-school/course"},
        {"the user's own copy before any older one",
         {item("c1", "zz-school", 41234567), item("c1", "Octo-User", 800000000)},
         "Octo-User/course"},
        {"an item without id after those with one",
         {item("c1", "aaa", 0), item("c1", "zz-school", 41234567)},
         "zz-school/course"},
        {"items without id by name", {item("c1", "bbb", 0), item("c1", "aaa", 0)}, "aaa/course"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each item comes first once, in the answer's order and in the reverse one.
        for (bool reversed : {false, true}) {
            // Works on a copy because the table is const and each direction has to start from the
            // original order.
            auto order = c.items;
            if (reversed) {
                std::reverse(order.begin(), order.end());
            }
            // One turn per item: the twelve classroom entries give twelve starting positions, and
            // twenty-four calls over both directions.
            for (std::size_t turn = 0; turn < order.size(); ++turn) {
                auto homes = githubCommitHomes(order, "octo-user");
                // The items of a row share one sha, so they must collapse into one. The ASSERT
                // also guards the access to homes[0].
                ASSERT_EQ(homes.size(), 1u);
                EXPECT_EQ(homes[0]["repository"]["full_name"].get<std::string>(), c.home);
                // Moves the front item to the back, so the next turn starts with its neighbour
                // while the cyclic order stays the same.
                std::rotate(order.begin(), order.begin() + 1, order.end());
            }
        }
    }
}

/*
 * Feeds hand-built GitLab JSON records straight into the mapping functions and compares what comes
 * back, with no server in between. The larger tests are tables: a local Case pairs a record with
 * an Expected, SCOPED_TRACE names the failing row and expectMapped compares the two. The shared
 * constants are not changed by a test, so the order of the tests does not matter. The last three
 * tests cover a review from its parts: which merge request an event points to, what verdict a note
 * states, and the event built from them.
 */
#include <gtest/gtest.h>

#include "base/time.h"
#include "sources/gitlab_mapping.h"

using namespace mirelda::sources;
using nlohmann::json;

namespace {

// The prefix is found in either case and reported in capitals: the branch feature/qwtr-9-export
// below gives the ref QWTR-9.
const TicketRefs refs("QWTR");
const auto at = mirelda::base::fromDbTime("2025-03-04 10:00:00");
const json project = {{"web_url", "https://gitlab.example/team/app"}, {"path_with_namespace", "team/app"}};

// An empty type means that the record must give no event, which is why a table row can end in a
// bare {}. The other optionals tell an absent field from an empty one, such as a detail of "".
struct Expected {
    std::optional<std::string> type;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> detail;
    std::optional<std::string> ref;
};

void expectMapped(const std::optional<mirelda::store::CollectedEvent>& e, const Expected& x) {
    // ASSERT leaves this helper, not the calling test, so a table goes on with its next row. Past
    // this line both sides agree on whether there is an event, so x.type is set wherever e is.
    ASSERT_EQ(e.has_value(), x.type.has_value());
    if (!e) {
        return;
    }
    EXPECT_EQ(e->type, *x.type);
    EXPECT_EQ(e->title, x.title);
    EXPECT_EQ(e->url, x.url);
    EXPECT_EQ(e->detail, x.detail);
    EXPECT_EQ(e->ref, x.ref);
}

// There is no target_type, so push_data alone has to mark the event as a push. The action still
// matters: "removed" turns the title into "Deleted old-work".
json push(json data, const char* action = "pushed to") {
    return {{"id", 100}, {"action_name", action}, {"push_data", std::move(data)}};
}

}  // namespace

TEST(GitLabMapping, ActionNamesBecomeSnakeCase) {
    struct Case {
        const char* given;
        const char* expected;
    };
    // Blanks become underscores, and so does the border before a capital inside a word:
    // "pushedNew" splits into pushed_new, while the capital that opens "Closed" is just lowered.
    const Case cases[] = {
        {"opened", "opened"},
        {"accepted", "accepted"},
        {"commented on", "commented_on"},
        {"pushed new", "pushed_new"},
        {"pushedNew", "pushed_new"},
        {"Closed", "closed"},
        {"approved", "approved"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(gitlabAction(c.given), c.expected);
    }
}

TEST(GitLabMapping, EveryMappedEventCarriesTheProjectTheIdAndTheRawRecord) {
    json event = {{"id", 4711},
                  {"action_name", "opened"},
                  {"target_type", "Issue"},
                  {"target_iid", 3},
                  {"target_title", "Crash"}};
    auto e = gitlabEvent(event, at, project, refs);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->source, "gitlab");
    EXPECT_EQ(e->externalId, "4711");
    EXPECT_EQ(e->occurredAt, at);
    EXPECT_FALSE(e->endedAt);
    EXPECT_EQ(e->project, "team/app");
    EXPECT_EQ(e->raw, event);

    // An empty project record does not suppress the event. It merely lacks the project and the
    // link, since the link is built from the record's web_url.
    auto unknownProject = gitlabEvent(event, at, json::object(), refs);
    ASSERT_TRUE(unknownProject);
    EXPECT_FALSE(unknownProject->project);
    EXPECT_FALSE(unknownProject->url);
}

TEST(GitLabMapping, Pushes) {
    struct Case {
        const char* name;
        json event;
        Expected expected;
    };
    // The title is the commit title if that is non-empty text, else "Pushed to" and the branch.
    // The detail joins count and branch, but is the bare branch when the count is 0 and absent
    // without a branch. In the link # becomes %23, since a bare # would start the fragment and cut
    // the branch name short; the slashes of a branch stay. Without a branch the link falls back to
    // the project page.
    const Case cases[] = {
        {"push with a commit title takes it",
         push({{"ref", "main"}, {"commit_count", 1}, {"commit_title", "QWTR-4 fix login"}}),
         {"push", "QWTR-4 fix login", "https://gitlab.example/team/app/-/commits/main", "1 commit(s) on main",
          "QWTR-4"}},
        {"push without a commit title names the branch",
         push({{"ref", "feature/qwtr-9-export"}, {"commit_count", 2}, {"commit_title", nullptr}}),
         {"push", "Pushed to feature/qwtr-9-export",
          "https://gitlab.example/team/app/-/commits/feature/qwtr-9-export",
          "2 commit(s) on feature/qwtr-9-export", "QWTR-9"}},
        {"empty commit title counts as none",
         push({{"ref", "main"}, {"commit_count", 1}, {"commit_title", ""}}),
         {"push", "Pushed to main", "https://gitlab.example/team/app/-/commits/main", "1 commit(s) on main",
          std::nullopt}},
        {"three commits to main",
         push({{"ref", "main"}, {"commit_count", 3}, {"commit_title", "Merge"}}),
         {"push", "Merge", "https://gitlab.example/team/app/-/commits/main", "3 commit(s) on main",
          std::nullopt}},
        {"push without commits has the branch alone as detail",
         push({{"ref", "main"}, {"commit_count", 0}}),
         {"push", "Pushed to main", "https://gitlab.example/team/app/-/commits/main", "main", std::nullopt}},
        {"deleted branch",
         push({{"ref", "old-work"}, {"commit_count", 0}}, "deleted"),
         {"push", "Pushed to old-work", "https://gitlab.example/team/app/-/commits/old-work", "old-work",
          std::nullopt}},
        {"removed branch",
         push({{"ref", "old-work"}, {"commit_count", 0}}, "removed"),
         {"push", "Deleted old-work", "https://gitlab.example/team/app/-/commits/old-work", "old-work",
          std::nullopt}},
        {"branch with a hash sign is escaped in the link",
         push({{"ref", "fix#2"}, {"commit_count", 1}}),
         {"push", "Pushed to fix#2", "https://gitlab.example/team/app/-/commits/fix%232",
          "1 commit(s) on fix#2", std::nullopt}},
        {"push without a branch links the project",
         push({{"commit_count", 1}, {"ref", nullptr}}),
         {"push", "Pushed to", "https://gitlab.example/team/app", std::nullopt, std::nullopt}},
        {"empty push data is no push", push(json::object()), {}},
        {"push data of another type is no push", push(json::array({1, 2})), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectMapped(gitlabEvent(c.event, at, project, refs), c.expected);
    }
}

TEST(GitLabMapping, MergeRequestsAndIssues) {
    struct Case {
        const char* name;
        json event;
        Expected expected;
    };
    auto target = [](const char* type, const char* action) {
        return json{{"id", 7},
                    {"action_name", action},
                    {"target_type", type},
                    {"target_iid", 12},
                    {"target_title", "QWTR-5 Export"}};
    };
    // A number is not converted to text: 42 reads as an empty title. That leaves "#12 " with its
    // trailing blank, and no ref, as there is no title text to search.
    json numericTitle = target("Issue", "closed");
    numericTitle["target_title"] = 42;
    // The event survives a null iid with a blank number, and the link is left out rather than
    // pointing to a page without a number.
    json nullIid = target("MergeRequest", "opened");
    nullIid["target_iid"] = nullptr;
    // The type is mr_ or issue_ plus the action in snake case, so "marked as draft" gives
    // mr_marked_as_draft; accepted is renamed to mr_merged. An approval yields nothing here
    // because the source reports it as a review from the merge request's system note, and mapping
    // it too would show one approval twice.
    const Case cases[] = {
        {"opened merge request",
         target("MergeRequest", "opened"),
         {"mr_opened", "!12 QWTR-5 Export", "https://gitlab.example/team/app/-/merge_requests/12",
          std::nullopt, "QWTR-5"}},
        {"accepted merge request is merged",
         target("MergeRequest", "accepted"),
         {"mr_merged", "!12 QWTR-5 Export", "https://gitlab.example/team/app/-/merge_requests/12",
          std::nullopt, "QWTR-5"}},
        {"closed merge request",
         target("MergeRequest", "closed"),
         {"mr_closed", "!12 QWTR-5 Export", "https://gitlab.example/team/app/-/merge_requests/12",
          std::nullopt, "QWTR-5"}},
        {"approval yields nothing", target("MergeRequest", "approved"), {}},
        {"merge request action of several words",
         target("MergeRequest", "marked as draft"),
         {"mr_marked_as_draft", "!12 QWTR-5 Export", "https://gitlab.example/team/app/-/merge_requests/12",
          std::nullopt, "QWTR-5"}},
        {"reopened issue",
         target("Issue", "reopened"),
         {"issue_reopened", "#12 QWTR-5 Export", "https://gitlab.example/team/app/-/issues/12", std::nullopt,
          "QWTR-5"}},
        {"numeric title reads as empty",
         numericTitle,
         {"issue_closed", "#12 ", "https://gitlab.example/team/app/-/issues/12", std::nullopt, std::nullopt}},
        {"null iid gives no link",
         nullIid,
         {"mr_opened", "! QWTR-5 Export", std::nullopt, std::nullopt, "QWTR-5"}},
        {"merge request event without an action yields nothing",
         {{"id", 7}, {"target_type", "MergeRequest"}, {"target_iid", 12}},
         {}},
        {"milestone yields nothing", target("Milestone", "opened"), {}},
        {"joined project yields nothing",
         {{"id", 8}, {"action_name", "joined"}, {"target_type", nullptr}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectMapped(gitlabEvent(c.event, at, project, refs), c.expected);
    }
}

TEST(GitLabMapping, Comments) {
    struct Case {
        const char* name;
        json event;
        Expected expected;
    };
    // The target_iid of 77 matches no expected number, so a title or link built from it instead of
    // from noteable_iid fails the row.
    auto comment = [](const char* targetType, json note) {
        return json{{"id", 9},          {"action_name", "commented on"}, {"target_type", targetType},
                    {"target_iid", 77}, {"target_title", "Login page"},  {"note", std::move(note)}};
    };
    // Puts the cut inside the run of blanks: the first 120 characters are 118 x and two blanks.
    // The blanks go, then "..." is added, so the result has 121 characters; the limit applies to
    // the text before the dots.
    const std::string longBody = std::string(118, 'x') + "   and more text";
    // Without the iid of what was commented on, the title stands alone and there is no link, since
    // the note's own id or target_iid would lead to an unrelated page. A missing or non-record
    // note still gives a comment, with a detail of "" rather than none. The last row has no action
    // at all: target_type is enough.
    const Case cases[] = {
        {"comment on an issue",
         comment("Note",
                 {{"id", 501}, {"noteable_type", "Issue"}, {"noteable_iid", 3}, {"body", "See QWTR-8"}}),
         {"comment", "#3 Login page", "https://gitlab.example/team/app/-/issues/3#note_501", "See QWTR-8",
          "QWTR-8"}},
        {"comment on a merge request",
         comment("DiffNote",
                 {{"id", 502}, {"noteable_type", "MergeRequest"}, {"noteable_iid", 4}, {"body", "nit"}}),
         {"comment", "!4 Login page", "https://gitlab.example/team/app/-/merge_requests/4#note_502", "nit",
          std::nullopt}},
        {"a note without the iid of what it was written on (older GitLab) leaves the number out",
         comment("DiscussionNote", {{"id", 503}, {"noteable_type", "MergeRequest"}, {"body", "ok"}}),
         {"comment", "Login page", std::nullopt, "ok", std::nullopt}},
        {"long body is cut to 120 characters without trailing blanks",
         comment("Note", {{"id", 504}, {"noteable_type", "Issue"}, {"noteable_iid", 3}, {"body", longBody}}),
         {"comment", "#3 Login page", "https://gitlab.example/team/app/-/issues/3#note_504",
          std::string(118, 'x') + "...", std::nullopt}},
        {"comment without a note record",
         json{{"id", 10}, {"action_name", "commented on"}, {"target_type", "Note"}, {"target_title", "Bug"}},
         {"comment", "Bug", std::nullopt, "", std::nullopt}},
        {"note with a null iid leaves the number out rather than take the note's own id",
         comment("Note",
                 {{"id", 505}, {"noteable_type", "Commit"}, {"noteable_iid", nullptr}, {"body", "b"}}),
         {"comment", "Login page", std::nullopt, "b", std::nullopt}},
        {"note of another type than a record",
         json{
             {"id", 11}, {"target_type", "Note"}, {"target_iid", 2}, {"target_title", "T"}, {"note", "text"}},
         {"comment", "T", std::nullopt, "", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectMapped(gitlabEvent(c.event, at, project, refs), c.expected);
    }

    json noNumber = {{"id", 12}, {"target_type", "Note"}, {"target_title", "T"}, {"note", {{"id", 9}}}};
    expectMapped(gitlabEvent(noNumber, at, project, refs), {"comment", "T", std::nullopt, "", std::nullopt});
}

TEST(GitLabMapping, ShownEventWithoutIdFailsWithAClearMessage) {
    json event = {{"id", nullptr}, {"action_name", "opened"}, {"target_type", "Issue"}, {"target_iid", 1}};
    try {
        // The id becomes externalId, the identity of the event, so a null one is refused instead
        // of being turned into some text.
        gitlabEvent(event, at, project, refs);
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GitLab returned an event without its id.");
    }
    // An event that is not shown needs no id.
    EXPECT_FALSE(gitlabEvent(json{{"action_name", "joined"}}, at, project, refs));
    EXPECT_FALSE(gitlabEvent(json::array(), at, project, refs));
}

TEST(GitLabMapping, MergeRequestThatMayCarryAReview) {
    struct Case {
        const char* name;
        json event;
        std::optional<std::string> iid;
    };
    // The number comes from a different field in each case: a note gives noteable_iid, so the
    // first row answers 4 and not its target_iid of 1, while an approval gives target_iid. A
    // missing or null number gives nothing, as there is no merge request to ask about.
    const Case cases[] = {
        {"note on a merge request",
         {{"target_type", "DiffNote"},
          {"target_iid", 1},
          {"note", {{"noteable_type", "MergeRequest"}, {"noteable_iid", 4}}}},
         "4"},
        {"note on an issue",
         {{"target_type", "Note"}, {"note", {{"noteable_type", "Issue"}, {"noteable_iid", 4}}}},
         std::nullopt},
        {"approval",
         {{"target_type", "MergeRequest"}, {"action_name", "approved"}, {"target_iid", 12}},
         "12"},
        {"opened merge request",
         {{"target_type", "MergeRequest"}, {"action_name", "opened"}, {"target_iid", 12}},
         std::nullopt},
        {"approval without an iid",
         {{"target_type", "MergeRequest"}, {"action_name", "approved"}},
         std::nullopt},
        {"note on a merge request with a null iid",
         {{"note", {{"noteable_type", "MergeRequest"}, {"noteable_iid", nullptr}}}},
         std::nullopt},
        {"push", {{"push_data", {{"ref", "main"}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gitlabReviewedMergeRequest(c.event), c.iid);
    }
}

TEST(GitLabMapping, ReviewVerdicts) {
    struct Case {
        const char* body;
        std::optional<ReviewVerdict> verdict;
    };
    // The phrase has to stand at the very start, in capitals or not. That keeps out "unapproved
    // this merge request", which contains the full approving phrase two letters in, and also a
    // body with a leading blank. Further words may follow "requested changes".
    const Case cases[] = {
        {"approved this merge request", ReviewVerdict::approved},
        {"Approved This Merge Request", ReviewVerdict::approved},
        {"requested changes", ReviewVerdict::changesRequested},
        {"REQUESTED CHANGES to this merge request", ReviewVerdict::changesRequested},
        {"unapproved this merge request", std::nullopt},
        {"approved", std::nullopt},
        {"added 2 commits", std::nullopt},
        {" approved this merge request", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(gitlabReviewVerdict(c.body), c.verdict);
    }
}

TEST(GitLabMapping, ReviewEventFromASystemNote) {
    json note = {{"id", 9001}, {"system", true}, {"body", "approved this merge request"}};
    auto e = gitlabReviewEvent(note, at, ReviewVerdict::approved, "12", "QWTR-5 Export", project, refs);
    EXPECT_EQ(e.source, "gitlab");
    EXPECT_EQ(e.type, "review");
    // The prefix keeps note ids apart from event ids, which are plain numbers: note 9001 and event
    // 9001 would otherwise share one identity within "gitlab".
    EXPECT_EQ(e.externalId, "note-9001");
    EXPECT_EQ(e.title, "!12 QWTR-5 Export");
    EXPECT_EQ(e.url, "https://gitlab.example/team/app/-/merge_requests/12#note_9001");
    EXPECT_EQ(e.detail, "approved");
    EXPECT_EQ(e.ref, "QWTR-5");
    EXPECT_EQ(e.project, "team/app");
    EXPECT_EQ(e.occurredAt, at);
    EXPECT_EQ(e.raw, note);

    // The same approving note is passed with the other verdict, which shows that the detail
    // follows the argument and not the note's body.
    auto changes =
        gitlabReviewEvent(note, at, ReviewVerdict::changesRequested, "12", "", json::object(), refs);
    EXPECT_EQ(changes.detail, "changes_requested");
    EXPECT_EQ(changes.title, "!12 ");
    EXPECT_FALSE(changes.url);
    EXPECT_FALSE(changes.project);
    EXPECT_FALSE(changes.ref);

    EXPECT_THROW(
        gitlabReviewEvent(json{{"id", nullptr}}, at, ReviewVerdict::approved, "12", "", project, refs),
        std::runtime_error);
}

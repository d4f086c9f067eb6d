/*
 * Checks how stored events become the rows of the day's timeline: reading branch and commit count
 * from a push, merging pushes into rows, shading the rows, and filling their cells. Small builders
 * make events with the raw data of a GitLab or a GitHub push, and buildRows turns lists of them
 * into the rows that the shading and most cell tests start from. Events are stored in UTC while
 * the cells show Paris time, one hour later on the dates used here. Many tests are tables of named
 * cases, with the name traced so that a failure tells which case broke.
 */
#include <gtest/gtest.h>

#include "base/time.h"
#include "views/timeline.h"

using namespace mirelda;
using namespace mirelda::views;
using nlohmann::json;
using store::Event;

namespace {

base::Zone paris() {
    return base::zoneNamed("Europe/Paris");
}

// Shared by the tests below, so an id depends on what ran before; compare with the event's own id,
// not with a fixed number.
std::int64_t nextId = 1;

Event event(std::string type, const char* utc, std::string title = "something") {
    Event e;
    e.id = nextId++;
    e.source = "gitlab";
    e.externalId = "x" + std::to_string(e.id);
    e.type = std::move(type);
    e.occurredAt = base::fromDbTime(utc);
    e.title = std::move(title);
    e.project = "grp/app";
    return e;
}

// nlohmann json turns a braced list into an object when each element is a pair starting with a
// string, which gives push_data with the fields ref and commit_count inside.
Event gitlabPush(const char* utc, std::string branch, json commits = 1) {
    Event e = event("push", utc, "pushed to " + branch);
    e.raw = {{"push_data", {{"ref", branch}, {"commit_count", commits}}}};
    return e;
}

// The GitHub layout: ref is the full name, such as refs/heads/main, and the commit count is in
// size.
Event githubPush(const char* utc, std::string ref, json size = 1) {
    Event e = event("push", utc, "pushed");
    e.source = "github";
    e.project = "me/tool";
    e.raw = {{"payload", {{"ref", ref}, {"size", size}}}};
    return e;
}

Event withRef(Event e, std::string ref) {
    e.ref = std::move(ref);
    return e;
}

// Reduces the rows to the number of events in each, in order, which is enough to tell where pushes
// were merged.
std::vector<std::size_t> rowSizes(const std::vector<TimelineRow>& rows) {
    std::vector<std::size_t> sizes;
    for (const auto& row : rows) {
        sizes.push_back(row.events.size());
    }
    return sizes;
}

}  // namespace

TEST(PushBranch, ReadsGitLabAsIsAndGitHubWithoutTheHeadsPrefix) {
    struct Case {
        const char* name;
        std::string type;
        json raw;
        std::optional<std::string> expected;
    };
    // push_data comes before payload, and a null ref there falls back to payload. Only the
    // refs/heads/ prefix is cut, so a tag keeps its full name. A name left empty after the cut, or
    // a value that is not text, means no branch.
    const Case cases[] = {
        {"GitLab push_data.ref as stored", "push", {{"push_data", {{"ref", "main"}}}}, "main"},
        {"GitHub payload.ref without refs/heads/",
         "push",
         {{"payload", {{"ref", "refs/heads/feat/x"}}}},
         "feat/x"},
        {"GitHub ref without the prefix unchanged",
         "push",
         {{"payload", {{"ref", "refs/tags/v1"}}}},
         "refs/tags/v1"},
        {"push_data wins over payload",
         "push",
         {{"push_data", {{"ref", "gl"}}}, {"payload", {{"ref", "refs/heads/gh"}}}},
         "gl"},
        {"a null push_data.ref falls back to payload",
         "push",
         {{"push_data", {{"ref", nullptr}}}, {"payload", {{"ref", "refs/heads/gh"}}}},
         "gh"},
        {"an empty name is no branch", "push", {{"payload", {{"ref", "refs/heads/"}}}}, std::nullopt},
        {"a number is no branch", "push", {{"push_data", {{"ref", 12}}}}, std::nullopt},
        {"push_data that is not an object", "push", {{"push_data", "main"}}, std::nullopt},
        {"no record at all", "push", json::object(), std::nullopt},
        {"other types have no branch", "commit", {{"push_data", {{"ref", "main"}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Event e = event(c.type, "2025-03-03 09:00:00");
        e.raw = c.raw;
        EXPECT_EQ(pushBranch(e), c.expected);
    }
}

TEST(PushCommitCount, TakesTheServicesCountAndTreatsAnythingElseAsZero) {
    struct Case {
        const char* name;
        json raw;
        std::int64_t expected;
    };
    // Values are converted where they can be: 2.9 becomes 2 and " 5 " becomes 5. What cannot serve
    // as a count, such as a word, a list or 1e300, which no int64 can hold, gives 0 instead of an
    // error.
    const Case cases[] = {
        {"GitLab commit_count", {{"push_data", {{"commit_count", 4}}}}, 4},
        {"GitHub size", {{"payload", {{"size", 3}}}}, 3},
        {"commit_count wins", {{"push_data", {{"commit_count", 2}}}, {"payload", {{"size", 9}}}}, 2},
        {"a fraction is truncated", {{"payload", {{"size", 2.9}}}}, 2},
        {"a numeric text counts", {{"payload", {{"size", " 5 "}}}}, 5},
        {"a word counts as 0", {{"payload", {{"size", "many"}}}}, 0},
        {"a list counts as 0", {{"payload", {{"size", json::array({1, 2})}}}}, 0},
        {"an absurd number counts as 0", {{"payload", {{"size", 1e300}}}}, 0},
        {"nothing given", json::object(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Event e = event("push", "2025-03-03 09:00:00");
        e.raw = c.raw;
        EXPECT_EQ(pushCommitCount(e), c.expected);
    }
}

TEST(BuildRows, MergesOnlyConsecutivePushesOfOneSourceProjectAndBranch) {
    // Has no raw push data and so no branch; two of these must not be taken for pushes to the same
    // branch.
    Event branchless = event("push", "2025-03-03 09:30:00");
    Event otherProject = gitlabPush("2025-03-03 09:40:00", "main");
    otherProject.project = "grp/other";
    Event githubSameBranch = githubPush("2025-03-03 09:50:00", "refs/heads/main");
    // With the same project and, once the prefix is cut, the same branch as the GitLab push, the
    // source is the only difference that can keep them apart.
    githubSameBranch.project = "grp/app";

    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::size_t> sizes;
    };
    // sizes has one number per row: {2, 1, 1} stands for the first two pushes merged, the comment,
    // and the last push, which stays alone because the comment breaks the run.
    const std::vector<Case> cases = {
        {"three pushes with a comment between the second and the third",
         {gitlabPush("2025-03-03 09:00:00", "main"), gitlabPush("2025-03-03 09:10:00", "main"),
          event("comment", "2025-03-03 09:15:00"), gitlabPush("2025-03-03 09:20:00", "main")},
         {2, 1, 1}},
        {"pushes to the same branch of two projects",
         {gitlabPush("2025-03-03 09:00:00", "main"), otherProject},
         {1, 1}},
        {"pushes to two branches",
         {gitlabPush("2025-03-03 09:00:00", "main"), gitlabPush("2025-03-03 09:01:00", "dev")},
         {1, 1}},
        {"a push without a branch stays alone", {branchless, branchless}, {1, 1}},
        {"pushes of two sources", {gitlabPush("2025-03-03 09:00:00", "main"), githubSameBranch}, {1, 1}},
        {"four pushes in a row",
         {gitlabPush("2025-03-03 09:00:00", "main"), gitlabPush("2025-03-03 09:01:00", "main"),
          gitlabPush("2025-03-03 09:02:00", "main"), gitlabPush("2025-03-03 09:03:00", "main")},
         {4}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowSizes(buildRows(c.events)), c.sizes);
    }
}

TEST(ShadeRows, RotatesSixTonesJoinsOneTicketAndTintsMeetings) {
    // None of these events is a push, so buildRows keeps one row for each and the twelve rows line
    // up with the table below.
    std::vector<Event> events = {
        withRef(event("commit", "2025-03-03 08:00:00"), "QWTR-1"),
        withRef(event("comment", "2025-03-03 08:10:00"), "QWTR-1"),
        withRef(event("meeting", "2025-03-03 08:20:00"), "QWTR-1"),
        withRef(event("meeting", "2025-03-03 08:30:00"), "QWTR-1"),
        withRef(event("commit", "2025-03-03 08:40:00"), "QWTR-1"),
        event("commit", "2025-03-03 08:50:00"),
        event("commit", "2025-03-03 09:00:00"),
        event("commit", "2025-03-03 09:10:00"),
        event("commit", "2025-03-03 09:20:00"),
        event("commit", "2025-03-03 09:30:00"),
        event("meeting", "2025-03-03 09:40:00"),
        event("commit", "2025-03-03 09:50:00"),
    };
    auto shades = shadeRows(buildRows(events));
    struct Expected {
        int tone;
        bool teams;
        bool joined;
    };
    // A work row that is not joined to the row above takes the next tone. Meetings use up no tone:
    // the commit after the last meeting gets 2 because the one before it had 1. The commits
    // without a ticket follow each other but are not joined.
    const Expected expected[] = {
        {1, false, false},  // the ticket's first row
        {1, false, true},   // same ticket: joined
        {0, true, false},   // a meeting of that ticket starts the meeting tint
        {0, true, true},    // a second meeting of the ticket joins it
        {2, false, false},  // back to work on the ticket: not joined to the meeting
        {3, false, false}, {4, false, false}, {5, false, false},
        {6, false, false}, {1, false, false},  // the seventh tone wraps around
        {0, true, false},                      // a meeting without ticket
        {2, false, false},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the size of shades.
    ASSERT_EQ(shades.size(), std::size(expected));
    for (std::size_t i = 0; i < shades.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(shades[i].teams, expected[i].teams);
        // The tone of a meeting row is left open; the 0 in the table is only a filler.
        if (!expected[i].teams) {
            EXPECT_EQ(shades[i].tone, expected[i].tone);
        }
        EXPECT_EQ(shades[i].joined, expected[i].joined);
    }
}

TEST(TimelineCells, DescribeSingleEventsAndMergedPushes) {
    // Ends at 10:30 in Paris, hence the time after the arrow; with no project, the secondary text
    // stops at the detail.
    Event meeting = event("meeting", "2025-03-03 09:00:00", "Weekly sync");
    meeting.source = "teams";
    meeting.endedAt = base::fromDbTime("2025-03-03 09:30:00");
    meeting.detail = "Room 4";
    meeting.project.reset();
    meeting.url = "https://teams.example/meet/1";

    Event note = event("note", "2025-03-03 11:00:00", "Thinking");
    note.project.reset();
    // Not a web address, so the cell must have no link although url is set.
    note.url = "javascript:alert(1)";

    Event call = event("meeting", "2025-03-03 14:00:00", "Call with ops");
    // The source decides the word: a meeting from teams reads "meeting", a manual one reads
    // "call".
    call.source = "manual";

    struct Case {
        const char* name;
        std::vector<Event> events;
        const char* action;
        const char* secondary;
        const char* tooltip;
        bool linked;
    };
    // The tooltip of a single event is its title, followed by a dash and the secondary text if
    // there is any. Merged pushes add up their commits, 2 + 3 = 5, show the first and last time,
    // and list one push per line in the tooltip; a sum of 0 leaves the commit count out.
    const std::vector<Case> cases = {
        {"a meeting with end, detail and no project",
         {meeting},
         "meeting",
         "→ 10:30 · Room 4",
         "Weekly sync — → 10:30 · Room 4",
         true},
        {"no secondary text: the title alone", {note}, "note", "", "Thinking", false},
        {"a manual meeting is a call", {call}, "call", "grp/app", "Call with ops — grp/app", false},
        {"merged pushes",
         {gitlabPush("2025-03-03 09:00:00", "main", 2), gitlabPush("2025-03-03 09:45:00", "main", 3)},
         "push ×2",
         "2 pushes · 5 commits · on main · 10:00 → 10:45 · grp/app",
         "10:00 pushed to main\n10:45 pushed to main",
         false},
        {"merged pushes without commits leave the count out",
         {gitlabPush("2025-03-03 09:00:00", "main", 0), gitlabPush("2025-03-03 09:45:00", "main", 0)},
         "push ×2",
         "2 pushes · on main · 10:00 → 10:45 · grp/app",
         "10:00 pushed to main\n10:45 pushed to main",
         false},
        {"underscores read as blanks",
         {event("pr_opened", "2025-03-03 09:00:00", "#4 Fix")},
         "pr opened",
         "grp/app",
         "#4 Fix — grp/app",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = buildRows(c.events);
        // Only rows[0] is checked, so each case has to end up as exactly one row.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(actionText(rows[0]), c.action);
        auto cell = describeRow(rows[0], paris());
        EXPECT_EQ(cell.secondary, c.secondary);
        EXPECT_EQ(cell.tooltip, c.tooltip);
        EXPECT_EQ(cell.link.has_value(), c.linked);
    }
}

TEST(TimelineCells, TicketLinksOnlyWithAJiraSiteAndShowsKnownTitles) {
    auto rows = buildRows({withRef(event("commit", "2025-03-03 09:00:00"), "QWTR-12")});
    store::TicketTitleMap titles = {{"QWTR-12", "Fix the login"}, {"QWTR-13", std::nullopt}};

    auto linked = ticketCell(rows[0], titles, std::string("https://acme.atlassian.net"));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->link, "https://acme.atlassian.net/browse/QWTR-12");
    EXPECT_EQ(linked->title, "Fix the login");
    EXPECT_EQ(linked->tooltip, "QWTR-12 — Fix the login");

    // Without a site or a known title the cell still exists, and its tooltip is the bare key.
    auto plain = ticketCell(rows[0], {}, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->link, std::nullopt);
    EXPECT_EQ(plain->title, std::nullopt);
    EXPECT_EQ(plain->tooltip, "QWTR-12");

    // The key is percent-encoded into a single path segment: the blank becomes %20 and each slash
    // %2F, so the dots between them cannot act as a parent folder.
    auto odd = buildRows({withRef(event("commit", "2025-03-03 09:00:00"), "A B/../x")});
    EXPECT_EQ(ticketCell(odd[0], {}, std::string("https://j"))->link, "https://j/browse/A%20B%2F..%2Fx");

    // A site without a scheme gives no link, even though the title is known.
    EXPECT_EQ(ticketCell(rows[0], titles, std::string("acme.atlassian.net"))->link, std::nullopt);

    auto none = buildRows({event("commit", "2025-03-03 09:00:00")});
    EXPECT_EQ(ticketCell(none[0], titles, std::nullopt), std::nullopt);
}

TEST(TimelineCells, ManualEntriesCarryWhatTheEditDialogNeeds) {
    Event call = event("meeting", "2025-03-03 13:00:00", "Call with ops");
    call.source = "manual";
    call.detail = "about the release";
    call.endedAt = base::fromDbTime("2025-03-03 13:45:00");
    // 23:30 in Paris, so the local date is still 3 March; with no end time, the dialog gets an
    // empty text for it.
    Event note = event("note", "2025-03-03 22:30:00", "Late note");
    note.source = "manual";

    auto callRef = manualEntryOf(buildRows({call})[0], paris());
    ASSERT_TRUE(callRef);
    EXPECT_EQ(callRef->id, call.id);
    EXPECT_EQ(callRef->kind, "call");
    // The text comes from detail, not from the title.
    EXPECT_EQ(callRef->text, "about the release");
    EXPECT_EQ(callRef->date, "2025-03-03");
    EXPECT_EQ(callRef->start, "14:00");
    EXPECT_EQ(callRef->end, "14:45");

    auto noteRef = manualEntryOf(buildRows({note})[0], paris());
    ASSERT_TRUE(noteRef);
    EXPECT_EQ(noteRef->kind, "note");
    EXPECT_EQ(noteRef->date, "2025-03-03");
    EXPECT_EQ(noteRef->start, "23:30");
    EXPECT_EQ(noteRef->end, "");

    // The source here is gitlab, so there is no manual entry to edit.
    EXPECT_EQ(manualEntryOf(buildRows({event("commit", "2025-03-03 09:00:00")})[0], paris()), std::nullopt);
}

TEST(TimelineCells, RowIsTickedOnlyWhenEveryEventIsHighlighted) {
    Event a = gitlabPush("2025-03-03 09:00:00", "main");
    Event b = gitlabPush("2025-03-03 09:10:00", "main");
    a.highlighted = true;
    auto rows = buildRows({a, b});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(isRowHighlighted(rows[0]));
    EXPECT_EQ(rowEventIds(rows[0]), (std::vector<std::int64_t>{a.id, b.id}));
    b.highlighted = true;
    // The braced list copies a and b, so the change to b shows only once the rows are built again.
    EXPECT_TRUE(isRowHighlighted(buildRows({a, b})[0]));
}

TEST(TicketLink, AKeyOfAFurtherJiraAccountLinksToItsOwnSite) {
    const JiraSites sites = {{"acme", "https://acme.example"}};
    struct Case {
        std::string key;
        std::optional<std::string> link;
    };
    // The part after @ names the account whose site is used and is left out of the address; a key
    // without it goes to the first site.
    const Case cases[] = {
        {"QWTR-12", "https://first.example/browse/QWTR-12"},
        {"QWTR-12@acme", "https://acme.example/browse/QWTR-12"},
        // An account removed since: no link rather than the first site's ticket of that key.
        {"QWTR-12@gone", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ticketLink("https://first.example", c.key, sites), c.link);
    }
}

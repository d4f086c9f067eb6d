/*
 * Checks the open work of a stand-up: the to-do lines and blockers that buildOpenWorkPlan derives
 * from events, work items and a given moment, and the French text summaryText makes of them. Small
 * builders supply tickets, merge requests, reviews and events with unremarkable defaults, so a
 * test states only what it is about. Many tests compare the whole text, which pins wording, order
 * and blank lines together; others read the plan itself. The moment is passed in, not read from
 * the clock, so ages are the same on each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/time.h"
#include "standup/standup.h"
#include "standup/standup_open_work.h"

using namespace mirelda;
using nlohmann::json;
using standup::buildOpenWorkPlan;
using standup::OpenWorkPlan;
using standup::summaryText;
using store::Event;
using store::WorkItem;

namespace {

base::Instant utc(const char* text) {
    return base::fromDbTime(text);
}

// A Tuesday, so a wait that began the Friday before has a weekend inside it, which must not count.
const base::Instant tuesdayMorning = utc("2025-03-11 09:00:00");

WorkItem item(std::string kind, std::string key, std::string title) {
    static std::int64_t nextId = 0;
    WorkItem w;
    w.id = ++nextId;
    w.source = kind == "ticket" ? "jira" : "gitlab";
    w.kind = std::move(kind);
    w.key = std::move(key);
    w.title = std::move(title);
    w.fetchedAt = utc("2025-03-11 08:00:00");
    return w;
}

// The category decides whether a ticket is under way, not the status name: ABC-12 below has an
// empty status and is still listed.
WorkItem ticket(std::string key, std::string title, std::string status,
                std::string category = "indeterminate", std::optional<base::Instant> since = std::nullopt,
                bool epic = false) {
    WorkItem w = item("ticket", key, std::move(title));
    w.ref = key;
    w.status = std::move(status);
    w.since = since;
    w.details = {{"category", category}, {"epic", epic}};
    return w;
}

// An own merge request, opened an hour before "now" unless told otherwise, approved by nobody.
WorkItem mergeRequest(int iid, std::string title, std::optional<std::string> ref,
                      json details = json::object(), std::optional<std::string> status = std::nullopt,
                      std::optional<base::Instant> since = utc("2025-03-11 08:00:00")) {
    WorkItem w =
        item("mr", "grp/app!" + std::to_string(iid), "!" + std::to_string(iid) + " " + std::move(title));
    w.ref = std::move(ref);
    w.status = std::move(status);
    w.since = since;
    json base = {{"draft", false},
                 {"conflicts", false},
                 {"pipeline", "success"},
                 {"approvals", 0},
                 {"reviewers", json::array({"bob"})}};
    // A caller's {} reaches here as a null json, not an empty object, and update() throws on null;
    // the defaults then stand alone.
    if (details.is_object()) {
        // Replaces values key by key: {{"draft", true}} changes the draft flag and leaves
        // pipeline, approvals and reviewers as they are above.
        base.update(details);
    }
    w.details = base;
    return w;
}

WorkItem review(int iid, std::string title, std::optional<std::string> ref,
                std::optional<std::string> author) {
    WorkItem w =
        item("review", "grp/app!" + std::to_string(iid), "!" + std::to_string(iid) + " " + std::move(title));
    w.ref = std::move(ref);
    w.details = author ? json{{"author", *author}} : json::object();
    return w;
}

Event codeEvent(std::string source, std::string type, std::string ref) {
    Event e;
    e.source = std::move(source);
    e.type = std::move(type);
    e.ref = std::move(ref);
    e.title = "x";
    return e;
}

// The day summary is empty, so the text starts directly with the open work.
std::string openWorkText(const std::vector<WorkItem>& items, const std::vector<Event>& events = {},
                         base::Instant now = tuesdayMorning) {
    return summaryText("Hier", {}, buildOpenWorkPlan(events, items, now));
}

}  // namespace

// No plan differs from an empty plan: the first adds nothing to the text, the second still says
// "Blocages : aucun". Without a day part either, the text is empty, with no stray heading.
TEST(OpenWork, WithoutWorkItemsThereIsNoPlanAndOnlyTheDayPart) {
    EXPECT_EQ(buildOpenWorkPlan({}, {}, tuesdayMorning), std::nullopt);
    standup::DaySummary summary{.sections = {}, .meetings = {"Planning (1h)"}};
    EXPECT_EQ(summaryText("Hier", summary, std::nullopt), "Hier :\n- R\u00e9unions : Planning (1h)");
    EXPECT_EQ(summaryText("Hier", {}, std::nullopt), "");
}

// ABC-1 is "new" with no event or merge request behind it, and ABC-2 is an epic, so neither gets a
// to-do line. The plan exists all the same: the to-do heading goes, the blockers line stays.
TEST(OpenWork, WorkItemsWithNothingQualifyingSayNoBlocker) {
    std::vector<WorkItem> items = {
        ticket("ABC-1", "Later", "To Do", "new"),
        ticket("ABC-2", "Big plan", "In Progress", "indeterminate", std::nullopt, true)};
    EXPECT_EQ(openWorkText(items), "Blocages : aucun");
    standup::DaySummary summary{.sections = {}, .meetings = {"Planning (1h)"}};
    EXPECT_EQ(summaryText("Hier", summary, buildOpenWorkPlan({}, items, tuesdayMorning)),
              "Hier :\n- R\u00e9unions : Planning (1h)\n\nBlocages : aucun");
}

// A merge request whose ref names a listed ticket is told on that ticket's line. MR !38 has been
// open since 1 February without approval, yet does not block, because a draft is not waiting for
// review.
TEST(OpenWork, TicketInProgressCarriesItsMergeRequests) {
    std::vector<WorkItem> items = {
        ticket("ABC-5", "Export invoices", "In Progress"),
        mergeRequest(38, "feat(billing): ABC-5 Export invoices", "ABC-5", {{"draft", true}}, std::nullopt,
                     utc("2025-02-01 10:00:00")),
    };
    EXPECT_EQ(openWorkText(items),
              "\u00c0 faire :\n- ABC-5 Export invoices : In Progress, MR !38 en draft\n\nBlocages : aucun");

    items.push_back(mergeRequest(39, "ABC-5 Export tests", "ABC-5", {{"approvals", 2}}));
    EXPECT_EQ(
        openWorkText(items),
        "\u00c0 faire :\n- ABC-5 Export invoices : In Progress, MR !38 en draft, MR !39 approuv\u00e9e\n\n"
        "Blocages : aucun");
}

// The ticket with a push comes first, though undated; then tickets by date, newest first (1 March,
// 1 February, 1 January), with the undated one last; then merge requests without a listed ticket;
// then reviews. The items are given in another order, so keeping the input order would fail.
TEST(OpenWork, ListedTicketsAndTheirOrder) {
    std::vector<WorkItem> items = {
        ticket("ABC-1", "Oldest in progress", "In Progress", "indeterminate", utc("2025-01-01 00:00:00")),
        ticket("ABC-2", "No date", "In Progress", "indeterminate"),
        ticket("ABC-3", "Newest in progress", "In Progress", "indeterminate", utc("2025-03-01 00:00:00")),
        ticket("ABC-4", "Worked on today", "To Do", "new"),
        ticket("ABC-5", "Has a merge request", "To Do", "new", utc("2025-02-01 00:00:00")),
        ticket("ABC-6", "Only reviewed today", "To Do", "new"),
        ticket("ABC-7", "Only in Jira today", "To Do", "new"),
        mergeRequest(40, "Fix cache", "ABC-5"),
        mergeRequest(41, "Cache for ABC-9", "ABC-9"),
        mergeRequest(42, "Chore", std::nullopt),
        review(51, "Add cache", "ABC-8", "Ada Lovelace"),
        review(52, "Bump deps", std::nullopt, std::nullopt),
    };
    // Only the push counts as work on a ticket. A review and a comment on ABC-6, or a Jira
    // transition of ABC-7, do not, so both are absent below.
    std::vector<Event> events = {codeEvent("gitlab", "push", "ABC-4"), codeEvent("github", "review", "ABC-6"),
                                 codeEvent("gitlab", "comment", "ABC-6"),
                                 codeEvent("jira", "transition", "ABC-7")};
    // ABC-5 is still "new" and is listed because MR !40 refers to it. No ticket item exists for
    // ABC-9, so MR !41 gets its own line under that key.
    EXPECT_EQ(openWorkText(items, events),
              "\u00c0 faire :\n"
              "- ABC-4 Worked on today : To Do\n"
              "- ABC-3 Newest in progress : In Progress\n"
              "- ABC-5 Has a merge request : To Do, MR !40 en review\n"
              "- ABC-1 Oldest in progress : In Progress\n"
              "- ABC-2 No date : In Progress\n"
              "- ABC-9 Cache for ABC-9 : MR !41 en review\n"
              "- Chore : MR !42 en review\n"
              "- ABC-8 MR !51 Add cache : review \u00e0 faire (Ada Lovelace)\n"
              "- MR !52 Bump deps : review \u00e0 faire\n"
              "\n"
              "Blocages : aucun");
}

// The merge request dates from Friday 7 March, 10:00. Leaving out the weekend, Monday 09:00 is 23
// hours later, Monday 11:00 is 25, Tuesday 09:00 is 47 and Wednesday 11:00 is 73. The results are
// no blocker, then 2, 2 and 4 days: the wait blocks once it passes one full working day, and a day
// begun counts whole.
TEST(OpenWork, MergeRequestWaitsForReviewInWorkingDays) {
    struct Case {
        const char* name;
        const char* now;
        json details;
        const char* expected;
    };
    const Case cases[] = {
        {"Friday to Tuesday, nobody assigned",
         "2025-03-11 09:00:00",
         {{"reviewers", json::array()}},
         "Blocages :\n- MR !40 Fix login : en attente de review depuis 2 j (aucun reviewer assign\u00e9)"},
        {"Friday to Monday after the hour",
         "2025-03-10 11:00:00",
         {{"reviewers", json::array()}},
         "Blocages :\n- MR !40 Fix login : en attente de review depuis 2 j (aucun reviewer assign\u00e9)"},
        {"Friday to Monday before the hour",
         "2025-03-10 09:00:00",
         {{"reviewers", json::array()}},
         "Blocages : aucun"},
        {"reviewers assigned",
         "2025-03-12 11:00:00",
         {{"reviewers", json::array({"bob"})}},
         "Blocages :\n- MR !40 Fix login : en attente de review depuis 4 j"},
        {"reviewers missing",
         "2025-03-11 09:00:00",
         {{"reviewers", nullptr}},
         "Blocages :\n- MR !40 Fix login : en attente de review depuis 2 j (aucun reviewer assign\u00e9)"},
        {"approved", "2025-03-12 11:00:00", {{"approvals", 1}}, "Blocages : aucun"},
        {"draft", "2025-03-12 11:00:00", {{"draft", true}}, "Blocages : aucun"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkItem mr =
            mergeRequest(40, "Fix login", std::nullopt, c.details, std::nullopt, utc("2025-03-07 10:00:00"));
        std::string text = openWorkText({mr}, {}, utc(c.now));
        // The merge request has a to-do line too, so the comparison starts at the blockers
        // heading. Were that missing, find() would return npos and substr() would throw, failing
        // the test.
        EXPECT_EQ(text.substr(text.find("Blocages")), c.expected);
    }
    // Without an opening date there is no wait to measure. One item is enough for a plan to exist,
    // which the -> relies on.
    WorkItem undated = mergeRequest(40, "Fix login", std::nullopt, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(buildOpenWorkPlan({}, {undated}, tuesdayMorning)->blockers.size(), 0u);
}

// Reasons come from both the status and the details, are joined by commas with the pipeline first,
// and a conflict reported by both is said once.
TEST(OpenWork, BlockingReasonsOfMergeRequests) {
    struct Case {
        const char* name;
        std::optional<std::string> status;
        json details;
        const char* reasons;
    };
    const Case cases[] = {
        {"failed pipeline and conflict",
         "conflict",
         {{"pipeline", "failed"}},
         "pipeline en \u00e9chec, conflits \u00e0 r\u00e9soudre"},
        {"conflict status and flag say it once",
         "conflict",
         {{"conflicts", true}},
         "conflits \u00e0 r\u00e9soudre"},
        {"conflict flag alone", "mergeable", {{"conflicts", true}}, "conflits \u00e0 r\u00e9soudre"},
        {"changes requested", "requested_changes", json::object(), "changements demand\u00e9s"},
        {"open discussions", "discussions_not_resolved", json::object(), "discussions non r\u00e9solues"},
        {"rebase", "need_rebase", {{"approvals", 1}}, "rebase n\u00e9cessaire"},
        {"a draft still blocks on its pipeline",
         std::nullopt,
         {{"pipeline", "failed"}, {"draft", true}},
         "pipeline en \u00e9chec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Long waiting, but a stated reason is the one given.
        WorkItem mr =
            mergeRequest(44, "ABC-8 Fix cache", "ABC-8", c.details, c.status, utc("2025-02-03 10:00:00"));
        auto plan = buildOpenWorkPlan({}, {mr}, tuesdayMorning);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->blockers.size(), 1u);
        EXPECT_EQ(plan->blockers[0].key, "ABC-8");
        // The stored title is "!44 ABC-8 Fix cache". The leading key is taken out of the text
        // because the line carries it separately and would otherwise print it twice.
        EXPECT_EQ(plan->blockers[0].text, std::string("MR !44 Fix cache : ") + c.reasons);
        EXPECT_TRUE(plan->blockers[0].keys.empty());
    }
}

// The epic gets no to-do line but does block. The word is found in any case and anywhere in the
// status, as in "Waiting - BLOCKER", and the status is quoted as written.
TEST(OpenWork, BlockedTicketsIncludingEpics) {
    std::vector<WorkItem> items = {
        ticket("ABC-9", "Payments", "Blocked", "indeterminate", std::nullopt, true),
        ticket("ABC-10", "Login", "Waiting - BLOCKER", "indeterminate"),
    };
    EXPECT_EQ(openWorkText(items),
              "\u00c0 faire :\n- ABC-10 Login : Waiting - BLOCKER\n\n"
              "Blocages :\n- ABC-9 Payments : Blocked\n- ABC-10 Login : Waiting - BLOCKER");
}

TEST(OpenWork, TitlesAreCleanedAndCut) {
    // Cleaning comes before cutting: without the 16 characters of "feat(ui): [WIP] ", 75 letters
    // remain, of which 70 are kept before the ellipsis. Cutting first would leave 54.
    std::string longTitle = "feat(ui): [WIP] " + std::string(75, 'a');
    std::vector<WorkItem> items = {
        review(60, longTitle, std::nullopt, "Ann"),
        ticket("ABC-11", "", "In Progress"),
        ticket("ABC-12", "[WIP]", ""),
    };
    // Drops the epic entry, so a missing flag must read as "not an epic". With its title cleaned
    // to nothing and no status, the line is the bare key, without a dangling colon.
    items[2].details = {{"category", "indeterminate"}};
    EXPECT_EQ(openWorkText(items),
              "\u00c0 faire :\n"
              "- ABC-11 In Progress\n"
              "- ABC-12\n"
              "- MR !60 " +
                  std::string(70, 'a') +
                  "\u2026 : review \u00e0 faire (Ann)\n\n"
                  "Blocages : aucun");
}

// The earliest fetch time wins, even from a ticket that gets no line itself: this one is "new"
// with nothing behind it.
TEST(OpenWork, PlanIsAsFreshAsItsOldestList) {
    WorkItem older = ticket("ABC-1", "A", "To Do", "new");
    older.fetchedAt = utc("2025-03-10 07:00:00");
    WorkItem newer = mergeRequest(1, "B", std::nullopt);
    EXPECT_EQ(buildOpenWorkPlan({}, {newer, older}, tuesdayMorning)->fetchedAt, utc("2025-03-10 07:00:00"));
}

// One ticket runs through all three parts. The failed pipeline leaves "en review" on the to-do
// line and is told only under the blockers.
TEST(StandUpText, DayPartThenToDoThenBlockers) {
    standup::DaySummary summary = standup::buildDaySummary({[] {
                                                               Event e;
                                                               e.source = "jira";
                                                               e.type = "comment";
                                                               e.title = "Export invoices";
                                                               e.ref = "ABC-5";
                                                               return e;
                                                           }()},
                                                           {}, std::vector<standup::SummaryHistoryRow>{});
    std::vector<WorkItem> items = {
        ticket("ABC-5", "Export invoices", "In Progress"),
        mergeRequest(38, "Export invoices", "ABC-5", {{"pipeline", "failed"}}),
    };
    EXPECT_EQ(summaryText("Lundi 3 mars", summary, buildOpenWorkPlan({}, items, tuesdayMorning)),
              "Lundi 3 mars :\n- ABC-5 Export invoices : 1 commentaire\n\n"
              "\u00c0 faire :\n- ABC-5 Export invoices : In Progress, MR !38 en review\n\n"
              "Blocages :\n- ABC-5 MR !38 Export invoices : pipeline en \u00e9chec");
}

// Work items alone do not bring the open work: by default the input leaves it out and the plan
// stays nullopt. The event's own title is "x", so "Export invoices" in the day part comes from the
// sources.
TEST(StandUpText, OpenWorkOnlyForTheStandUpDayAndLater) {
    standup::StandupInput input;
    input.dayLabel = "Hier";
    input.events = {codeEvent("gitlab", "push", "ABC-5")};
    input.sources = standup::makeStandupSources({{"ABC-5", "Export invoices"}}, {});
    input.workItems = {ticket("ABC-5", "Export invoices", "In Progress")};

    standup::Standup earlier = standup::buildStandup(input, tuesdayMorning);
    EXPECT_EQ(earlier.plan, std::nullopt);
    EXPECT_EQ(earlier.text, "Hier :\n- ABC-5 Export invoices : 1 commit");

    input.openWork = standup::OpenWorkMode::included;
    standup::Standup standUpDay = standup::buildStandup(input, tuesdayMorning);
    ASSERT_TRUE(standUpDay.plan);
    EXPECT_EQ(standUpDay.text,
              "Hier :\n- ABC-5 Export invoices : 1 commit\n\n"
              "\u00c0 faire :\n- ABC-5 Export invoices : In Progress\n\n"
              "Blocages : aucun");
}

// A "done" category settles it whatever the status is called, as with "Livré"; with an empty
// category the status name decides, as with "Fermé". Blocking words match part of a status in any
// case, so "EN ATTENTE DU CLIENT" blocks and "En cours" does not.
TEST(OpenWork, FrenchStatusesBlockAndDoneTicketsAreNeverStillToDo) {
    struct Case {
        const char* name;
        WorkItem ticket;
        bool todo;
        bool blocker;
    };
    const Case cases[] = {
        {"Bloqué", ticket("ABC-1", "Export", "Bloqué"), true, true},
        {"Bloquée", ticket("ABC-1", "Export", "Bloquée"), true, true},
        {"En attente", ticket("ABC-1", "Export", "En attente"), true, true},
        {"EN ATTENTE DU CLIENT", ticket("ABC-1", "Export", "EN ATTENTE DU CLIENT"), true, true},
        {"Suspendu", ticket("ABC-1", "Export", "Suspendu"), true, true},
        {"Blocked, as before", ticket("ABC-1", "Export", "Blocked"), true, true},
        {"En cours is only in progress", ticket("ABC-1", "Export", "En cours"), true, false},
        {"a done category, whatever its name", ticket("ABC-1", "Export", "Livré", "done"), false, false},
        {"Terminé", ticket("ABC-1", "Export", "Terminé", "done"), false, false},
        {"Fermé without a category", ticket("ABC-1", "Export", "Fermé", ""), false, false},
        {"DONE without a category", ticket("ABC-1", "Export", "DONE", ""), false, false},
    };
    // Worked on and with a merge request: reasons enough to list a ticket that is not done.
    std::vector<Event> events{codeEvent("gitlab", "push", "ABC-1")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This merge request is an hour old with a passing pipeline, so it blocks nothing and the
        // blocker count below is the ticket's alone.
        auto plan =
            buildOpenWorkPlan(events, {c.ticket, mergeRequest(38, "CSV writer", "ABC-1")}, tuesdayMorning);
        ASSERT_TRUE(plan);
        // The key is not enough: a merge request whose ticket is not listed can have a line under
        // the same key. The start "Export : " singles out the ticket's own line.
        bool listed = std::any_of(plan->todo.begin(), plan->todo.end(), [](const auto& line) {
            return line.key == "ABC-1" && line.text.starts_with("Export : ");
        });
        EXPECT_EQ(listed, c.todo);
        EXPECT_EQ(plan->blockers.size(), c.blocker ? 1u : 0u);
        if (c.blocker) {
            EXPECT_EQ(plan->blockers.front().text, "Export : " + *c.ticket.status);
        }
    }
}

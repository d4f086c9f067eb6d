/*
 * Checks how a day's stored events become a short French stand-up text, and how raw titles are
 * cleaned and their scopes read. Tests chain setters to build events, and dayText sends them
 * through buildDaySummary and dayPartText, so many checks compare the final text while a few look
 * into sections, lines and keys. Known ticket titles and history rows are optional inputs that
 * feed line titles and topics. The order of the events matters wherever a first-seen rule decides.
 * The last two tests check general layout rules on odd and pseudo-random titles instead of exact
 * texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "standup/daily_summary.h"
#include "standup/title_cleaning.h"

using namespace mirelda;
using nlohmann::json;
using standup::buildDaySummary;
using standup::dayPartText;
using standup::DaySummary;
using standup::SummaryHistoryRow;
using store::Event;

namespace {

// Builds one stored event of 4 March 2025 (UTC) for a test day.
class E {
  public:
    // The static counter gives each event built here its own id for the whole run, and externalId
    // repeats it as text. The 09:00 default lets a test leave out from() when the time does not
    // matter.
    E(std::string source, std::string type, std::string title) {
        static std::int64_t nextId = 0;
        event_.id = ++nextId;
        event_.source = std::move(source);
        event_.externalId = std::to_string(event_.id);
        event_.type = std::move(type);
        event_.title = std::move(title);
        event_.occurredAt = base::fromDbTime("2025-03-04 09:00:00");
    }
    // The setters change the object in place and return a reference to it, so they can be chained
    // on a temporary. The result must be copied or converted to Event before the full expression
    // ends, since the temporary dies there.
    E& ref(std::string key) {
        event_.ref = std::move(key);
        return *this;
    }
    E& project(std::string name) {
        event_.project = std::move(name);
        return *this;
    }
    E& detail(std::string text) {
        event_.detail = std::move(text);
        return *this;
    }
    E& raw(json payload) {
        event_.raw = std::move(payload);
        return *this;
    }
    // The time has to be written as "14:00", because the date and the seconds are added around it.
    E& from(const char* hhmm) {
        event_.occurredAt = base::fromDbTime(std::string("2025-03-04 ") + hhmm + ":00");
        return *this;
    }
    E& until(const char* hhmm) {
        event_.endedAt = base::fromDbTime(std::string("2025-03-04 ") + hhmm + ":00");
        return *this;
    }
    // The implicit conversion copies the event, so a builder can fill an Event field or a vector
    // of events directly.
    operator Event() const { return event_; }

  private:
    Event event_;
};

// The size is json and not an int so that a case can send 3, the text "3" or the word "many". No
// ticket is attached; callers add one with ref().
E githubPush(const std::string& branch, json size) {
    return E("github", "push", "Pushed to " + branch)
        .raw({{"payload", {{"ref", "refs/heads/" + branch}, {"size", std::move(size)}}}});
}

// Unlike in the GitHub payload, the branch is a bare name here. The action and ref type are
// parameters because a removed branch and a pushed tag are read differently from ordinary commits.
E gitlabPush(const std::string& branch, json count, const std::string& action = "pushed",
             const std::string& refType = "branch") {
    return E("gitlab", "push", "Pushed to " + branch)
        .raw({{"push_data",
               {{"ref", branch},
                {"commit_count", std::move(count)},
                {"action", action},
                {"ref_type", refType}}}});
}

DaySummary summarize(const std::vector<Event>& events, const store::TicketTitleMap& titles = {},
                     const std::vector<SummaryHistoryRow>& history = {}) {
    return buildDaySummary(events, titles, history);
}

std::string dayText(const std::vector<Event>& events, const store::TicketTitleMap& titles = {},
                    const std::vector<SummaryHistoryRow>& history = {}) {
    return dayPartText("Hier", summarize(events, titles, history));
}

}  // namespace

TEST(CleanTitle, DropsPrefixesKeysBracketsAndPriorityMarkers) {
    struct Case {
        const char* name;
        const char* title;
        const char* expected;
    };
    // Leading parts are stripped while brackets are still in place: with [WIP] ahead of it, ABC-7
    // is not at the front when keys are looked for, and it stays once the bracket is gone. A
    // priority must stand as its own word or behind a dash, so "Cache-P3" gives "Cache" while
    // HTTP2 and P10 survive.
    const Case cases[] = {
        {"request number, type, key, tag and priority", "!42 feat(ui): ABC-7: Add export [WIP] - P2",
         "Add export"},
        {"a bracket before the key hides it", "!42 feat(ui): [WIP] ABC-7: Add export", "ABC-7: Add export"},
        {"any single word before a colon", "Epic: Payments", "Payments"},
        {"breaking change mark", "feat(api)!: Drop v1", "Drop v1"},
        {"pull request number", "#311 Fix login", "Fix login"},
        {"key without colon", "QWTR-12 Fix login", "Fix login"},
        {"key is case-sensitive", "Fix-2 things", "Fix-2 things"},
        {"priority inside a word stays", "Upgrade to HTTP2 P1", "Upgrade to HTTP2"},
        {"two-digit priority is a word", "Triage P10", "Triage P10"},
        {"priority glued to a dash", "Cache-P3", "Cache"},
        {"white space collapsed", "  many   spaces\there\n", "many spaces here"},
        {"no-break space is white space", "Caf\u00e9\u00a0cr\u00e8me", "Caf\u00e9 cr\u00e8me"},
        {"every bracketed part", "[BE] Fix [urgent] cache", "Fix cache"},
        {"unclosed bracket stays", "Fix [cache", "Fix [cache"},
        {"empty", "", ""},
        {"only brackets", "[WIP]", ""},
        {"only a key", "ABC-7", ""},
        {"emoji kept", "\xF0\x9F\x9A\x80 Launch", "\xF0\x9F\x9A\x80 Launch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(standup::cleanTitle(c.title), c.expected);
    }
}

TEST(CleanTitle, ScopeIsTheTitleCasedParenthesisedPart) {
    struct Case {
        const char* title;
        std::optional<std::string> expected;
    };
    // Title casing puts a capital after a space, hyphen or digit, so v2api gives V2Api, but not
    // after an apostrophe, full stop or middle dot, so l'app gives L'app. Other letters go to
    // lower case, as in API to Api. There is no scope without the colon after the parentheses, or
    // when they are empty or blank.
    const Case cases[] = {
        {"feat(api-gateway): add routes", "Api-Gateway"},
        {"fix(l'app): crash", "L'app"},
        {"  feat(API)!: drop v1", "Api"},
        {"feat( billing ): x", "Billing"},
        {"feat(\u00e9lan vital): x", "\u00c9lan Vital"},
        {"feat(e\u0301cole): x", "E\u0301cole"},  // the combining accent does not end the word
        {"feat(a.b·c): x", "A.b·c"},
        {"feat(v2api): x", "V2Api"},
        {"feat: x", std::nullopt},
        {"feat(): x", std::nullopt},
        {"feat( ): x", std::nullopt},
        {"feat(ui) add", std::nullopt},
        {"Add export", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(standup::scopeOf(c.title), c.expected);
    }
}

// Stand-up titles match on whole words and without regard to case, so "Dailyreport" is kept. A day
// holding only such a meeting must give no text at all, not even the heading.
TEST(DaySummary, DailyStandUpMeetingAloneGivesNothing) {
    for (const char* title : {"Daily", "Team stand-up", "STANDUP sync", "daily-scrum"}) {
        SCOPED_TRACE(title);
        DaySummary summary = summarize({E("teams", "meeting", title).from("09:30").until("09:45")});
        EXPECT_TRUE(summary.sections.empty());
        EXPECT_TRUE(summary.meetings.empty());
        EXPECT_EQ(dayPartText("Hier", summary), "");
    }
    DaySummary notStandUp = summarize({E("teams", "meeting", "Dailyreport review")});
    EXPECT_EQ(notStandUp.meetings, std::vector<std::string>{"Dailyreport review"});
}

TEST(DaySummary, MeetingsCarryTheirDurationAndCallsTheirNotes) {
    struct Case {
        const char* name;
        Event meeting;
        std::string expected;
    };
    std::string longText(200, 'x');
    // Durations run from start to end: 90 minutes read 1h30, 65 read 1h05 and 120 read 2h, while
    // an end equal to the start gives none. The detail is shown for manual calls but not for the
    // Teams meeting; a note of 200 characters is cut to 160 and gets an ellipsis.
    const Case cases[] = {
        {"an hour and a half", E("teams", "meeting", "Sprint review").from("09:00").until("10:30"),
         "Sprint review (1h30)"},
        {"under an hour", E("teams", "meeting", "Sprint review").from("09:00").until("09:45"),
         "Sprint review (45 min)"},
        {"whole hours", E("teams", "meeting", "Sprint review").from("09:00").until("11:00"),
         "Sprint review (2h)"},
        {"minutes in two digits", E("teams", "meeting", "Sprint review").from("09:00").until("10:05"),
         "Sprint review (1h05)"},
        {"end not after start", E("teams", "meeting", "Sprint review").from("09:00").until("09:00"),
         "Sprint review"},
        {"no end", E("teams", "meeting", "Sprint review"), "Sprint review"},
        {"manual call with its note on one line",
         E("manual", "meeting", "Call with Bob")
             .from("14:00")
             .until("14:30")
             .detail("  Pricing\n\n and   the release "),
         "Call with Bob (30 min) \u2014 Pricing and the release"},
        {"call note cut to 160", E("manual", "meeting", "Call").detail(longText),
         "Call \u2014 " + std::string(160, 'x') + "\u2026"},
        {"calendar meeting without its description",
         E("teams", "meeting", "Planning").detail("Agenda: everything"), "Planning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dayText({c.meeting}), std::string("Hier :\n- R\u00e9unions : ") + c.expected);
    }
    EXPECT_EQ(dayText({E("teams", "meeting", "Planning"), E("manual", "meeting", "Call Ann")}),
              "Hier :\n- R\u00e9unions : Planning, Call Ann");
}

TEST(DaySummary, TicketWorkReadsInPhraseOrder) {
    // The two branch pushes add up to 3 + 2 = 5 commits, and the 4 on main are left out of that
    // count. Opening and merging carry the same number, !12, so they join in one phrase.
    std::vector<Event> events = {
        E("jira", "transition", "Add export").ref("ABC-1").detail("To Do \u2192 In Progress"),
        githubPush("feature/abc-1", 3).ref("ABC-1"),
        githubPush("feature/abc-1", 2).ref("ABC-1"),
        E("gitlab", "mr_opened", "!12 ABC-1 Add export").ref("ABC-1"),
        E("gitlab", "mr_merged", "!12 ABC-1 Add export").ref("ABC-1"),
        githubPush("main", 4).ref("ABC-1"),
    };
    EXPECT_EQ(dayText(events, {{"ABC-1", "Add export"}}),
              "Hier :\n- ABC-1 Add export : d\u00e9marr\u00e9, 5 commits, MR !12 ouverte et merg\u00e9e");
}

TEST(DaySummary, PushesCountByBranchAndService) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        const char* phrases;
    };
    // 20 commits are still counted, while 25 read as a rebase. A count of zero on main is one
    // commit for GitHub but nothing for GitLab, and a ticket left with no phrase falls back to
    // "activité". Main branches add up, 2 + 1 = 3 for develop and master, whereas tags and release
    // branches are named without a count.
    const Case cases[] = {
        {"more than 20 commits is a rebase", {githubPush("feature/x", 25)}, "branche rebas\u00e9e"},
        {"20 commits are commits", {githubPush("feature/x", 20)}, "20 commits"},
        {"one commit", {githubPush("feature/x", 1)}, "1 commit"},
        {"GitHub push to main without count counts one",
         {githubPush("main", 0)},
         "1 commit sur la branche principale"},
        {"GitLab push to main without commits is ignored", {gitlabPush("main", 0)}, "activit\u00e9"},
        {"GitLab branch removal is ignored", {gitlabPush("feature/x", 3, "removed")}, "activit\u00e9"},
        {"GitLab tag ships",
         {gitlabPush("v1.2", 1, "pushed", "tag"), gitlabPush("v1.2", 1, "pushed", "tag")},
         "livr\u00e9 en v1.2"},
        {"release branches",
         {githubPush("release/2025.03", 2), githubPush("release-hotfix", 1)},
         "report\u00e9 sur release/2025.03, release-hotfix"},
        {"develop is a main branch",
         {gitlabPush("develop", 2), githubPush("master", 1)},
         "3 commits sur la branche principale"},
        {"commit events land on the main branch",
         {E("github", "commit", "Fix")},
         "1 commit sur la branche principale"},
        {"count given as text", {githubPush("feature/x", "3")}, "3 commits"},
        {"count that is no number", {githubPush("feature/x", "many")}, "1 commit"},
        {"closed pull request", {E("github", "pr_closed", "#7 Fix")}, "PR #7 ferm\u00e9e"},
        {"reopened pull request counts as opened", {E("github", "pr_reopened", "#7 Fix")}, "PR #7 ouverte"},
        {"merged alone", {E("gitlab", "mr_merged", "!3 Fix")}, "MR !3 merg\u00e9e"},
        {"request event without number changes nothing", {E("gitlab", "mr_opened", "Fix")}, "activit\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        // The event is copied because the cases are const, then given one shared key so that the
        // whole case lands on a single ticket line. With the title fixed by the map, only the
        // phrases can differ.
        for (Event e : c.events) {
            e.ref = "ABC-2";
            events.push_back(e);
        }
        EXPECT_EQ(dayText(events, {{"ABC-2", "Cache"}}), std::string("Hier :\n- ABC-2 Cache : ") + c.phrases);
    }
}

TEST(DaySummary, TicketCreatedAndClosedTheSameDayIsLeftOutUnlessSomethingElseHappened) {
    // Creation and closing cancel out while they are the ticket's only events. The comment brings
    // the line back with all three phrases, closing last even though the comment event comes after
    // it.
    std::vector<Event> events = {
        E("jira", "issue_created", "Typo in footer").ref("ABC-3"),
        E("jira", "transition", "Typo in footer").ref("ABC-3").detail("To Do \u2192 Done"),
    };
    EXPECT_TRUE(summarize(events).empty());
    events.push_back(E("jira", "comment", "Typo in footer").ref("ABC-3"));
    EXPECT_EQ(dayText(events),
              "Hier :\n- ABC-3 Typo in footer : ticket cr\u00e9\u00e9, 1 commentaire, ferm\u00e9");
}

TEST(DaySummary, StatusPhrases) {
    struct Case {
        const char* status;
        const char* phrase;
    };
    // Known statuses match without regard to case, as DONE and "in progress" show. One with no
    // wording of its own, such as In Review, is quoted as it stands.
    const Case cases[] = {
        {"Deployed to PROD", "d\u00e9ploy\u00e9 en prod"},
        {"TBD to Staging", "pr\u00eat pour staging"},
        {"To Do", "remis en To Do"},
        {"In Review", "pass\u00e9 en In Review"},
        {"Resolved", "ferm\u00e9"},
        {"DONE", "ferm\u00e9"},
        {"in progress", "d\u00e9marr\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // With two arrows in the detail, the text after the last one must be taken as the new
        // status.
        Event e = E("jira", "transition", "Export")
                      .ref("ABC-4")
                      .detail(std::string("A \u2192 B \u2192 ") + c.status);
        EXPECT_EQ(dayText({e}), std::string("Hier :\n- ABC-4 Export : ") + c.phrase);
    }
    EXPECT_EQ(dayText({E("github", "issue_closed", "Export").ref("ABC-4")}),
              "Hier :\n- ABC-4 Export : ferm\u00e9");
    // Nothing follows the arrow, so there is no status to name and the line falls back to the
    // general word.
    EXPECT_EQ(dayText({E("jira", "transition", "Export").ref("ABC-4").detail("In Progress \u2192 ")}),
              "Hier :\n- ABC-4 Export : activit\u00e9");
}

TEST(DaySummary, LikeLinesFoldIntoOne) {
    struct Case {
        const char* name;
        std::vector<const char*> titles;
        const char* expected;
    };
    // Two shared leading words are enough for a common heading, shown in the first title's
    // spelling, and each title then lists only what remains: button, menu, API doc. "Fix login"
    // and "Fix login page" also share two words, but using them would leave nothing to list for
    // ABC-1, so both titles appear in full.
    const Case cases[] = {
        {"shared leading words",
         {"Add export button", "Add export menu", "add export API doc"},
         "Hier :\n- Cr\u00e9ation de 3 tickets \u00ab Add export \u2026 \u00bb : button, menu, API doc "
         "(ABC-1, ABC-2, "
         "ABC-3)"},
        {"unrelated titles",
         {"Fix login", "Update docs"},
         "Hier :\n- Cr\u00e9ation de 2 tickets : Fix login, Update docs (ABC-1, ABC-2)"},
        {"one shared word is not enough",
         {"Fix login", "Fix login page"},
         "Hier :\n- Cr\u00e9ation de 2 tickets : Fix login, Fix login page (ABC-1, ABC-2)"},
        {"shared words compared without case beyond ASCII",
         {"\u00c9lan vital one", "\u00e9lan Vital two"},
         "Hier :\n- Cr\u00e9ation de 2 tickets \u00ab \u00c9lan vital \u2026 \u00bb : one, two (ABC-1, "
         "ABC-2)"},
        {"a single created ticket stays a line",
         {"Fix login"},
         "Hier :\n- ABC-1 Fix login : ticket cr\u00e9\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        int n = 0;
        for (const char* title : c.titles) {
            events.push_back(E("jira", "issue_created", title).ref("ABC-" + std::to_string(++n)));
        }
        EXPECT_EQ(dayText(events), c.expected);
    }

    DaySummary summary = summarize({E("jira", "issue_created", "Add export button").ref("ABC-1"),
                                    E("jira", "issue_created", "Add export menu").ref("ABC-2")});
    // The sizes are asserted, not just expected, because a failure must stop the test before the
    // code below indexes into an empty vector.
    ASSERT_EQ(summary.sections.size(), 1u);
    ASSERT_EQ(summary.sections[0].lines.size(), 1u);
    const standup::SummaryLine& merged = summary.sections[0].lines[0];
    // A folded line stands for several tickets, so the single key is unset and keys holds them in
    // event order.
    EXPECT_EQ(merged.key, std::nullopt);
    EXPECT_TRUE(merged.merged());
    EXPECT_EQ(merged.keys, (std::vector<std::string>{"ABC-1", "ABC-2"}));
}

TEST(DaySummary, FieldChangesReadInFrenchAndFold) {
    // The lambda returns E by value, since auto drops the reference that raw() gives back, so the
    // result outlives the temporary built inside.
    auto update = [](const char* key, const char* title, json items) {
        return E("jira", "update", title).ref(key).raw({{"items", std::move(items)}});
    };
    json summaryAndLabels =
        json::array({{{"field", "summary"}}, {{"field", "labels"}}, {{"field", "summary"}}});
    EXPECT_EQ(dayText({update("ABC-1", "Refactor billing", summaryAndLabels)}),
              "Hier :\n- ABC-1 Refactor billing : mis \u00e0 jour (titre, labels)");
    // The folded line names the fields of both tickets together. A repeated field keeps its first
    // place, so ABC-2 adds only its priority after titre and labels.
    EXPECT_EQ(dayText({update("ABC-1", "Refactor billing", summaryAndLabels),
                       update("ABC-2", "Clean cache",
                              json::array({{{"field", "labels"}}, {{"field", "priority"}}}))}),
              "Hier :\n- Mise \u00e0 jour de 2 tickets (titre, labels, priorit\u00e9) : Refactor billing, "
              "Clean cache "
              "(ABC-1, ABC-2)");
    // With no items in raw, the names come from the detail text, with or without the "Changed:"
    // lead. A name that has no French wording, such as customfield_1, passes through unchanged.
    EXPECT_EQ(
        dayText(
            {E("jira", "update", "Plan").ref("ABC-3").detail("Changed: Sprint, Fix Version, customfield_1")}),
        "Hier :\n- ABC-3 Plan : mis \u00e0 jour (sprint, version, customfield_1)");
    EXPECT_EQ(dayText({E("jira", "update", "Plan").ref("ABC-3").detail("IssueParentAssociation, assignee")}),
              "Hier :\n- ABC-3 Plan : mis \u00e0 jour (parent, assignation)");
    // Other work on the ticket says more than the field names.
    EXPECT_EQ(dayText({update("ABC-1", "Refactor billing", summaryAndLabels),
                       E("jira", "comment", "x").ref("ABC-1")}),
              "Hier :\n- ABC-1 Refactor billing : 1 commentaire");
}

TEST(DaySummary, TopicComesFromScopesOwnHistoryPrefixOrWord) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        store::TicketTitleMap titles;
        std::vector<SummaryHistoryRow> history;
        const char* expected;
    };
    // The ticket's own scopes come before the history: two of api beat one of ui, and a tie goes
    // to the earlier. Of its history rows the later one decides, so ABC-9 gets Billing. Another
    // ticket's scope can apply when both titles share their first three words, unless such tickets
    // disagree, or when the title names the scope as a whole word. The longest named scope wins,
    // so "api gateway" beats "api".
    const Case cases[] = {
        {"most frequent own scope",
         {E("github", "commit", "fix(ui): a").ref("ABC-1"),
          E("github", "commit", "feat(api): b").ref("ABC-1"),
          E("github", "commit", "feat(api): c").ref("ABC-1")},
         {{"ABC-1", "Tidy"}},
         {},
         "- Api \u00b7 ABC-1 Tidy : 3 commits sur la branche principale"},
        {"tie goes to the scope seen first",
         {E("github", "commit", "fix(ui): a").ref("ABC-1"),
          E("github", "commit", "feat(api): b").ref("ABC-1")},
         {{"ABC-1", "Tidy"}},
         {},
         "- Ui \u00b7 ABC-1 Tidy : 2 commits sur la branche principale"},
        {"own scope beats the history",
         {E("github", "commit", "fix(ui): a").ref("ABC-1")},
         {{"ABC-1", "Tidy"}},
         {{"ABC-1", "feat(api): x"}},
         "- Ui \u00b7 ABC-1 Tidy : 1 commit sur la branche principale"},
        {"scope last seen on the ticket in the history",
         {E("jira", "comment", "Invoices page").ref("ABC-9")},
         {},
         {{"ABC-9", "feat(api): x"}, {"ABC-9", "fix(billing): y"}, {"ABC-8", "feat(ui): z"}},
         "- Billing \u00b7 ABC-9 Invoices page : 1 commentaire"},
        {"three-word title prefix shared with a scoped ticket",
         {E("jira", "comment", "Add invoice export to PDF").ref("ABC-2")},
         {{"ABC-1", "Add invoice export for customers"}, {"ABC-2", "Add invoice export to PDF"}},
         {{"ABC-1", "feat(billing): a"}},
         "- Billing \u00b7 ABC-2 Add invoice export to PDF : 1 commentaire"},
        {"prefix shared by tickets of two scopes gives none",
         {E("jira", "comment", "Add invoice export to PDF").ref("ABC-3")},
         {{"ABC-1", "Add invoice export for customers"}, {"ABC-2", "Add invoice export by mail"}},
         {{"ABC-1", "feat(billing): a"}, {"ABC-2", "feat(mail): b"}},
         "- ABC-3 Add invoice export to PDF : 1 commentaire"},
        {"scope named as a word of the title",
         {E("jira", "comment", "Make the API faster").ref("ABC-5")},
         {},
         {{"ABC-1", "feat(api): x"}},
         "- Api \u00b7 ABC-5 Make the API faster : 1 commentaire"},
        {"scope inside a word is no match",
         {E("jira", "comment", "Make rapid changes").ref("ABC-6")},
         {},
         {{"ABC-1", "feat(api): x"}},
         "- ABC-6 Make rapid changes : 1 commentaire"},
        {"accented scope named in capitals",
         {E("jira", "comment", "Refonte de l'\u00c9DITEUR").ref("ABC-8")},
         {},
         {{"ABC-1", "feat(\u00e9diteur): x"}},
         "- \u00c9diteur \u00b7 ABC-8 Refonte de l'\u00c9DITEUR : 1 commentaire"},
        {"an accented letter is part of the word",
         {E("jira", "comment", "Fix \u00e9api now").ref("ABC-9")},
         {},
         {{"ABC-1", "feat(api): x"}},
         "- ABC-9 Fix \u00e9api now : 1 commentaire"},
        {"longest named scope wins",
         {E("jira", "comment", "Fix api gateway timeout").ref("ABC-7")},
         {},
         {{"ABC-1", "feat(api): x"}, {"ABC-2", "feat(api gateway): y"}},
         "- Api Gateway \u00b7 ABC-7 Fix api gateway timeout : 1 commentaire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dayText(c.events, c.titles, c.history), std::string("Hier :\n") + c.expected);
    }
}

TEST(DaySummary, SectionsByRankAndSizeWithReviewsThenUntitledThenNotes) {
    auto push = [](const char* key, const char* title, int commits) {
        return E("gitlab", "push", title)
            .ref(key)
            .raw({{"push_data", {{"ref", "topic"}, {"commit_count", commits}}}});
    };
    std::vector<Event> events = {
        E("jira", "comment", "Misc").ref("ABC-7"),
        E("github", "review", "#5 Improve cache").project("org/web").detail("approved"),
        push("ABC-3", "fix(ui): button", 1),
        E("manual", "note", "Remember the demo").ref("ABC-1").detail("Room   4"),
        push("ABC-1", "feat(billing): add invoices", 1),
        push("ABC-2", "feat(billing): tax", 2),
        E("jira", "comment", "Other").ref("ABC-8"),
        E("teams", "meeting", "Planning").from("10:00").until("11:00"),
    };
    // Billing comes before Ui, though its pushes are later, because it holds two lines to one.
    // Reviews follow the topics, then the lines without a topic, then notes and meetings. A
    // section of one line prints its topic inline, while a larger one gets a heading and indented
    // lines. The note carries ABC-1 but stays out of that ticket's line.
    EXPECT_EQ(dayText(events),
              "Hier :\n"
              "Billing\n"
              "  - ABC-1 add invoices : 1 commit\n"
              "  - ABC-2 tax : 2 commits\n"
              "- Ui \u00b7 ABC-3 button : 1 commit\n"
              "- Code Reviews \u00b7 Improve cache (web) : approuv\u00e9e\n"
              "Autres\n"
              "  - ABC-7 Misc : 1 commentaire\n"
              "  - ABC-8 Other : 1 commentaire\n"
              "- Notes \u00b7 ABC-1 Remember the demo : Room 4\n"
              "- R\u00e9unions : Planning (1h)");

    DaySummary summary = summarize(events);
    // Meetings are held apart from the sections, hence five and not six. The group printed as
    // "Autres" has no topic; that word is added when the text is made.
    ASSERT_EQ(summary.sections.size(), 5u);
    EXPECT_EQ(summary.sections[3].topic, std::nullopt);
    EXPECT_EQ(summary.sections[4].topic, "Notes");
}

TEST(DaySummary, ReviewOnlyWorkSaysItsOutcomes) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        const char* expected;
    };
    // A null outcome leaves the detail unset, which stands for a review that does not say its
    // result.
    auto review = [](const char* outcome) {
        E e("gitlab", "review", "!5 Improve cache");
        e.ref("ABC-5");
        if (outcome) {
            e.detail(outcome);
        }
        return e;
    };
    // An outcome given twice is named once, and plain comments are counted in parentheses.
    // Outcomes other than approval and requested changes read as a comment. Once the ticket also
    // has a push, it leaves the reviews section and the outcome follows the commits on an ordinary
    // line.
    const Case cases[] = {
        {"outcomes and comments",
         {review("approved"), review("changes_requested"), review("approved"),
          E("gitlab", "comment", "x").ref("ABC-5"), E("gitlab", "comment", "y").ref("ABC-5")},
         "- Code Reviews \u00b7 ABC-5 Cache : approuv\u00e9e, changements demand\u00e9s (2 commentaires)"},
        {"other outcomes are comments",
         {review("commented"), review("dismissed")},
         "- Code Reviews \u00b7 ABC-5 Cache : comment\u00e9e"},
        {"review without outcome", {review(nullptr)}, "- Code Reviews \u00b7 ABC-5 Cache : review"},
        {"own work makes it an ordinary line",
         {review("approved"), githubPush("f", 1).ref("ABC-5")},
         "- ABC-5 Cache : 1 commit, review : approuv\u00e9e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dayText(c.events, {{"ABC-5", "Cache"}}), std::string("Hier :\n") + c.expected);
    }
}

TEST(DaySummary, LineTitlesAreCutAndWorkWithoutTicketIsNamedByRepository) {
    // The title has 69 + 1 + 20 = 90 characters. A cut at 70 would end on the space, which is
    // dropped, so 69 letters stand before the ellipsis.
    std::string longTitle = std::string(69, 'a') + " " + std::string(20, 'b');
    EXPECT_EQ(dayText({E("jira", "comment", longTitle).ref("ABC-1")}),
              "Hier :\n- ABC-1 " + std::string(69, 'a') + "\u2026 : 1 commentaire");
    // Each of these letters takes two bytes in UTF-8, so the cut must be counted in characters: 70
    // letters are kept, which is 140 of the 160 bytes.
    std::string accents;
    for (int i = 0; i < 80; ++i) {
        accents += "\u00e9";
    }
    std::string cut;
    for (int i = 0; i < 70; ++i) {
        cut += "\u00e9";
    }
    EXPECT_EQ(dayText({E("jira", "comment", accents).ref("ABC-1")}),
              "Hier :\n- ABC-1 " + cut + "\u2026 : 1 commentaire");

    // Work with no ticket is grouped by project, shown by its last path part: web gets 2 + 1 = 3
    // commits and api gets 1. The group takes the title of its first event, so feature/y is not
    // named.
    EXPECT_EQ(dayText({githubPush("feature/x", 2).project("acme/tools/web"),
                       githubPush("feature/y", 1).project("acme/tools/web"),
                       githubPush("feature/x", 1).project("acme/api")}),
              "Hier :\nAutres\n  - Pushed to feature/x (web) : 3 commits\n  - Pushed to feature/x (api) : 1 "
              "commit");
    // The ticket's known title beats the titles of its events.
    EXPECT_EQ(dayText({E("jira", "comment", "old name").ref("ABC-2")}, {{"ABC-2", "ABC-2: New name [BE]"}}),
              "Hier :\n- ABC-2 New name : 1 commentaire");
}

TEST(DaySummary, UnusualTitlesNeverCrashNorGiveEmptyLines) {
    std::string huge(5000, 'z');
    // Several of these leave little or nothing after cleaning, and one holds bytes that are not
    // valid UTF-8, so a line cannot count on having a title to show.
    const std::vector<std::string> titles = {
        "",
        "[WIP]",
        "ABC-7",
        "[x] [y]",
        "   ",
        "\xF0\x9F\x9A\x80\xF0\x9F\x94\xA5",
        "e\u0301\u0301\u0301",
        huge,
        "feat(\xF0\x9F\x9A\x80): \xF0\x9F\x94\xA5",
        "\xff\xfe broken bytes",
        "P1",
        "- P2",
    };
    std::vector<Event> events;
    int n = 0;
    for (const auto& title : titles) {
        ++n;
        events.push_back(E("jira", "issue_created", title).ref("ABC-" + std::to_string(n)));
        // Comment tickets start at ABC-101 to stay apart from the created ones; with the same key,
        // a created ticket would gain other work and no longer be a plain creation.
        events.push_back(E("jira", "comment", title).ref("ABC-" + std::to_string(100 + n)));
        events.push_back(E("github", "push", title));
        events.push_back(E("manual", "note", title));
        events.push_back(E("teams", "meeting", title).from("09:00").until("09:30"));
    }
    std::string text = dayText(events);
    ASSERT_FALSE(text.empty());
    std::size_t start = 0;
    // The bound includes text.size(), so a newline at the very end yields one more, empty line and
    // fails the check. That check asserts because line.back() is undefined on an empty string.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ASSERT_FALSE(base::trim(line).empty()) << "empty line in:\n" << text;
        EXPECT_NE(line.back(), ' ') << line;
        EXPECT_NE(line, "-") << line;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Binding the range to a member of the returned summary keeps the whole temporary alive until
    // the loop ends.
    for (const auto& section : summarize(events).sections) {
        for (const auto& line : section.lines) {
            EXPECT_FALSE(standup::summaryLineText(line).empty());
        }
    }
}

TEST(CleanTitle, AnyMixOfTitlePiecesGivesOneTrimmedLine) {
    // Special spaces, broken UTF-8 and the marks that cleaning looks for are mixed, so prefixes,
    // brackets and keys can form or break where two pieces meet.
    const std::vector<std::string> pieces = {
        "[",
        "]",
        "(",
        ")",
        "!",
        "#",
        ":",
        "-",
        "P",
        "2",
        " ",
        "\t",
        "\u00a0",
        "\u2003",
        "\u00e9",
        "e\u0301",
        "\xF0\x9F\x9A\x80",
        "\xff",
        "\xe2\x82",
        "ABC",
        "feat",
        "fix(ui)",
        "QW-12",
        "daily",
        "\u2192",
        "\u2026",
    };
    // The fixed seed gives the same titles on each run, so a failure can be repeated. The
    // arithmetic wraps at 32 bits, and the shift drops the low bits, whose cycles are short in
    // this kind of generator.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<Event> events;
    for (int round = 0; round < 3000; ++round) {
        std::string title;
        // The length is drawn once, from 0 to 11 pieces, so an empty title can occur too.
        for (std::uint32_t n = next() % 12; n > 0; --n) {
            title += pieces[next() % pieces.size()];
        }
        SCOPED_TRACE(title);
        std::string cleaned = standup::cleanTitle(title);
        EXPECT_EQ(cleaned.find("  "), std::string::npos);
        EXPECT_EQ(cleaned, base::trim(cleaned));
        if (auto scope = standup::scopeOf(title)) {
            EXPECT_FALSE(scope->empty());
        }
        // One round in ten, 300 in all, also feeds the day text. Multiples of 20 are manual and
        // multiples of 30 are meetings, so round 60 gives a manual meeting and round 10 a GitHub
        // push. Seven ticket keys make the events pile up on the same tickets.
        if (round % 10 == 0) {
            events.push_back(E(round % 20 ? "github" : "manual", round % 30 ? "push" : "meeting", title)
                                 .ref("ABC-" + std::to_string(round % 7)));
        }
    }
    std::string text = dayText(events);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_EQ(text.find(" \n"), std::string::npos);
}

/*
 * Exercises the two steps that make a day page from values alone: planDayPage turns settings, link
 * parameters, today and the last event into a plan, then buildDayPage joins that plan with a
 * snapshot filled in by hand. Instants are written in UTC, and the saved time zone decides which
 * day they fall on. Other tests cover the links between days, the note on the chosen day and the
 * account labels.
 */
#include "views/day_page_model.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "standup/standup_sources.h"
#include "store/settings_values.h"
#include "views/standup_text.h"

using namespace mirelda::views;

TEST(DayLink, DropsEmptyValuesAndFormEncodesTheRest) {
    EXPECT_EQ(dayLink({}), "#/");
    // A missing value and an empty one are dropped alike, and with nothing left the question mark
    // goes too.
    EXPECT_EQ(dayLink({{"date", std::nullopt}, {"month", ""}}), "#/");
    EXPECT_EQ(dayLink({{"month", "2025-03"}, {"date", "2025-03-01"}}), "#/?month=2025-03&date=2025-03-01");
    // A space turns into a plus, and é into its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(dayLink({{"date", "a b&c=d/é"}}), "#/?date=a+b%26c%3Dd%2F%C3%A9");
}

// The loader hands the page its rows as values: nothing of the page comes from anywhere else.
TEST(DayPageFromValues, IsPlannedFromItsParametersAndBuiltFromWhatWasRead) {
    // The Jira address is saved with a final slash; the plan is expected to hold it without.
    auto settings =
        mirelda::store::parseSettings({{"timezone", "Europe/Paris"}, {"jira.url", "https://j.example/"}});
    auto today = mirelda::base::fromDbTime("2025-03-09 23:00:00");  // Monday 10 March in Paris
    auto lastEvent = mirelda::base::fromDbTime("2025-03-07 16:00:00");
    // With no date asked for, the plan takes the day of the last event: 16:00 UTC on 7 March is
    // 17:00 in Paris, still the 7th.
    auto planned = planDayPage(settings, {}, today, lastEvent);
    EXPECT_EQ(mirelda::base::formatDay(planned.date, planned.zone), "2025-03-07");
    EXPECT_EQ(planned.standUpDay, planned.date);
    EXPECT_EQ(planned.blockMonth, date::year{2025} / date::March);
    EXPECT_EQ(planned.jiraUrl, "https://j.example");
    EXPECT_EQ(openWorkModeOf(planned), mirelda::standup::OpenWorkMode::included);
    // 6 March is not the stand-up day, which stays the 7th, so the same settings leave the open
    // work out.
    EXPECT_EQ(openWorkModeOf(
                  planDayPage(settings, {.date = "2025-03-06", .month = std::nullopt}, today, lastEvent)),
              mirelda::standup::OpenWorkMode::leftOut);

    mirelda::store::Event commit;
    commit.id = 1;
    commit.source = "gitlab";
    commit.type = "commit";
    commit.occurredAt = lastEvent;
    commit.title = "feat(export): add the CSV writer";
    commit.ref = "ABC-1";
    commit.highlighted = true;
    DayPageSnapshot snapshot;
    snapshot.events = {commit};
    snapshot.unreadableEvents = 2;
    snapshot.tickets = {{"ABC-1", "Export CSV"}};
    snapshot.syncStates = {{.source = "gitlab", .lastRunAt = lastEvent, .lastError = std::nullopt}};
    snapshot.month.label = "Mars 2025";
    snapshot.standupSources = mirelda::standup::makeStandupSources(snapshot.tickets, {});
    auto page = buildDayPage(planned, snapshot, today);
    EXPECT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.highlightedCount, 1);
    EXPECT_EQ(page.unreadableEvents, 2u);
    EXPECT_EQ(page.tickets, snapshot.tickets);
    EXPECT_EQ(page.month.label, "Mars 2025");
    EXPECT_EQ(page.dayLabel, "Vendredi 7 mars");
    EXPECT_EQ(page.standup.text,
              "Vendredi 7 mars :\n- Export · ABC-1 Export CSV : 1 commit sur la branche principale");
    EXPECT_FALSE(page.standup.plan) << "no work item was read";
}

// The day's time counts every event of the day, whatever the timeline shows, under the settings'
// thresholds, and the corrections the loader read replace their lines.
TEST(DayPageFromValues, TheTimeBlockCountsTheWholeDayUnderTheSettingsThresholds) {
    auto settings = mirelda::store::parseSettings({{"timezone", "UTC"}, {"time.lone_event_minutes", "30"}});
    auto today = mirelda::base::fromDbTime("2025-03-10 00:00:00");
    // The highlighted filter is on, so the timeline and the time block are given different events
    // below.
    auto planned = planDayPage(settings, {.date = "2025-03-07", .month = std::nullopt, .highlighted = true},
                               today, std::nullopt);
    EXPECT_EQ(planned.time.rule.loneEvent, 30);

    auto commentOn = [](const char* at, const char* ref, bool highlighted) {
        mirelda::store::Event e;
        e.source = "jira";
        e.type = "comment";
        e.occurredAt = mirelda::base::fromDbTime(at);
        e.ref = ref;
        e.highlighted = highlighted;
        return e;
    };
    auto shown = commentOn("2025-03-07 09:00:00", "ABC-1", true);
    DayPageSnapshot snapshot;
    // The timeline's list holds the highlighted comment alone, the whole day's list holds both.
    snapshot.events = {shown};
    snapshot.wholeDayEvents = {shown, commentOn("2025-03-07 14:00:00", "ABC-2", false)};
    snapshot.timeCorrections = {{.day = "2025-03-07", .ticket = "ABC-2", .minutes = 120}};
    snapshot.standupSources = mirelda::standup::makeStandupSources({}, {});
    auto page = buildDayPage(planned, snapshot, today);
    // ABC-1 is a lone event and gets the 30 minutes of the setting; the correction gives ABC-2 its
    // 120, so the total is 30 + 120 = 150. The single row comes from the filtered list.
    ASSERT_EQ(page.time.lines.size(), 2u);
    EXPECT_EQ(page.time.lines[0].minutes, 30);
    EXPECT_EQ(page.time.lines[1].ticket, "ABC-2");
    EXPECT_EQ(page.time.lines[1].minutes, 120);
    EXPECT_EQ(page.time.total, 150);
    EXPECT_EQ(page.rows.size(), 1u);
}

// Opened without a day, the page says why it shows the one it shows; a day asked for needs no word.
TEST(DayPageFromValues, SaysWhyItOpensOnTheStandUpDay) {
    auto settings = mirelda::store::parseSettings({{"timezone", "UTC"}});
    auto today = mirelda::base::fromDbTime("2025-03-10 00:00:00");
    auto lastEvent = mirelda::base::fromDbTime("2025-03-07 16:00:00");
    struct Case {
        std::string name;
        DayPageParams params;
        std::optional<mirelda::base::Instant> lastEvent;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"opened on the last day with activity",
         {},
         lastEvent,
         "The stand-up day: the last day before today with activity."},
        {"nothing collected before today",
         {},
         std::nullopt,
         "The stand-up day: yesterday, as no earlier day has activity yet."},
        {"a day asked for", {.date = "2025-03-07", .month = std::nullopt}, lastEvent, std::nullopt},
        {"a malformed day falls back to the stand-up day and says so",
         {.date = "2025-13-07", .month = std::nullopt},
         lastEvent,
         "The stand-up day: the last day before today with activity."},
    };
    // Today is Monday 10 March, so the last event's day is Friday the 7th. Month 13 is no date and
    // is treated like a missing one, which keeps the note; the valid 7 March drops it, although
    // the page shows the same day.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planDayPage(settings, c.params, today, c.lastEvent).standUpDayNote, c.note);
    }
}

TEST(DayPageAccounts, TheTimelineLabelsEventsByAccountOnlyWhereASourceHasSeveral) {
    // GitHub and Jira each have an unnamed account and a named one, written after an @ in the
    // setting's key; GitLab has none.
    auto settings = mirelda::store::parseSettings({{"timezone", "UTC"},
                                                   {"github.url", "https://github.com/"},
                                                   {"github@work.url", "https://ghe.corp.example"},
                                                   {"jira.url", "https://first.example"},
                                                   {"jira@acme.url", "https://acme.example/"}});
    auto page = planDayPage(settings, {}, mirelda::base::fromDbTime("2025-03-09 23:00:00"), std::nullopt);
    struct Case {
        std::string source;
        std::string externalId;
        std::optional<std::string> label;
    };
    // An external id that starts with an @ and a name belongs to that account and shows its name;
    // one without the prefix shows the host of the unnamed account's address. So @work:c0ffee
    // gives work, and c0ffee gives github.com.
    const Case cases[] = {
        {"github", "c0ffee", "github.com"},       {"github", "@work:c0ffee", "work"},
        {"jira", "@acme:QWTR-1:created", "acme"}, {"jira", "QWTR-1:created", "first.example"},
        {"gitlab", "501", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.externalId);
        mirelda::store::Event event;
        event.source = c.source;
        event.externalId = c.externalId;
        EXPECT_EQ(accountLabelShown(page, event), c.label);
    }
    // Just the named Jira account is listed, its final slash cut.
    EXPECT_EQ(page.jiraSites, (JiraSites{{"acme", "https://acme.example"}}));
}

/*
 * Checks stand-ups that cover several days. sinceLastStandup picks the days to tell from the last
 * copy or the last working days; buildSpanStandup then writes one part per active day, the open
 * work once, and the closing lines. When the previous copy showed open work, its lines are
 * compared with today's to say what is new, what stays and since when, and what has gone.
 * openWorkToKeep turns the resulting plan into the lines stored with the next copy, so the dates
 * pass from one copy to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/day_span.h"
#include "base/time.h"
#include "standup/open_work_continuity.h"
#include "standup/standup.h"
#include "standup/standup_span.h"

using namespace mirelda;
using base::DaySpan;
using standup::SinceLastFacts;
using store::Event;
using store::KeptOpenWorkLine;
using store::OpenWorkList;
using store::WorkItem;

namespace {

// The year comes last so that it can be left out; the dates in these tests fall in 2025.
date::year_month_day day(unsigned month, unsigned d, int year = 2025) {
    return date::year(year) / date::month(month) / date::day(d);
}

base::Instant utc(const char* text) {
    return base::fromDbTime(text);
}

// Copies are stored as instants, but the days of a span are local dates, so the zone decides which
// day a copy belongs to.
const base::Zone paris = base::zoneNamed("Europe/Paris");

// The source follows from the type: a transition comes from Jira, any other type from GitLab. That
// comparison has to stay ahead of the line that moves type away.
Event event(std::int64_t id, const char* at, std::string type, std::string title,
            std::optional<std::string> ref, std::optional<std::string> detail = std::nullopt) {
    Event e;
    e.id = id;
    e.source = type == "transition" ? "jira" : "gitlab";
    e.type = std::move(type);
    e.occurredAt = utc(at);
    e.title = std::move(title);
    e.project = "grp/app";
    e.ref = std::move(ref);
    e.detail = std::move(detail);
    e.raw = nlohmann::json::object();
    return e;
}

WorkItem ticket(std::string key, std::string title, std::string status) {
    WorkItem w;
    w.source = "jira";
    w.kind = "ticket";
    w.key = key;
    w.ref = key;
    w.title = std::move(title);
    w.status = std::move(status);
    w.details = {{"category", "indeterminate"}};
    w.fetchedAt = utc("2025-03-13 07:00:00");
    return w;
}

// One approval makes this merge request read "approuvée" and keeps it from waiting for review, so
// only its status can make it block. The draft, conflicts and pipeline entries are left out on
// purpose of the details: their absence must not count as a reason.
WorkItem mergeRequest(int iid, std::string title, std::string ref, std::string status) {
    WorkItem w;
    w.source = "gitlab";
    w.kind = "mr";
    w.key = "grp/app!" + std::to_string(iid);
    w.ref = std::move(ref);
    w.title = "!" + std::to_string(iid) + " " + std::move(title);
    w.status = std::move(status);
    w.since = utc("2025-03-10 09:00:00");
    w.details = {{"approvals", 1}, {"reviewers", nlohmann::json::array({"bob"})}};
    w.fetchedAt = utc("2025-03-13 07:00:00");
    return w;
}

}  // namespace

// A copy at most 7 days old sets the start: the span begins on the copy's local day. If the copy
// already told that day, only what came after its moment is new, and after is set; if it told
// earlier days, the whole day is still untold and after stays empty. Without a usable copy, the
// span is the last active day, widened around a weekend.
TEST(SinceLastStandup, StartsAtTheLastCopyOrTellsTheLastWorkingDay) {
    struct Case {
        const char* name;
        SinceLastFacts facts;
        DaySpan days;
        std::optional<base::Instant> after;
    };
    // Monday 10 March 2025 in Paris.
    const auto monday = day(3, 10);
    // Some cases need working out. After Sunday work alone, the span still starts on Saturday,
    // because the last active day before the weekend, 20 February, is too far back. With a copy on
    // the 11th and the last activity on the 7th, the end would fall before the start, so the span
    // runs to yesterday, the 12th. A copy of the 10th counts on the 17th, 7 days later, and not on
    // the 18th, where the span falls back to the stand-up day.
    const Case cases[] = {
        {"no copy, a weekday: that day alone",
         {.today = day(3, 12),
          .standUpDay = day(3, 11),
          .lastActiveBeforeWeekend = std::nullopt,
          .lastCopy = std::nullopt,
          .zone = paris},
         DaySpan::oneDay(day(3, 11)),
         std::nullopt},
        {"a Monday after Friday and Saturday work: Friday and Saturday",
         {.today = monday,
          .standUpDay = day(3, 8),
          .lastActiveBeforeWeekend = day(3, 7),
          .lastCopy = std::nullopt,
          .zone = paris},
         {day(3, 7), day(3, 8)},
         std::nullopt},
        {"a Monday after Sunday work alone: the weekend",
         {.today = monday,
          .standUpDay = day(3, 9),
          .lastActiveBeforeWeekend = day(2, 20),
          .lastCopy = std::nullopt,
          .zone = paris},
         {day(3, 8), day(3, 9)},
         std::nullopt},
        {"after a day off: the last working day with activity",
         {.today = day(3, 13),
          .standUpDay = day(3, 11),
          .lastActiveBeforeWeekend = std::nullopt,
          .lastCopy = std::nullopt,
          .zone = paris},
         DaySpan::oneDay(day(3, 11)),
         std::nullopt},
        {"a copy on Monday morning of the days before: from Monday on, all of it",
         {.today = day(3, 11),
          .standUpDay = monday,
          .lastActiveBeforeWeekend = std::nullopt,
          .lastCopy =
              standup::LastCopy{.copiedAt = utc("2025-03-10 08:30:00"), .span = {day(3, 7), day(3, 9)}},
          .zone = paris},
         DaySpan::oneDay(monday),
         std::nullopt},
        {"a copy that told its own day: from its moment on",
         {.today = day(3, 12),
          .standUpDay = day(3, 11),
          .lastActiveBeforeWeekend = std::nullopt,
          .lastCopy =
              standup::LastCopy{.copiedAt = utc("2025-03-10 16:30:00"), .span = DaySpan::oneDay(monday)},
          .zone = paris},
         {monday, day(3, 11)},
         utc("2025-03-10 16:30:00")},
        {"nothing since the copy: its day to yesterday",
         {.today = day(3, 13),
          .standUpDay = day(3, 7),
          .lastActiveBeforeWeekend = std::nullopt,
          .lastCopy =
              standup::LastCopy{.copiedAt = utc("2025-03-11 08:30:00"), .span = DaySpan::oneDay(monday)},
          .zone = paris},
         {day(3, 11), day(3, 12)},
         std::nullopt},
        {"a copy 8 days old no longer counts",
         {.today = day(3, 18),
          .standUpDay = day(3, 17),
          .lastActiveBeforeWeekend = std::nullopt,
          .lastCopy =
              standup::LastCopy{.copiedAt = utc("2025-03-10 08:30:00"), .span = DaySpan::oneDay(day(3, 7))},
          .zone = paris},
         DaySpan::oneDay(day(3, 17)),
         std::nullopt},
        {"a copy 7 days old still counts",
         {.today = day(3, 17),
          .standUpDay = day(3, 14),
          .lastActiveBeforeWeekend = std::nullopt,
          .lastCopy =
              standup::LastCopy{.copiedAt = utc("2025-03-10 08:30:00"), .span = DaySpan::oneDay(day(3, 7))},
          .zone = paris},
         {monday, day(3, 14)},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto span = standup::sinceLastStandup(c.facts);
        EXPECT_EQ(span.days, c.days);
        EXPECT_EQ(span.after, c.after);
        // The span says which copy it starts from, when it starts from one.
        bool fromCopy =
            c.facts.lastCopy && span.days.first == base::localDate(c.facts.lastCopy->copiedAt, paris);
        EXPECT_EQ(span.lastCopyAt.has_value(), fromCopy);
    }
}

// A span of one day must not differ from the ordinary stand-up of that day. Both are built from
// the same events, items and moment, so a difference in the text can only come from the span's own
// path.
TEST(SpanStandup, OneDayIsTheDaysStandupToTheByte) {
    std::vector<Event> events{event(1, "2025-03-07 09:00:00", "commit", "feat(export): ABC-1 CSV", "ABC-1"),
                              event(2, "2025-03-07 10:00:00", "mr_merged", "!12 ABC-1 CSV", "ABC-1")};
    std::vector<WorkItem> items{ticket("ABC-1", "Export CSV", "In Progress")};
    auto now = utc("2025-03-10 08:00:00");
    // This variable hides the helper function day() for the rest of the test, which is why the
    // dates below are written ::day.
    auto day = standup::buildStandup({.dayLabel = "Vendredi 7 mars",
                                      .events = events,
                                      .sources = nullptr,
                                      .workItems = items,
                                      .openWork = standup::OpenWorkMode::included},
                                     now);
    auto span = standup::buildSpanStandup(
        {.days = {{.day = ::day(3, 7), .label = "Vendredi 7 mars", .events = events}},
         .sources = nullptr,
         .workItems = items,
         .openWork = standup::OpenWorkMode::included,
         .previous = std::nullopt,
         .today = ::day(3, 10),
         .zone = paris,
         .closingLines = {}},
        now);
    EXPECT_EQ(span.text, day.text);
    // Two empty texts would also be equal, so this makes sure that the comparison above had
    // something to compare.
    ASSERT_FALSE(day.text.empty());
    // A one-day span also fills summary, unlike a longer one, which leaves it empty and lists its
    // days instead.
    EXPECT_EQ(span.summary.sections, day.summary.sections);
}

// Saturday has no events and so gets neither a heading nor an entry in the result, while the
// closing line about it is printed as given. ABC-1 has two names here: with no sources, the day
// part uses the commit's title, "CSV", and the to-do line the ticket's, "Export CSV". There is no
// previous copy, so no line is marked as new.
TEST(SpanStandup, OnePartPerDayWithActivityThenTheOpenWorkOnceThenTheClosingLines) {
    standup::SpanStandupInput input{
        .days = {{.day = day(3, 7),
                  .label = "Vendredi 7 mars",
                  .events = {event(1, "2025-03-07 09:00:00", "commit", "ABC-1 CSV", "ABC-1")}},
                 {.day = day(3, 8), .label = "Samedi 8 mars", .events = {}},
                 {.day = day(3, 9),
                  .label = "Hier",
                  .events = {event(2, "2025-03-09 09:00:00", "commit", "ABC-2 Fix totals", "ABC-2")}}},
        .sources = nullptr,
        .workItems = {ticket("ABC-1", "Export CSV", "In Progress")},
        .openWork = standup::OpenWorkMode::included,
        .previous = std::nullopt,
        .today = day(3, 10),
        .zone = paris,
        .closingLines = {"Jours non collectés : samedi 8 mars."}};
    auto standup = standup::buildSpanStandup(input, utc("2025-03-10 08:00:00"));
    EXPECT_EQ(standup.text,
              "Vendredi 7 mars :\n"
              "- ABC-1 CSV : 1 commit sur la branche principale\n"
              "\n"
              "Hier :\n"
              "- ABC-2 Fix totals : 1 commit sur la branche principale\n"
              "\n"
              "À faire :\n"
              "- ABC-1 Export CSV : In Progress\n"
              "\n"
              "Blocages : aucun\n"
              "\n"
              "Jours non collectés : samedi 8 mars.");
    // Two entries for three input days: the empty Saturday is dropped, so index 1 is Sunday the
    // 9th.
    ASSERT_EQ(standup.days.size(), 2u);
    EXPECT_EQ(standup.days[1].day, day(3, 9));
    EXPECT_TRUE(standup.summary.empty());  // a longer span's days are in `days`
}

// Lines are matched by list and item together, not by key. ABC-9 shows this: its ticket was among
// the blockers of the last copy but not in its to-do list, so today it is "nouveau" under the one
// and "depuis mardi" under the other.
TEST(OpenWorkContinuity, SaysWhatIsNewWhatStaysSinceWhenAndWhatHasGone) {
    // The last copy, on Tuesday 11 March: ABC-1 to do since the Monday before, MR !40 and ABC-9
    // blocking since that Tuesday, MR !45 blocking, the review of !12 owed.
    store::StandupCopy previous{.id = 1,
                                .copiedAt = utc("2025-03-11 08:30:00"),
                                .span = DaySpan::oneDay(day(3, 10)),
                                .openWorkShown = true,
                                .openWork = {
                                    {.list = OpenWorkList::todo,
                                     .item = "ticket:ABC-1",
                                     .key = "ABC-1",
                                     .subject = "Export CSV",
                                     .text = "Export CSV : In Progress",
                                     .since = utc("2025-03-10 08:30:00")},
                                    {.list = OpenWorkList::todo,
                                     .item = "ticket:ABC-3",
                                     .key = "ABC-3",
                                     .subject = "Old task",
                                     .text = "Old task : In Progress",
                                     .since = utc("2025-03-10 08:30:00")},
                                    {.list = OpenWorkList::todo,
                                     .item = "review:grp/app!12",
                                     .key = std::nullopt,
                                     .subject = "MR !12 Cache",
                                     .text = "MR !12 Cache : review à faire",
                                     .since = utc("2025-03-11 08:30:00")},
                                    {.list = OpenWorkList::blockers,
                                     .item = "mr:grp/app!40",
                                     .key = "ABC-9",
                                     .subject = "MR !40 Fix totals",
                                     .text = "MR !40 Fix totals : conflits à résoudre",
                                     .since = utc("2025-03-11 08:30:00")},
                                    {.list = OpenWorkList::blockers,
                                     .item = "mr:grp/app!45",
                                     .key = "ABC-4",
                                     .subject = "MR !45 Rates",
                                     .text = "MR !45 Rates : pipeline en échec",
                                     .since = utc("2025-03-11 08:30:00")},
                                    {.list = OpenWorkList::blockers,
                                     .item = "ticket:ABC-9",
                                     .key = "ABC-9",
                                     .subject = "Fix totals",
                                     .text = "Fix totals : Bloqué",
                                     .since = utc("2025-03-11 08:30:00")},
                                }};
    // Thursday 13 March: ABC-3 closed, !45 merged and !12 reviewed on Wednesday; ABC-9 and !40 still block;
    // ABC-7 is new.
    std::vector<Event> events{
        event(1, "2025-03-12 09:00:00", "transition", "Old task", "ABC-3", "In Progress → Terminé"),
        event(2, "2025-03-12 10:00:00", "mr_merged", "!45 Rates", "ABC-4"),
        event(3, "2025-03-12 11:00:00", "review", "!12 Cache", std::nullopt),
        event(4, "2025-03-12 12:00:00", "commit", "ABC-1 more", "ABC-1"),
    };
    // ABC-3, MR !45 and the review of !12 are missing here, which is what makes their old lines
    // count as gone. The events of the 12th then say why: the transition gives "terminé", the
    // merge "mergée" and the review "review faite". The review event has no ref, so the "!12" in
    // its title is what links it to the old line.
    std::vector<WorkItem> items{
        ticket("ABC-1", "Export CSV", "In Progress"), ticket("ABC-9", "Fix totals", "Bloqué"),
        ticket("ABC-7", "New work", "In Progress"), mergeRequest(40, "Fix totals", "ABC-9", "conflict")};
    standup::SpanStandupInput input{.days = {{.day = day(3, 12), .label = "Hier", .events = events}},
                                    .sources = nullptr,
                                    .workItems = items,
                                    .openWork = standup::OpenWorkMode::included,
                                    .previous = previous,
                                    .today = day(3, 13),
                                    .zone = paris,
                                    .closingLines = {}};
    auto now = utc("2025-03-13 08:00:00");
    auto standup = standup::buildSpanStandup(input, now);
    // Skips the part for the 12th, which is not the subject here.
    auto open = standup.text.substr(standup.text.find("À faire"));
    // Ages count working days from the stored date to Thursday the 13th: from Monday the 10th that
    // is 3, from Tuesday the 11th it is 2. Lines that have gone come after the current ones of
    // their list. The ticket's blocker line says only "depuis mardi", as its status already reads
    // "Bloqué", while the conflict line needs "bloqué depuis mardi".
    EXPECT_EQ(open,
              "À faire :\n"
              "- ABC-1 Export CSV : In Progress, depuis lundi (3 j ouvrés)\n"
              "- ABC-9 Fix totals : Bloqué, MR !40 approuvée, nouveau\n"
              "- ABC-7 New work : In Progress, nouveau\n"
              "- ABC-3 Old task : terminé\n"
              "- MR !12 Cache : review faite\n"
              "\n"
              "Blocages :\n"
              "- ABC-9 MR !40 Fix totals : conflits à résoudre, bloqué depuis mardi (2 j ouvrés)\n"
              "- ABC-9 Fix totals : Bloqué, depuis mardi (2 j ouvrés)\n"
              "- ABC-4 MR !45 Rates : débloqué, mergée")
        << standup.text;

    // The next copy keeps each line since when the last one had it; a new line since the copy.
    auto kept = standup::openWorkToKeep(*standup.plan, previous, now);
    // The loop below checks only the lines it meets, so a line lost on the way would pass
    // unnoticed without this count.
    ASSERT_EQ(kept.size(), standup.plan->kept.size());
    for (const auto& line : kept) {
        SCOPED_TRACE(line.item);
        if (line.item == "ticket:ABC-1") {
            // The date stays Monday the 10th, older than the copy of the 11th that carried it.
            // Taking the copy's own time instead would restart the age at each copy.
            EXPECT_EQ(line.since, utc("2025-03-10 08:30:00"));
            EXPECT_EQ(line.text,
                      "Export CSV : In Progress");  // as shown, without what it says of the last copy
        } else if (line.item == "ticket:ABC-7") {
            // Absent from the previous copy, so its age starts at the moment of this one.
            EXPECT_EQ(line.since, now);
        } else if (line.item == "mr:grp/app!40" && line.list == OpenWorkList::blockers) {
            // The list is part of the condition because an item can stand in both lists, each with
            // its own date.
            EXPECT_EQ(line.since, utc("2025-03-11 08:30:00"));
        }
    }
}

// A previous copy exists but did not show the open work, so its empty list says nothing about what
// was open then. Comparing against it would mark ABC-1 as "nouveau"; instead the line carries no
// remark at all.
TEST(OpenWorkContinuity, NothingToCompareWithoutACopyThatShowedOpenWork) {
    std::vector<WorkItem> items{ticket("ABC-1", "Export CSV", "In Progress")};
    standup::SpanStandupInput input{.days = {{.day = day(3, 12), .label = "Hier", .events = {}}},
                                    .sources = nullptr,
                                    .workItems = items,
                                    .openWork = standup::OpenWorkMode::included,
                                    .previous = store::StandupCopy{.id = 1,
                                                                   .copiedAt = utc("2025-03-11 08:30:00"),
                                                                   .span = DaySpan::oneDay(day(3, 3)),
                                                                   .openWorkShown = false,
                                                                   .openWork = {}},
                                    .today = day(3, 13),
                                    .zone = paris,
                                    .closingLines = {}};
    // The only day has no events, so its "Hier" heading is left out and the text begins with the
    // to-do list.
    EXPECT_EQ(standup::buildSpanStandup(input, utc("2025-03-13 08:00:00")).text,
              "À faire :\n- ABC-1 Export CSV : In Progress\n\nBlocages : aucun");
}

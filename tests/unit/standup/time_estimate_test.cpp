/*
 * Pins how a day's events become minutes per ticket, and how those minutes are then rounded. Small
 * builders make events on one fixed day and the expected lines; estimateDayTime turns the events
 * into lines under a TimeRule, roundTimes works on finished lines in a separate step, and
 * timeRuleText puts the rule into words. Most expectations are exact minutes worked out by hand,
 * so a change to a threshold or to the sharing of minutes shows up here as a changed number.
 */
#include "standup/time_estimate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"

using namespace mirelda;
using standup::estimateDayTime;
using standup::roundTimes;
using standup::TicketTime;
using standup::TimeBasis;
using standup::TimeRule;
using store::Event;

namespace {

// Tuesday 4 March 2025, counted in UTC.
const base::Instant dayStart = base::fromDbTime("2025-03-04 00:00:00");
const base::Instant dayEnd = base::fromDbTime("2025-03-05 00:00:00");

// The static counter gives each event its own id across all tests of the process, rising in the
// order of creation. The title holds no key, so a ticket has to come from ref.
Event at(const char* hhmm, std::string source, std::string type, std::optional<std::string> ref = {}) {
    static std::int64_t nextId = 0;
    Event e;
    e.id = ++nextId;
    e.source = std::move(source);
    e.type = std::move(type);
    e.title = "t";
    e.ref = std::move(ref);
    e.occurredAt = base::fromDbTime(std::string("2025-03-04 ") + hhmm + ":00");
    return e;
}

Event commit(const char* hhmm, std::string ref) {
    return at(hhmm, "github", "commit", std::move(ref));
}

// Sets the end that at() leaves open; the case of a meeting without an end calls at() directly for
// that reason.
Event meeting(const char* from, const char* until, std::optional<std::string> ref = {},
              std::string source = "teams") {
    Event e = at(from, std::move(source), "meeting", std::move(ref));
    e.endedAt = base::fromDbTime(std::string("2025-03-04 ") + until + ":00");
    return e;
}

TicketTime line(std::string ticket, std::int64_t minutes, TimeBasis basis) {
    // Worked out before ticket is moved from in the return. A repository such as o/tools has a
    // slash and the meetings line has its own name, so neither counts as a ticket key.
    bool key = ticket != standup::meetingsLine && ticket.find('/') == std::string::npos;
    return {.ticket = std::move(ticket), .isTicketKey = key, .minutes = minutes, .basis = basis};
}

}  // namespace

TEST(TimeEstimate, ADayOfMeetingsCommitsALoneCommentAndAGapFollowsTheRule) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<TicketTime> expected;
    };
    Event comment = at("14:00", "jira", "comment", "ABC-2");
    Event repoPush = at("11:00", "github", "push");
    repoPush.project = "o/tools";
    // In the first case the run 09:30 to 10:45 lasts 75 minutes and loses the 30 it shares with
    // the meeting, which leaves 45. The 50 minute gap leaves two runs of 20 minutes, so 40. For
    // the shared minutes, ABC-2's lone commit covers 10:15 to 10:30, inside ABC-1's run of 40
    // minutes; those 15 are nearer to 10:30 than to 10:00 or 10:40, so ABC-1 keeps 25. The
    // meetings line comes last even when it is the longest.
    std::vector<Case> cases = {
        {"a meeting takes its minutes from the commits it overlaps; the rest of the run counts",
         {meeting("09:00", "10:00"), commit("09:30", "ABC-1"), commit("10:15", "ABC-1"),
          commit("10:45", "ABC-1")},
         {line("ABC-1", 45, TimeBasis::estimate), line("Réunions", 60, TimeBasis::meeting)}},
        {"a lone comment counts the shortest run, up to its time",
         {comment},
         {line("ABC-2", 15, TimeBasis::estimate)}},
        {"a gap of 50 minutes cuts a ticket's work into two runs",
         {commit("15:00", "ABC-3"), commit("15:20", "ABC-3"), commit("16:10", "ABC-3"),
          commit("16:30", "ABC-3")},
         {line("ABC-3", 40, TimeBasis::estimate)}},
        {"a gap of exactly 45 minutes keeps the run whole",
         {commit("15:00", "ABC-3"), commit("15:45", "ABC-3")},
         {line("ABC-3", 45, TimeBasis::estimate)}},
        {"a meeting whose title holds a key counts for that ticket, with its work",
         {meeting("09:00", "09:30", "ABC-1"), commit("10:00", "ABC-1"), commit("10:30", "ABC-1")},
         {line("ABC-1", 60, TimeBasis::estimate)}},
        {"a minute two tickets' runs share goes to the ticket of the nearest event",
         {commit("10:00", "ABC-1"), commit("10:30", "ABC-2"), commit("10:40", "ABC-1")},
         {line("ABC-1", 25, TimeBasis::estimate), line("ABC-2", 15, TimeBasis::estimate)}},
        {"overlapping meetings and calls count each minute once, the first one holding it",
         {meeting("14:00", "15:00"), meeting("14:30", "15:30", "ABC-5", "manual")},
         {line("ABC-5", 30, TimeBasis::call), line("Réunions", 60, TimeBasis::meeting)}},
        {"work without a ticket counts for its repository; notes count nothing",
         {repoPush, at("11:05", "manual", "note", "ABC-9")},
         {line("o/tools", 15, TimeBasis::estimate)}},
        {"a meeting without an end counts nothing", {at("09:00", "teams", "meeting")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(estimateDayTime(c.events, dayStart, dayEnd, TimeRule{}), c.expected);
    }
}

TEST(TimeEstimate, TheDaysTotalNeverPassesTheWorkingDay) {
    // Three hours of meetings, then commits every half hour from noon to six: eight and a half hours.
    std::vector<Event> events = {meeting("08:00", "11:00")};
    // Half an hour between commits is within the default gap of 45 minutes, so each ticket has one
    // unbroken run.
    for (int hour = 12; hour < 18; ++hour) {
        for (const char* minute : {":00", ":30"}) {
            events.push_back(commit((std::to_string(hour) + minute).c_str(), hour < 15 ? "ABC-1" : "ABC-2"));
        }
    }
    events.push_back(commit("18:00", "ABC-2"));
    auto times = estimateDayTime(events, dayStart, dayEnd, TimeRule{});
    // The meetings stay whole; the estimates (ABC-1 12:00-14:30, ABC-2 15:00-18:00: 150 + 180) give
    // way in proportion to fit 480 minutes.
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[2], line("Réunions", 180, TimeBasis::meeting));
    // The two estimates must fill the remaining 300 minutes exactly, so rounding the shares may
    // not lose or add a minute.
    EXPECT_EQ(times[0].minutes + times[1].minutes, 300);
    // 150 * 300 / 330 is 136.4, which gives 136 and leaves 164 for ABC-2.
    EXPECT_EQ(times[0].minutes, 136);

    // Meetings alone past the working day share it out in proportion.
    auto meetings = estimateDayTime({meeting("07:00", "12:00", "ABC-9"), meeting("12:00", "16:00")}, dayStart,
                                    dayEnd, TimeRule{});
    // 300 and 240 minutes make 540. Scaled to 480 they are 266.7 and 213.3, so 267 and 213.
    EXPECT_EQ(meetings, (std::vector<TicketTime>{line("ABC-9", 267, TimeBasis::meeting),
                                                 line("Réunions", 213, TimeBasis::meeting)}));
}

TEST(TimeEstimate, TheThresholdsAreTheRulesSettings) {
    // With a gap of 60 the two ABC-3 commits, 50 minutes apart, form one run, where the default
    // rule would cut them. The result stays at 50 although round is 15, because estimateDayTime
    // does not round.
    TimeRule rule{.runGap = 60, .loneEvent = 30, .workingDay = 480, .round = 15};
    std::vector<Event> events = {commit("15:00", "ABC-3"), commit("15:50", "ABC-3"),
                                 commit("18:00", "ABC-4")};
    EXPECT_EQ(estimateDayTime(events, dayStart, dayEnd, rule),
              (std::vector<TicketTime>{line("ABC-3", 50, TimeBasis::estimate),
                                       line("ABC-4", 30, TimeBasis::estimate)}));
}

TEST(TimeEstimate, RoundingKeepsEveryLineAndTheWorkingDay) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> minutes;
        std::int64_t step;
        std::vector<std::int64_t> expected;
    };
    // Three lines of 160 each round to 165, which makes 495; the first gives back one step of 15
    // to return to 480. The 5 would round to 0 and is held at one step instead. A step of 1 leaves
    // the lines alone, even at 488 minutes in total.
    std::vector<Case> cases = {
        {"to the nearest quarter hour, half up", {52, 53, 67, 68}, 15, {45, 60, 60, 75}},
        {"a short line counts one step", {5}, 15, {15}},
        {"a step of 1 keeps the minutes", {7, 481}, 1, {7, 481}},
        {"lines rounded up past the working day give a step back", {160, 160, 160}, 15, {150, 165, 165}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TicketTime> lines;
        for (auto m : c.minutes) {
            // The size is read before the push, so the tickets are ABC-0, ABC-1 and so on, each a
            // line of its own.
            lines.push_back(line("ABC-" + std::to_string(lines.size()), m, TimeBasis::estimate));
        }
        std::vector<std::int64_t> rounded;
        for (const auto& l : roundTimes(lines, c.step, 480)) {
            rounded.push_back(l.minutes);
        }
        EXPECT_EQ(rounded, c.expected);
    }
}

TEST(TimeEstimate, TheRuleTextNamesTheThresholdsInUse) {
    // The gap, the lone event and the working day differ from the defaults used above, so a text
    // with fixed numbers would fail. 450 minutes must read as 7 h 30.
    auto text = standup::timeRuleText({.runGap = 50, .loneEvent = 10, .workingDay = 450, .round = 30});
    EXPECT_NE(text.find("more than 50 minutes apart"), std::string::npos) << text;
    EXPECT_NE(text.find("at least 10 minutes"), std::string::npos) << text;
    EXPECT_NE(text.find("working day of 7 h 30"), std::string::npos) << text;
    EXPECT_NE(text.find("nearest 30 minutes"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Réunions\""), std::string::npos) << text;
}

/*
 * Checks how a day's events and the user's corrections become timesheet lines, how typed times are
 * read, and how the block is rendered. All times are in UTC on 4 March 2025, so no zone offset
 * enters the figures. day() gives the events shared by the first and last tests, which pass them
 * to buildTimeBlock with the default rule; the last one then renders the block and searches the
 * HTML.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"
#include "views/html.h"
#include "views/time_block.h"
#include "views/time_block_view.h"

using namespace mirelda;
using namespace mirelda::views;
using standup::TimeBasis;
using store::Event;

namespace {

const base::Zone utc = base::zoneNamed("UTC");
const base::Instant dayStart = base::fromDbTime("2025-03-04 00:00:00");
const base::Instant dayEnd = base::fromDbTime("2025-03-05 00:00:00");

// Takes the time as HH:MM on the day between dayStart and dayEnd; the static counter gives each
// event a new id.
Event event(const char* hhmm, std::string type, std::optional<std::string> ref, std::string title = "t") {
    static std::int64_t nextId = 0;
    Event e;
    e.id = ++nextId;
    e.source = "gitlab";
    e.type = std::move(type);
    e.title = std::move(title);
    e.ref = std::move(ref);
    e.occurredAt = base::fromDbTime(std::string("2025-03-04 ") + hhmm + ":00");
    return e;
}

// With the default rule these events are expected to give 45 minutes for ABC-1 and 15 for ABC-2.
std::vector<Event> day() {
    return {event("09:00", "comment", "ABC-1"), event("09:40", "comment", "ABC-1"),
            event("11:00", "comment", "ABC-2")};
}

}  // namespace

TEST(TimeBlock, CorrectionsReplaceTheirLinesFiguresAndAddTheLinesTheEstimateLacks) {
    store::TicketTitleMap titles = {{"ABC-1", "Export the invoices"}};
    // One correction of each kind: ABC-2 replaces an estimate, Formation is free text, ABC-7 is a
    // ticket without events, and the last belongs to the next day.
    std::vector<store::TimeCorrection> corrections = {
        {.day = "2025-03-04", .ticket = "ABC-2", .minutes = 60},
        {.day = "2025-03-04", .ticket = "Formation", .minutes = 90},
        {.day = "2025-03-04", .ticket = "ABC-7", .minutes = 30},
        {.day = "2025-03-05", .ticket = "ABC-1", .minutes = 600},
    };
    auto block = buildTimeBlock(day(), dayStart, dayEnd, utc, titles, corrections, standup::TimeRule{});
    ASSERT_EQ(block.lines.size(), 4u);
    // An uncorrected line leaves estimate empty, since its minutes already are the estimate; the
    // field holds the figure that a correction replaced.
    EXPECT_EQ(block.lines[0], (TimesheetLine{.day = "2025-03-04",
                                             .ticket = "ABC-1",
                                             .isTicketKey = true,
                                             .title = "Export the invoices",
                                             .minutes = 45,
                                             .basis = TimeBasis::estimate,
                                             .estimate = std::nullopt,
                                             .description = "2 commentaires"}));
    EXPECT_EQ(block.lines[1].minutes, 60);
    EXPECT_EQ(block.lines[1].basis, TimeBasis::correction);
    EXPECT_EQ(block.lines[1].estimate, 15);
    EXPECT_EQ(block.lines[2].ticket, "Formation");
    EXPECT_FALSE(block.lines[2].isTicketKey);
    EXPECT_EQ(block.lines[2].title, "Formation");
    EXPECT_EQ(block.lines[2].estimate, std::nullopt);
    EXPECT_TRUE(block.lines[3].isTicketKey);
    // Another day's correction stays on its day.
    EXPECT_EQ(block.total, 45 + 60 + 90 + 30);
}

TEST(TimeBlock, ReadsTheTimesAUserTypes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> minutes;
    };
    // The upper limit is a full day: 24:00 gives 1440 and 24:01 is refused. After a colon the
    // minutes need two digits and must stay below 60, while 1h5 is read as 65. Zero is a valid
    // time and differs from nullopt, which means the text was refused.
    const Case cases[] = {
        {"90", 90},
        {"1:30", 90},
        {"1h30", 90},
        {"1 h 30", 90},
        {"1 H 05", 65},
        {"2 h", 120},
        {"2h", 120},
        {"45 min", 45},
        {"45m", 45},
        {"0", 0},
        {"24:00", 1440},
        {"24:01", std::nullopt},
        {"1:75", std::nullopt},
        {"1:3", std::nullopt},
        {"1h5", 65},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"1h30min", 90},
        {"1:30min", std::nullopt},
        {"123456", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTimeText(c.text), c.minutes);
    }
}

TEST(TimeBlock, TheBlockShowsEachLineInAFieldAndOthersTextInert) {
    std::vector<Event> events = day();
    // An event without a ticket whose project name holds markup: the name must show up escaped,
    // and no raw tag may reach the page.
    events.push_back(event("12:00", "comment", std::nullopt));
    events.back().project = "<b>grp/app</b>";
    auto block =
        buildTimeBlock(events, dayStart, dayEnd, utc, {},
                       {{.day = "2025-03-04", .ticket = "ABC-2", .minutes = 60}}, standup::TimeRule{});
    Html html;
    appendTimeBlock(html, block, std::string("https://acme.example"));
    auto text = html.str();
    EXPECT_NE(text.find(R"(<h2 id="time-title" class="time-title" lang="fr">Temps</h2>)"), std::string::npos);
    EXPECT_NE(text.find(R"(<a class="ticket-key" href="https://acme.example/browse/ABC-1">ABC-1</a>)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(value="1 h" autocomplete="off" spellcheck="false" aria-label="Time for ABC-2")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("corrected (estimate 15 min)"), std::string::npos);
    EXPECT_EQ(text.find("<b>"), std::string::npos);
    EXPECT_NE(text.find("&lt;b&gt;grp/app&lt;/b&gt;"), std::string::npos);
    // Taking the wording from timeRuleText avoids a second copy of it here; only its first 40
    // bytes are compared.
    EXPECT_NE(text.find(standup::timeRuleText(standup::TimeRule{}).substr(0, 40)), std::string::npos);
}

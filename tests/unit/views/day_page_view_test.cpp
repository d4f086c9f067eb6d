/*
 * Renders day pages to HTML and looks for exact pieces of markup in the result. Most tests start
 * from one page for 3 March 2025, change the fields they are about and render again, so no loader
 * or database takes part. Events are stored in UTC while the page is in Paris time, one hour ahead
 * in March, which is why the expected clock times differ from the stored ones. The last test
 * compares a page drawn in two parts with the same page drawn whole.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "views/day_page_view.h"

using namespace mirelda;
using namespace mirelda::views;

namespace {

// The match is literal, so a change in attribute order, spacing or escaping makes an expected
// piece go missing.
bool contains(const std::string& html, const std::string& part) {
    return html.find(part) != std::string::npos;
}

// Fills the fields these tests need in common; the rest, such as the link, the end and the
// highlight, stay as a new event has them until a test sets them.
store::Event storedEvent(std::int64_t id, std::string source, std::string type, const char* utc,
                         std::string title) {
    store::Event e;
    e.id = id;
    e.source = std::move(source);
    e.type = std::move(type);
    e.occurredAt = base::fromDbTime(utc);
    e.title = std::move(title);
    return e;
}

// A page as the loader would build it for Monday 3 March 2025, today being Monday 10 March.
DayPage pageWith(std::vector<store::Event> events, bool onlyHighlighted = false) {
    DayPage page;
    page.tz = "Europe/Paris";
    page.zone = base::zoneNamed(page.tz);
    // Days are held as the instant of local midnight: 23:00 UTC on 9 March is 00:00 on the 10th in
    // Paris, and likewise for the 3rd on the next line.
    page.today = base::fromDbTime("2025-03-09 23:00:00");
    page.date = base::fromDbTime("2025-03-02 23:00:00");
    page.standUpDay = page.date;
    // The neighbours are reached through the zone, as a local day is not 24 hours long when the
    // clocks change.
    page.prev = shiftDay(page.date, -1, page.zone);
    page.next = shiftDay(page.date, 1, page.zone);
    page.onlyHighlighted = onlyHighlighted;
    page.events = std::move(events);
    // Counts stored events, not drawn rows, so two highlighted pushes folded into one row would
    // count as two.
    for (const auto& e : page.events) {
        page.highlightedCount += e.highlighted ? 1 : 0;
    }
    // The order matters here: the rows are built from the events already moved into the page, and
    // the shades from the rows.
    page.rows = buildRows(page.events);
    page.shades = shadeRows(page.rows);
    page.blockMonth = date::year{2025} / date::March;
    page.month.label = "Mars 2025";
    page.prevMonth = "2025-02";
    page.dayLabel = "Lundi 3 mars";
    page.sourceConfigured = true;
    return page;
}

}  // namespace

TEST(DayPageView, EscapesEveryTextFromTheDatabase) {
    // The hostile texts use different tags, so a failed check points to its source: script for the
    // title, img for the reference, i for the ticket title, x for the month's list, gitlab for the
    // source's name and status for the status line. The b tag stands in both the detail and the
    // sync error.
    auto e = storedEvent(7, "gitlab", "comment", "2025-03-03 09:00:00", "<script>alert(1)</script>");
    e.detail = "\"quoted\" & <b>bold</b>";
    e.project = "grp/<app>";
    e.ref = "QWTR-1\"><img src=x onerror=alert(1)>";
    // This scheme needs no angle bracket to run in a link, so escaping alone would not stop it;
    // the address must not appear at all.
    e.url = "javascript:alert(1)";
    auto page = pageWith({e});
    page.tickets = {{*e.ref, "<i>title</i>"}};
    page.jiraUrl = "https://acme.atlassian.net";
    page.syncStates = {{.source = "<gitlab>",
                        .lastRunAt = base::fromDbTime("2025-03-03 13:05:00"),
                        .lastError = "<b>HTTP 500</b>"}};
    page.month.titles[MonthOverview::opened] = {"!1 <x> (p)"};
    page.month.counts[MonthOverview::opened] = 1;
    auto html = renderDayPage(page, "<status>");
    EXPECT_FALSE(contains(html, "<script>"));
    EXPECT_FALSE(contains(html, "<img src=x"));
    EXPECT_FALSE(contains(html, "<b>"));
    EXPECT_FALSE(contains(html, "<i>"));
    EXPECT_FALSE(contains(html, "<x>"));
    EXPECT_FALSE(contains(html, "<gitlab>"));
    EXPECT_FALSE(contains(html, "<status>"));
    EXPECT_FALSE(contains(html, "javascript:"));
    // The title must still be shown in escaped form; the checks above would also pass if it were
    // dropped.
    EXPECT_TRUE(contains(html, "&lt;script&gt;alert(1)&lt;/script&gt;"));
    // Within the Jira link the reference is percent-encoded, so its quote cannot close the
    // attribute.
    EXPECT_TRUE(contains(
        html, "https://acme.atlassian.net/browse/QWTR-1%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"));
}

TEST(DayPageView, LinksOnlyWebAddressesAndMarksTheRows) {
    auto pushA = storedEvent(1, "github", "push", "2025-03-03 08:00:00", "pushed");
    // Each push reports a size of 2, so the merged row adds up to 4 commits.
    pushA.raw = {{"payload", {{"ref", "refs/heads/main"}, {"size", 2}}}};
    pushA.url = "https://github.com/me/tool/compare/a...b";
    // The copy keeps the project, branch, title and link of the first push and comes half an hour
    // later, and the two are expected to fold into one row.
    auto pushB = pushA;
    pushB.id = 2;
    pushB.occurredAt = base::fromDbTime("2025-03-03 08:30:00");
    pushB.highlighted = true;
    auto call = storedEvent(3, "manual", "meeting", "2025-03-03 13:00:00", "Call with ops");
    // The end at 13:30 UTC is what the edit data must give as 14:30.
    call.endedAt = base::fromDbTime("2025-03-03 13:30:00");
    call.url = "ftp://files.example/x";
    auto html = renderDayPage(pageWith({pushA, pushB, call}), "");

    EXPECT_TRUE(contains(html, "href=\"https://github.com/me/tool/compare/a...b\""));
    EXPECT_FALSE(contains(html, "ftp://"));
    // The merged row carries the ids of both pushes, so its one box stands for the two stored
    // events.
    EXPECT_TRUE(contains(html, "data-ids=\"1,2\""));
    EXPECT_TRUE(contains(html, "push ×2"));
    EXPECT_TRUE(contains(html, "2 pushes · 4 commits · on main · 09:00 → 09:30"));
    EXPECT_TRUE(contains(html, "class=\"row tone-1\""));
    EXPECT_TRUE(contains(html, "class=\"row tone-teams\""));
    EXPECT_TRUE(contains(html, "class=\"cell-tool source-github\""));
    // One of two pushes highlighted: the box is not ticked.
    EXPECT_FALSE(contains(html, "data-ids=\"1,2\" checked"));
    // The bracket right after the attribute shows that no checked mark follows: the call is not
    // highlighted.
    EXPECT_TRUE(contains(html, "data-ids=\"3\">"));
    // The stored type is meeting, but the row and the edit data both name it call.
    EXPECT_TRUE(contains(html, ">call<button"));
    EXPECT_TRUE(contains(html, "aria-label=\"Edit this entry\""));
    EXPECT_TRUE(contains(html, "&quot;kind&quot;:&quot;call&quot;"));
    EXPECT_TRUE(contains(html, "&quot;end&quot;:&quot;14:30&quot;"));
    // Each box is named after its row, and a merged row lists its pushes in the page, not in a tooltip.
    EXPECT_TRUE(contains(html, "aria-label=\"Highlight 09:00 github push ×2: pushed\""));
    EXPECT_TRUE(contains(html, "aria-label=\"Highlight 14:00 manual call: Call with ops\""));
    EXPECT_TRUE(contains(html,
                         "<details class=\"push-list\"><summary>The pushes</summary><ul><li>09:00 pushed</li>"
                         "<li>09:30 pushed</li></ul></details>"));
}

TEST(DayPageView, ShowsTheHeaderNavigationAndFooter) {
    auto page = pageWith({storedEvent(1, "jira", "transition", "2025-03-03 09:00:00", "Done")});
    // The picked month differs from the day's own month, so the links below must carry it along
    // for it to survive a change of day.
    page.pickedMonth = "2025-01";
    auto html = renderDayPage(page, "Automatic collection every 30 min");
    EXPECT_TRUE(contains(html, ">Monday, 3 March 2025</h1>"));
    EXPECT_TRUE(contains(html, ">1 event</span>"));
    EXPECT_TRUE(
        contains(html, "id=\"prev\" class=\"nav-link\" href=\"#/?date=2025-03-02&amp;month=2025-01\""));
    EXPECT_TRUE(
        contains(html, "id=\"next\" class=\"nav-link\" href=\"#/?date=2025-03-04&amp;month=2025-01\""));
    // The picker stops at today, 10 March, and not at the day shown.
    EXPECT_TRUE(contains(html, "id=\"day-picker\" type=\"date\" value=\"2025-03-03\" max=\"2025-03-10\""));
    EXPECT_TRUE(contains(html, "data-month=\"2025-01\""));
    // The filter is off, so the switch's link is the one that turns it on.
    EXPECT_TRUE(contains(html,
                         "id=\"highlight-switch\" class=\"switch\" role=\"switch\" aria-checked=\"false\" "
                         "href=\"#/?date=2025-03-03&amp;highlighted=1&amp;month=2025-01\""));
    // The helper sets a previous month but no next one, which leaves this arrow disabled.
    EXPECT_TRUE(contains(html, "id=\"month-next\" class=\"nav-link disabled\" href=\"#\""));
    EXPECT_TRUE(contains(html, ">Never synced.</span>"));
    EXPECT_TRUE(contains(html, ">Automatic collection every 30 min</span>"));
    EXPECT_TRUE(contains(html, "id=\"theme-switch\""));
    EXPECT_FALSE(contains(html, "No source is set up yet"));

    // Turns the same page into today's: there is no next day, and the fresh render must show the
    // arrow disabled, one source synced and one failed.
    page.next.reset();
    page.date = page.today;
    page.syncStates = {
        {.source = "github", .lastRunAt = base::fromDbTime("2025-03-03 13:05:00"), .lastError = {}},
        {.source = "gitlab",
         .lastRunAt = base::fromDbTime("2025-03-03 13:05:00"),
         .lastError = "HTTP 500 from gitlab.example"}};
    page.sourceConfigured = false;
    html = renderDayPage(page, "");
    EXPECT_TRUE(contains(html,
                         "id=\"next\" class=\"nav-link disabled\" href=\"#\" title=\"Next day (→)\" "
                         "aria-label=\"Next day\" aria-disabled=\"true\" tabindex=\"-1\">"));
    // Only the disabled stand-ins leave the Tab order.
    EXPECT_TRUE(contains(html,
                         "id=\"month-next\" class=\"nav-link disabled\" href=\"#\" title=\"Next month\" "
                         "aria-disabled=\"true\" tabindex=\"-1\">"));
    // The tag closes right after the label, so the working arrow has neither aria-disabled nor a
    // tabindex.
    EXPECT_TRUE(contains(html, "title=\"Previous day (←)\" aria-label=\"Previous day\">‹</a>"));
    EXPECT_TRUE(contains(html, "<span class=\"sync-state\">github: synced 3 Mar 14:05</span>"));
    EXPECT_TRUE(contains(html,
                         "<span class=\"sync-state failed\">gitlab: synced 3 Mar 14:05 (failed)"
                         "<span class=\"sync-error\"> — HTTP 500 from gitlab.example</span></span>"));
    EXPECT_TRUE(contains(html,
                         "No source is set up yet: open the <a href=\"#/settings\">settings</a> to add your "
                         "GitHub, GitLab, Jira and Teams accounts."));
}

TEST(DayPageView, TheFooterSaysWhenTheSavedZoneIsNotKnown) {
    auto page = pageWith({});
    EXPECT_FALSE(contains(renderDayPage(page, ""), "zone-warning"));
    page.zoneWarning =
        "The saved time zone \"Mars/<b>\" is not known: days are counted in this computer's zone "
        "(Etc/UTC) until another is chosen in the settings.";
    auto html = renderDayPage(page, "");
    // Looks from the footer on, so a warning drawn elsewhere would not count. If there were no
    // footer, find would give npos and substr would throw, which fails the test too.
    auto footer = html.substr(html.find("<footer"));
    EXPECT_TRUE(contains(footer, "<span id=\"zone-warning\" class=\"sync-state failed\" role=\"alert\">"));
    EXPECT_TRUE(contains(footer, "Mars/&lt;b&gt;")) << footer;
    EXPECT_TRUE(contains(footer, "counted in this computer&#39;s zone (Etc/UTC) until another")) << footer;
}

TEST(DayPageView, SaysWhyTheTimelineIsEmpty) {
    struct Case {
        const char* name;
        bool onlyHighlighted;
        bool configured;
        const char* text;
    };
    // The highlight filter decides first: with it on, the text is the same whether or not a source
    // is set up. The setup state matters just for the other two.
    const Case cases[] = {
        {"highlighted only", true, true, "No highlighted rows for this day."},
        {"highlighted only without sources", true, false, "No highlighted rows for this day."},
        {"sources set up", false, true,
         "No activity recorded for this day. Use Collect… to fetch the latest events."},
        {"nothing set up", false, false,
         "No activity recorded for this day. Set up your sources in the settings, then use Collect… to fetch "
         "them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = pageWith({}, c.onlyHighlighted);
        page.sourceConfigured = c.configured;
        auto html = renderDayPage(page, "");
        EXPECT_TRUE(contains(html, std::string("<td colspan=\"6\" class=\"empty\">") + c.text + "</td>"));
    }
    auto html = renderDayPage(pageWith({}, true), "");
    EXPECT_TRUE(contains(html, ">0 highlighted</span>"));
}

TEST(DayPageView, MonthTilesCarryTheirTitlesOnlyWhenThereAreAny) {
    auto page = pageWith({});
    // The counts follow the order of the tiles: 2 opened, 0 merged, 1 reviewed. The merged tile
    // gets no titles, so it is the one expected as a plain div.
    page.month.counts = {2, 0, 1};
    page.month.titles[MonthOverview::opened] = {"!12 Add login (grp/app)", "#4 Fix (me/tool)"};
    page.month.titles[MonthOverview::reviewed] = {"!9 Docs (grp/app)"};
    auto html = renderDayPage(page, "");
    // A tile with requests opens on their list (by keyboard too); one without stays a plain tile.
    EXPECT_TRUE(contains(
        html,
        "<details class=\"month-tile opened\"><summary><span class=\"month-count\">2</span>"
        "<span class=\"month-category\" lang=\"fr\">MR créées</span></summary><ul class=\"month-titles\">"
        "<li>!12 Add login (grp/app)</li><li>#4 Fix (me/tool)</li></ul></details>"));
    EXPECT_TRUE(contains(html,
                         "<div class=\"month-tile merged\"><span class=\"month-count\">0</span>"
                         "<span class=\"month-category\" lang=\"fr\">MR mergée</span>"));
    EXPECT_TRUE(contains(html, "<span class=\"month-category\" lang=\"fr\">review effectuée</span>"));
    EXPECT_TRUE(
        contains(html, "id=\"month-prev\" class=\"nav-link\" href=\"#/?date=2025-03-03&amp;month=2025-02\""));
}

TEST(DayPageView, TheWindowGetsTheRowsPastTheFirstScreensApart) {
    // Moves on by one character after each match; the search ends when find returns npos.
    auto countOf = [](std::string_view text, std::string_view part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    struct Case {
        std::size_t events;
        std::size_t firstRows;  // as many as fill the window
    };
    // The pairs sit around the limit: 50 of 50 leaves nothing for later, 51 of 50 leaves one row,
    // 300 of 29 leaves 271, and a single event with room for 50 must not be padded.
    for (auto [events, firstRows] :
         {Case{1, 50}, Case{50, 50}, Case{51, 50}, Case{300, 50}, Case{300, 29}, Case{3, 1}}) {
        SCOPED_TRACE(std::to_string(events) + " rows, " + std::to_string(firstRows) + " first");
        std::vector<store::Event> stored;
        for (std::size_t i = 0; i < events; ++i) {
            // Comments never fold into one row.
            stored.push_back(storedEvent(static_cast<int>(i) + 1, "gitlab", "comment", "2025-03-03 09:00:00",
                                         "note " + std::to_string(i + 1)));
        }
        auto page = pageWith(stored);
        auto whole = renderDayPage(page, "");
        auto first = renderDayPageFirst(page, "", firstRows);
        auto later = renderLaterRows(page, firstRows);
        // With fewer events than places, the first part holds them all and the later part has no
        // rows.
        auto drawnFirst = std::min(events, firstRows);
        EXPECT_EQ(countOf(first.html, "<tr class=\"row "), drawnFirst);
        EXPECT_EQ(first.laterRows, events > firstRows);
        EXPECT_EQ(countOf(later, "<tr class=\"row "), events - drawnFirst);
        EXPECT_EQ(countOf(whole, "<tr class=\"row "), events);
        if (events > firstRows) {
            // The later rows start with the row after the last one drawn first and run in order.
            auto next = ">note " + std::to_string(firstRows + 1) + "<";
            EXPECT_TRUE(later.starts_with("<tr "));
            // The next note must stand before the first row end, so it is in the very first later
            // row. The angle brackets around it keep note 5 from matching note 51.
            EXPECT_LT(later.find(next), later.find("</tr>"));
            // With 51 events and 50 first there is no note 52: find then returns npos, the largest
            // value, so the comparison still holds.
            EXPECT_LT(later.find(next), later.find(">note " + std::to_string(firstRows + 2) + "<"));
        }
        // Put back in the timeline's body, the parts are the whole page.
        auto bodyEnd = first.html.find("</tbody>");
        ASSERT_NE(bodyEnd, std::string::npos);
        EXPECT_EQ(first.html.substr(0, bodyEnd) + later + first.html.substr(bodyEnd), whole);
    }
}

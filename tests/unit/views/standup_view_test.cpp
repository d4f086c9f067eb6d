/*
 * Checks the HTML of the stand-up block against pages built by hand, without a database. Most
 * tests pass a summary, and sometimes an open work plan, through pageWith() to get a page, render
 * the block alone with blockOf(), and search the result for exact fragments. The last test renders
 * the whole day page instead, to check where the block sits. Because the fragments include tags,
 * classes and attributes, a change to the markup has to be repeated here.
 */
#include <gtest/gtest.h>

#include "views/day_page_view.h"
#include "views/html.h"
#include "views/standup_view.h"

using namespace mirelda;
using namespace mirelda::standup;
using namespace mirelda::views;

namespace {

bool contains(const std::string& html, const std::string& part) {
    return html.find(part) != std::string::npos;
}

// Moving on by one character, not by the length of part, also counts overlapping matches: "aa" is
// found twice in "aaa".
std::size_t countOf(const std::string& html, const std::string& part) {
    std::size_t n = 0;
    for (auto at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// key is the single ticket shown before the text; keys are those of a merged line, shown in
// brackets after it.
SummaryLine line(std::optional<std::string> key, std::string text, std::vector<std::string> keys = {}) {
    return SummaryLine{.key = std::move(key), .text = std::move(text), .keys = std::move(keys)};
}

// The text is derived from the same summary and plan that the block shows, so the copied text and
// the view can be compared.
DayPage pageWith(DaySummary summary, std::optional<OpenWorkPlan> plan = std::nullopt,
                 std::optional<std::string> jiraUrl = std::nullopt) {
    DayPage page;
    page.tz = "Europe/Paris";
    page.zone = base::zoneNamed(page.tz);
    page.jiraUrl = std::move(jiraUrl);
    page.dayLabel = "Hier";
    page.standup.summary = std::move(summary);
    page.standup.plan = std::move(plan);
    // Reads the page's own members because the parameters have been moved from by now.
    page.standup.text = summaryText(page.dayLabel, page.standup.summary, page.standup.plan);
    return page;
}

std::string blockOf(const DayPage& page) {
    Html html;
    appendStandupBlock(html, page);
    return html.str();
}

// Covers three section shapes: a topic with one line, no topic with several lines, and no topic
// with one line. The lines carry four ticket keys in total, and the angle brackets in the last
// meeting make missing escaping visible.
DaySummary daySummary() {
    DaySummary summary;
    summary.sections.push_back({.topic = "Billing", .lines = {line("ABC-1", "Factures : 2 commits")}});
    summary.sections.push_back(
        {.topic = std::nullopt,
         .lines = {line("ABC-2", "Export : activité"),
                   line(std::nullopt, "Création de 2 tickets : A, B", {"ABC-3", "ABC-4"})}});
    summary.sections.push_back({.topic = std::nullopt, .lines = {line(std::nullopt, "Review (app)")}});
    summary.meetings = {"Sprint review (45 min)", "Point <client>"};
    return summary;
}

}  // namespace

TEST(StandupView, ShowsTheDaySectionsAndMeetingsAsTheTextWritesThem) {
    auto html = blockOf(pageWith(daySummary()));
    EXPECT_TRUE(contains(html, R"(<h2 id="standup-title" class="standup-title">Stand-up</h2>)")) << html;
    EXPECT_TRUE(contains(html, R"(<h3 class="standup-day" lang="fr">Hier</h3>)"));
    // A one-line section: the topic in bold, " · ", the line.
    EXPECT_TRUE(contains(
        html,
        R"(<li><strong>Billing</strong> · <span class="standup-key">ABC-1</span> Factures : 2 commits</li>)"))
        << html;
    // Several lines without a topic: "Autres" over a nested list; a merged line's keys small after it.
    EXPECT_TRUE(contains(
        html,
        R"(<li><strong>Autres</strong><ul class="standup-lines"><li><span class="standup-key">ABC-2</span> Export : activité</li>)"))
        << html;
    EXPECT_TRUE(contains(
        html,
        R"(<li>Création de 2 tickets : A, B<span class="standup-keys"> (<span class="standup-key">ABC-3</span>, <span class="standup-key">ABC-4</span>)</span></li>)"))
        << html;
    // One line without a topic has no heading at all.
    EXPECT_TRUE(contains(html, "<li>Review (app)</li>")) << html;
    EXPECT_TRUE(contains(
        html,
        R"(<li class="standup-meetings"><strong>Réunions</strong> : Sprint review (45 min), Point &lt;client&gt;</li>)"))
        << html;
    // No open work: no time in the head, no lists.
    EXPECT_FALSE(contains(html, "open work as of"));
    EXPECT_FALSE(contains(html, "Blocages"));
}

TEST(StandupView, TheCopyButtonCarriesExactlyTheStandupText) {
    auto page = pageWith(daySummary());
    auto html = blockOf(page);
    // Makes sure the plain text holds raw angle brackets; otherwise the comparison below would
    // prove nothing about escaping.
    ASSERT_TRUE(contains(page.standup.text, "\n- Réunions : Sprint review (45 min), Point <client>"));
    std::string attribute = "data-text=\"" + escapeHtml(page.standup.text) + "\"";
    EXPECT_TRUE(contains(html, attribute)) << html;
    EXPECT_TRUE(contains(
        html, R"(<button id="copy-summary" class="copy-summary" type="button" data-action="copy-summary")"));
    EXPECT_TRUE(contains(html, ">Copy</button>"));
}

TEST(StandupView, LinksKeysOnlyToAJiraWebAddress) {
    struct Case {
        const char* name;
        std::optional<std::string> jiraUrl;
        std::size_t links;
    };
    // The four links are ABC-1 and ABC-2 before their lines, and ABC-3 and ABC-4 in the brackets
    // of the merged line.
    const Case cases[] = {
        {"no Jira address: plain keys", std::nullopt, 0},
        {"a Jira web address: every key links", "https://acme.atlassian.net", 4},
        {"an address that is not a web address stays plain", "javascript:alert(1)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto html = blockOf(pageWith(daySummary(), std::nullopt, c.jiraUrl));
        // A plain key is a span with the same class, so the search has to include the tag name.
        EXPECT_EQ(countOf(html, "<a class=\"standup-key\""), c.links) << html;
        if (c.links > 0) {
            EXPECT_TRUE(contains(
                html, R"(<a class="standup-key" href="https://acme.atlassian.net/browse/ABC-3">ABC-3</a>)"));
        }
    }
}

TEST(StandupView, ShowsTheOpenWorkWithItsTimeAndBlockers) {
    OpenWorkPlan plan{.todo = {line("ABC-5", "Export : In Progress, MR !38 en draft")},
                      .blockers = {line(std::nullopt, "MR !40 Fix : pipeline en échec")},
                      .fetchedAt = base::fromDbTime("2025-03-03 13:05:00")};
    auto html = blockOf(pageWith(daySummary(), plan, "https://acme.atlassian.net"));
    // 13:05 UTC is 14:05 in Paris in early March: the head shows the time in the page's zone.
    EXPECT_TRUE(contains(html, R"(<span class="standup-fetched">open work as of 3 Mar 14:05</span>)"))
        << html;
    auto todo = html.find(
        R"(<h3 class="standup-heading" lang="fr">À faire</h3><ul class="standup-todo" lang="fr"><li><a class="standup-key" href="https://acme.atlassian.net/browse/ABC-5">ABC-5</a> Export : In Progress, MR !38 en draft</li></ul>)");
    auto blockers = html.find(
        R"(<h3 class="standup-heading" lang="fr">Blocages</h3><ul class="standup-blockers" lang="fr"><li>MR !40 Fix : pipeline en échec</li></ul>)");
    // Both must be found before their positions are compared: npos is the largest size_t, so a
    // missing blockers list would still count as coming after the to-do list.
    ASSERT_NE(todo, std::string::npos) << html;
    ASSERT_NE(blockers, std::string::npos) << html;
    EXPECT_LT(html.find("Réunions"), todo);
    EXPECT_LT(todo, blockers);
}

TEST(StandupView, OpenWorkWithNothingQualifyingSaysAucun) {
    OpenWorkPlan plan{.todo = {}, .blockers = {}, .fetchedAt = base::fromDbTime("2025-03-03 13:05:00")};
    // An empty to-do list drops its heading, while an empty blockers list still says Aucun. The
    // summary is empty too, so there is no day heading and the copied text starts directly with
    // the blockers.
    auto html = blockOf(pageWith(DaySummary{}, plan));
    EXPECT_FALSE(contains(html, "standup-day")) << html;
    EXPECT_FALSE(contains(html, "À faire"));
    EXPECT_TRUE(contains(
        html,
        R"(<h3 class="standup-heading" lang="fr">Blocages</h3><p class="standup-none" lang="fr">Aucun</p>)"))
        << html;
    EXPECT_TRUE(contains(html, "data-text=\"Blocages : aucun\"")) << html;
}

TEST(StandupView, IsAbsentWithNeitherSummaryNorOpenWork) {
    // The predicate and the renderer must agree here, so that a page with nothing to tell gets no
    // empty frame.
    auto page = pageWith(DaySummary{});
    EXPECT_FALSE(hasStandupBlock(page));
    EXPECT_EQ(blockOf(page), "");
}

TEST(StandupView, SitsBetweenTheMonthBlockAndTheTimeline) {
    auto page = pageWith(daySummary());
    page.blockMonth = date::year{2025} / date::March;
    page.month.label = "Mars 2025";
    page.prevMonth = "2025-02";
    // These are midnights in Paris written in UTC: today is 10 March and the page shows 9 March,
    // so prev becomes 8 March.
    page.today = base::fromDbTime("2025-03-09 23:00:00");
    page.date = base::fromDbTime("2025-03-08 23:00:00");
    page.standUpDay = page.date;
    page.prev = shiftDay(page.date, -1, page.zone);
    auto html = renderDayPage(page, "");
    auto month = html.find("class=\"month-block\"");
    // The closing quote keeps this from matching id="standup-title".
    auto standup = html.find("id=\"standup\"");
    auto timeline = html.find("id=\"timeline\"");
    ASSERT_NE(standup, std::string::npos);
    EXPECT_LT(month, standup);
    EXPECT_LT(standup, timeline);
}

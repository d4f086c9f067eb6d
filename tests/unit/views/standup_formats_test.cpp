/*
 * Builds one DayPage in memory and has standupInFormat write it as Markdown, Slack text, HTML,
 * JSON and plain text. The page carries the day's summary, the open work, the request links and
 * the Jira address from which ticket links are made. Some of its texts hold markup characters on
 * purpose, since each format escapes by its own rules. Tests that need another state change the
 * page pageWith() returns before formatting it.
 */
#include "views/standup_formats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/json_schema_check.h"

using namespace mirelda;
using namespace mirelda::standup;
using namespace mirelda::views;

namespace {

// key is the single ticket a line opens with, while keys are the tickets of a folded line, which
// the Markdown lists in brackets after the text.
SummaryLine line(std::optional<std::string> key, std::string text, std::vector<std::string> keys = {}) {
    return SummaryLine{.key = std::move(key), .text = std::move(text), .keys = std::move(keys)};
}

// Friday 7 March 2025: one ticket with its merged MR, a fold of two created tickets, a line with a
// hostile title, a meeting; then the open work.
DayPage pageWith(std::optional<std::string> jiraUrl = "https://acme.atlassian.net") {
    DayPage page;
    page.tz = "Europe/Paris";
    page.zone = base::zoneNamed(page.tz);
    page.jiraUrl = std::move(jiraUrl);
    // Paris is at UTC+1 on this date, so 23:00 UTC on the 6th is midnight at the start of Friday
    // the 7th.
    page.date = base::fromDbTime("2025-03-06 23:00:00");
    page.dayLabel = "Vendredi 7 mars";
    page.standupSpan.days = base::DaySpan::oneDay(date::year(2025) / date::March / date::day(7));
    DaySummary summary;
    summary.sections.push_back(
        {.topic = "Export",
         .lines = {line("ABC-1", "Export CSV : 2 commits, MR !12 ouverte et mergée"),
                   line(std::nullopt, "Création de 2 tickets : A, B", {"ABC-2", "ABC-3"})}});
    summary.sections.push_back(
        {.topic = std::nullopt, .lines = {line(std::nullopt, "<b>*x*</b> & [y](z) (app)")}});
    summary.meetings = {"Sprint review (45 min)"};
    // The summary is copied both here and into the day below, so it has to be complete by now: a
    // section added later would reach neither copy.
    page.standup.summary = summary;
    page.standup.days = {
        {.day = date::year(2025) / date::March / date::day(7), .label = page.dayLabel, .summary = summary}};
    page.standup.plan = OpenWorkPlan{.todo = {line("ABC-1", "Export CSV : In Progress, MR !12 approuvée")},
                                     .blockers = {},
                                     .fetchedAt = base::fromDbTime("2025-03-07 15:00:00")};
    // "MR !1" is also the start of "MR !12". The text has to link to request 12 as a whole, not to
    // request 1 with a stray 2 behind it.
    page.standup.requestLinks = {{"MR !12", "https://gitlab.example.com/grp/app/-/merge_requests/12"},
                                 {"MR !1", "https://gitlab.example.com/grp/app/-/merge_requests/1"}};
    page.standup.text = "the plain text";
    return page;
}

}  // namespace

TEST(StandupFormats, MarkdownLinksKeysAndRequestsAndEscapesTheRest) {
    // Escaping the square brackets is enough to stop "[y](z)" from becoming a link, so the
    // parentheses stay as they are. The section without a topic puts its line at the top level
    // instead of under a heading, and the empty list of blockers is written out as "aucun".
    EXPECT_EQ(standupInFormat(pageWith(), StandupFormat::markdown),
              "**Vendredi 7 mars**\n"
              "- **Export**\n"
              "  - [ABC-1](https://acme.atlassian.net/browse/ABC-1) Export CSV : 2 commits, "
              "[MR !12](https://gitlab.example.com/grp/app/-/merge_requests/12) ouverte et mergée\n"
              "  - Création de 2 tickets : A, B ([ABC-2](https://acme.atlassian.net/browse/ABC-2), "
              "[ABC-3](https://acme.atlassian.net/browse/ABC-3))\n"
              "- \\<b\\>\\*x\\*\\</b\\> & \\[y\\](z) (app)\n"
              "- **Réunions** : Sprint review (45 min)\n"
              "\n"
              "**À faire**\n"
              "- [ABC-1](https://acme.atlassian.net/browse/ABC-1) Export CSV : In Progress, "
              "[MR !12](https://gitlab.example.com/grp/app/-/merge_requests/12) approuvée\n"
              "\n"
              "**Blocages** : aucun");
}

TEST(StandupFormats, SlackWritesItsOwnLinksAndEscapes) {
    auto slack = standupInFormat(pageWith(), StandupFormat::slack);
    // Slack's links are the reverse of Markdown's: the address comes first, then a bar and the
    // label.
    EXPECT_TRUE(slack.starts_with(
        "*Vendredi 7 mars*\n• *Export*\n    ◦ <https://acme.atlassian.net/browse/ABC-1|ABC-1> "
        "Export CSV : 2 commits, <https://gitlab.example.com/grp/app/-/merge_requests/12|MR !12> "
        "ouverte et mergée\n"))
        << slack;
    // Only &, < and > are replaced here; the stars and square brackets pass through unchanged.
    EXPECT_NE(slack.find("\n• &lt;b&gt;*x*&lt;/b&gt; &amp; [y](z) (app)\n"), std::string::npos) << slack;
    EXPECT_TRUE(slack.ends_with("\n\n*Blocages* : aucun")) << slack;
}

TEST(StandupFormats, HtmlIsEscapedAndLinksOnlyWebAddresses) {
    auto html = standupInFormat(pageWith(), StandupFormat::html);
    EXPECT_TRUE(html.starts_with(
        "<p><b>Vendredi 7 mars</b></p><ul><li><b>Export</b><ul><li><a "
        "href=\"https://acme.atlassian.net/browse/ABC-1\">ABC-1</a> Export CSV : 2 commits, <a "
        "href=\"https://gitlab.example.com/grp/app/-/merge_requests/12\">MR !12</a> ouverte et "
        "mergée</li>"))
        << html;
    EXPECT_NE(html.find("<li>&lt;b&gt;*x*&lt;/b&gt; &amp; [y](z) (app)</li>"), std::string::npos) << html;
    EXPECT_TRUE(html.ends_with("<p><b>Blocages</b> : aucun</p>")) << html;

    // A Jira address that is not a web address links nothing; the requests' own pages still link.
    auto plain = standupInFormat(pageWith("javascript:alert(1)"), StandupFormat::html);
    // The key has to remain as plain text. MR !12 keeps its link because its address comes from
    // requestLinks and does not depend on the Jira address.
    EXPECT_EQ(plain.find("javascript"), std::string::npos) << plain;
    EXPECT_EQ(plain.find(">ABC-1</a>"), std::string::npos) << plain;
    EXPECT_NE(plain.find(">MR !12</a>"), std::string::npos) << plain;
}

TEST(StandupFormats, JsonFollowsItsSchema) {
    auto schema = nlohmann::json::parse(standupJsonSchema());
    auto document = nlohmann::json::parse(standupInFormat(pageWith(), StandupFormat::json));
    // The schema covers the document's shape, and the checks after it cover the values.
    mirelda::testing::expectMatchesSchema(schema, document);
    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(document["from"], "2025-03-07");
    EXPECT_EQ(document["to"], "2025-03-07");
    ASSERT_EQ(document["days"].size(), 1u);
    const auto& day = document["days"][0];
    EXPECT_EQ(day["date"], "2025-03-07");
    EXPECT_EQ(day["label"], "Vendredi 7 mars");
    EXPECT_EQ(day["meetings"], nlohmann::json::array({"Sprint review (45 min)"}));
    ASSERT_EQ(day["sections"].size(), 2u);
    EXPECT_EQ(day["sections"][0]["topic"], "Export");
    EXPECT_TRUE(day["sections"][1]["topic"].is_null());
    const auto& first = day["sections"][0]["lines"][0];
    EXPECT_EQ(first["key"], "ABC-1");
    EXPECT_EQ(first["text"], "Export CSV : 2 commits, MR !12 ouverte et mergée");
    // The links follow their order in the line: the opening key first, then the request found in
    // the text.
    EXPECT_EQ(first["links"], nlohmann::json::parse(R"([
        {"text": "ABC-1", "url": "https://acme.atlassian.net/browse/ABC-1"},
        {"text": "MR !12", "url": "https://gitlab.example.com/grp/app/-/merge_requests/12"}])"));
    // A folded line has no key of its own, so key is null and its tickets are in keys.
    const auto& folded = day["sections"][0]["lines"][1];
    EXPECT_TRUE(folded["key"].is_null());
    EXPECT_EQ(folded["keys"], nlohmann::json::array({"ABC-2", "ABC-3"}));
    EXPECT_EQ(document["openWork"].size(), 1u);
    EXPECT_EQ(document["blockers"], nlohmann::json::array());
    // The open work was fetched at 15:00 UTC, written here as Paris time with its offset:
    // 16:00+01:00.
    EXPECT_EQ(document["openWorkAsOf"], "2025-03-07T16:00:00+01:00");
    EXPECT_EQ(document["text"], "the plain text");
    // Without open work known, both lists are null rather than empty.
    auto page = pageWith();
    page.standup.plan.reset();
    auto without = nlohmann::json::parse(standupInFormat(page, StandupFormat::json));
    // The same schema must accept both shapes, so the two lists have to be nullable in it.
    mirelda::testing::expectMatchesSchema(schema, without);
    EXPECT_TRUE(without["openWork"].is_null());
    EXPECT_TRUE(without["blockers"].is_null());
}

TEST(StandupFormats, TextIsTheStandupTextAndNamesAreRead) {
    // The plain text is passed on as the page holds it, with no link or escape added.
    EXPECT_EQ(standupInFormat(pageWith(), StandupFormat::text), "the plain text");
    EXPECT_EQ(parseStandupFormat("slack"), StandupFormat::slack);
    // Format names are case-sensitive: the capital M is enough for nullopt.
    EXPECT_EQ(parseStandupFormat("Markdown"), std::nullopt);
}

// A ticket of a further Jira account links to that account's site, in every format that links.
TEST(StandupFormats, AKeyOfAFurtherJiraAccountLinksToItsOwnSite) {
    auto page = pageWith();
    page.jiraSites = {{"client", "https://client.example.com/jira"}};
    // The part after '@' picks the entry in jiraSites and is left out of the address, while the
    // label keeps the key in full. The site's own path stays in front of /browse/, giving
    // /jira/browse/OPS-4. The page's main Jira address is still set, so a key that ignored its
    // account would link there.
    page.standup.plan->todo = {line("OPS-4@client", "Serveur : In Progress")};
    auto markdown = standupInFormat(page, StandupFormat::markdown);
    EXPECT_NE(markdown.find("[OPS-4@client](https://client.example.com/jira/browse/OPS-4)"),
              std::string::npos)
        << markdown;
    auto slack = standupInFormat(page, StandupFormat::slack);
    EXPECT_NE(slack.find("<https://client.example.com/jira/browse/OPS-4|OPS-4@client>"), std::string::npos)
        << slack;
}

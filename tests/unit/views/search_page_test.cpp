/*
 * Follows a search from the typed text to the HTML: store::translateSearch gives the terms,
 * matchMarks finds the ranges to highlight, buildSearchPage turns a result into day groups, links
 * and messages, and renderSearchPage writes the markup. Events and results are assembled in memory
 * by the helpers, so the totals and the index progress are whatever a case states. Texts are
 * compared exactly, while the markup is checked by looking for fragments that must or must not be
 * there.
 */
#include "views/search_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"
#include "store/event_search.h"

using namespace mirelda;
using namespace mirelda::views;

namespace {

bool contains(const std::string& html, const std::string& part) {
    return html.find(part) != std::string::npos;
}

// The time is UTC text in the database's form, and the page shows it in the zone it is given. The
// fixed type "pr_opened" is what the rows show as "pr opened".
store::Event storedEvent(std::int64_t id, const char* utc, std::string title,
                         std::optional<std::string> ref = std::nullopt) {
    store::Event e;
    e.id = id;
    e.source = "github";
    e.type = "pr_opened";
    e.occurredAt = base::fromDbTime(utc);
    e.title = std::move(title);
    e.ref = std::move(ref);
    return e;
}

// Sends the query through the same translation as a real search, then cuts each mark out of the
// text. Offsets and sizes count bytes, so a mark that split an accented letter or an emoji would
// come out as a broken word.
std::vector<std::string> markedWords(std::string_view text, const std::string& query) {
    std::vector<std::string> words;
    for (const auto& mark : matchMarks(text, store::translateSearch(query).terms)) {
        words.emplace_back(text.substr(mark.offset, mark.size));
    }
    return words;
}

TEST(SearchMarks, MarkTheWordsTheQueryFound) {
    struct Case {
        const char* name;
        std::string text;
        std::string query;
        std::vector<std::string> marked;
    };
    // A plain term matches the start of a word and marks all of it, so "log" marks "login" but
    // nothing in "blog". The number of a ticket key has to match whole: for "qwtr-12", QWTR-120
    // gets a mark on QWTR and none on 120. Marks are expected in the order of the text, not of the
    // query.
    const std::vector<Case> cases = {
        {"a prefix marks the whole word", "Fix login pages", "log", {"login"}},
        {"case does not matter", "LOGIN Login login", "login", {"LOGIN", "Login", "login"}},
        {"a word inside another is not marked", "blog", "log", {}},
        {"a ticket key marks its two parts only", "QWTR-12 and QWTR-120", "qwtr-12", {"QWTR", "12", "QWTR"}},
        {"letters beyond ASCII", "Étude RÉSUMÉ", "résumé", {"RÉSUMÉ"}},
        {"emoji around a word", "🎉shipped🎉", "ship", {"shipped"}},
        {"every term", "fix the api rate limit", "api limit", {"api", "limit"}},
        {"nothing to search", "anything", "\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markedWords(c.text, c.query), c.marked);
    }
}

// The total is passed apart from the events, so a case can claim 240 matches while handing over
// one. With capped set, the total is only a lower bound.
store::SearchResult resultOf(const std::string& text, std::vector<store::Event> events, std::int64_t total,
                             bool capped = false, store::SearchIndexProgress index = {}) {
    return store::SearchResult{.query = store::translateSearch(text),
                               .events = std::move(events),
                               .total = total,
                               .totalCapped = capped,
                               .index = index};
}

TEST(SearchPageModel, GroupsTheResultsByTheirDayInTheZone) {
    auto zone = base::zoneNamed("Europe/Paris");
    // 23:30 UTC on the 3rd is already the 4th in Paris.
    auto result = resultOf(
        "deploy",
        {storedEvent(3, "2025-03-03 23:30:00", "deploy c"), storedEvent(2, "2025-03-03 10:00:00", "deploy b"),
         storedEvent(1, "2025-03-03 09:00:00", "deploy a")},
        3);
    // Paris is one hour ahead of UTC on this date, so 23:30 becomes 00:30 on the 4th and 10:00
    // becomes 11:00 on the 3rd. Three events thus give two days, newest first, with two rows in
    // the second.
    auto page = buildSearchPage({.text = "deploy", .day = "2025-03-10"}, result, {}, std::nullopt, zone);
    ASSERT_EQ(page.days.size(), 2U);
    EXPECT_EQ(page.days[0].date, "2025-03-04");
    EXPECT_EQ(page.days[0].heading, "Tuesday, 4 March 2025");
    EXPECT_EQ(page.days[0].link, "#/?date=2025-03-04");
    EXPECT_EQ(page.days[1].rows.size(), 2U);
    EXPECT_EQ(page.days[1].rows[0].time, "11:00");
    EXPECT_EQ(page.days[1].rows[0].action, "pr opened");
    // The way back leads to the day given with the query, here the 10th, which none of the results
    // falls on.
    EXPECT_EQ(page.backLink, "#/?date=2025-03-10");
    EXPECT_EQ(searchCountText(page), "3 results");
    EXPECT_EQ(searchMoreText(page), std::nullopt);
}

TEST(SearchPageModel, SaysHowManyMoreThereAre) {
    auto page = buildSearchPage({.text = "x", .day = std::nullopt},
                                resultOf("x", {storedEvent(1, "2025-03-03 09:00:00", "x")}, 240), {},
                                std::nullopt, base::utcZone());
    // The remainder is the total less the events handed over: 240 - 1 = 239.
    EXPECT_EQ(searchMoreText(page), "239 more not shown: add words to narrow the search.");
    EXPECT_EQ(page.backLink, "#/");
    // A capped total makes both messages open with "More than", and the remainder is still counted
    // from the cap: 10000 - 1 = 9999.
    auto many = buildSearchPage({.text = "x", .day = std::nullopt},
                                resultOf("x", {storedEvent(1, "2025-03-03 09:00:00", "x")}, 10000, true), {},
                                std::nullopt, base::utcZone());
    EXPECT_EQ(searchCountText(many), "More than 10000 results");
    EXPECT_EQ(searchMoreText(many), "More than 9999 more not shown: add words to narrow the search.");
    auto none = buildSearchPage({.text = "zebra", .day = std::nullopt}, resultOf("zebra", {}, 0), {},
                                std::nullopt, base::utcZone());
    EXPECT_EQ(searchCountText(none), "No event matches “zebra”.");
    // A pasted paragraph is quoted by its start.
    const std::string pasted = std::string(58, 'z') + " éléphant";
    // The 58 letters, the space and the é make 60 characters but 61 bytes, as é takes two in
    // UTF-8. A cut at 60 bytes would leave half a letter before the ellipsis.
    auto pastedPage = buildSearchPage({.text = pasted, .day = std::nullopt}, resultOf(pasted, {}, 0), {},
                                      std::nullopt, base::utcZone());
    EXPECT_EQ(searchCountText(pastedPage), "No event matches “" + std::string(58, 'z') + " é…”.");
}

TEST(SearchPageView, MarksMatchesWhileEscapingEverythingElse) {
    auto event =
        storedEvent(1, "2025-03-03 09:00:00", "<script>alert('x')</script> <b>login</b> & co", "QWTR-12");
    event.url = "javascript:alert(1)";
    // The ticket's title reaches the page by another path than the event's own, through the key in
    // ref, so it carries its own markup and its own match.
    store::TicketTitleMap tickets = {{"QWTR-12", std::optional<std::string>("Login <i>form</i>")}};
    auto page = buildSearchPage({.text = "login", .day = "2025-03-03"}, resultOf("login", {event}, 1),
                                tickets, "https://jira.example.com", base::utcZone());
    auto html = renderSearchPage(page, "Idle");
    EXPECT_FALSE(contains(html, "<script>"));
    EXPECT_FALSE(contains(html, "<b>"));
    EXPECT_FALSE(contains(html, "<i>"));
    EXPECT_FALSE(contains(html, "javascript:"));
    // The mark tags have to be real markup while the text on both sides of them is escaped.
    // Escaping before looking for the matches would shift the offsets, since "&lt;" is longer than
    // "<".
    EXPECT_TRUE(contains(html, "&lt;b&gt;<mark>login</mark>&lt;/b&gt; &amp; co"));
    EXPECT_TRUE(contains(html, "<mark>Login</mark> &lt;i&gt;form&lt;/i&gt;"));
    EXPECT_TRUE(contains(html, "href=\"https://jira.example.com/browse/QWTR-12\""));
    EXPECT_TRUE(contains(html, "href=\"#/?date=2025-03-03\""));
    EXPECT_TRUE(contains(html, "id=\"search-field\""));
    EXPECT_TRUE(contains(html, "value=\"login\""));
}

TEST(SearchPageView, KeepsTheTypedTextEscapedInTheField) {
    auto page = buildSearchPage({.text = "\"><img src=x>", .day = std::nullopt},
                                resultOf("\"><img src=x>", {}, 0), {}, std::nullopt, base::utcZone());
    auto html = renderSearchPage(page, "");
    EXPECT_FALSE(contains(html, "<img src=x>"));
    // The quote needs escaping as much as the brackets do: left as it is, it would close the value
    // attribute and the rest would be read as markup.
    EXPECT_TRUE(contains(html, "value=\"&quot;&gt;&lt;img src=x&gt;\""));
}

}  // namespace

TEST(SearchPageView, SaysWhileTheIndexIsPreparedThatResultsMayBeMissing) {
    struct Case {
        const char* name;
        store::SearchIndexProgress index;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases = {
        {"being prepared",
         {.complete = false, .percent = 42},
         "The search index is being prepared (42 %): results may be missing until it is done."},
        {"just begun",
         {.complete = false, .percent = 0},
         "The search index is being prepared (0 %): results may be missing until it is done."},
        {"complete", {.complete = true, .percent = 100}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchPreparingText(c.index), c.note);
        // The page is drawn with and without a match, because an empty result has its own wording
        // and must carry the note as well.
        for (bool found : {true, false}) {
            std::vector<store::Event> events;
            if (found) {
                events.push_back(storedEvent(1, "2025-03-03 09:00:00", "Deploy the login page"));
            }
            auto page = buildSearchPage({.text = "login", .day = std::nullopt},
                                        resultOf("login", events, found ? 1 : 0, false, c.index), {},
                                        std::nullopt, base::utcZone());
            auto html = renderSearchPage(page, "");
            // Comparing the two booleans checks both directions: the note's element is there while
            // the index is incomplete, even at 0 %, and gone once it is complete.
            EXPECT_EQ(contains(html, "id=\"search-preparing\""), c.note.has_value());
            if (c.note) {
                EXPECT_TRUE(contains(html, *c.note));
            }
        }
    }
}

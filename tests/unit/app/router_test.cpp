/*
 * Checks how an address fragment becomes a page: it is parsed into a route, drawn as HTML, and
 * shown only if no newer render has overtaken it. Renders carry a number, and one below the latest
 * comes back stale and empty, so the tests count upwards except where they want that. The same
 * number later fetches the rows a long day page held back. Day pages can also be drawn ahead under
 * a token, which a later render accepts while the drawing still holds. The fixture hands one
 * context, with its database and settings, to the page controllers, so a change made there reaches
 * the next render.
 */
#include "app/router.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/runtime_context.h"
#include "base/clock.h"
#include "base/time.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

namespace mirelda::app {
namespace {

// Parsing does not check values: "a b" passes as a month and "%zz" as a date. A path that is not
// known exactly, even by a trailing slash, gives the day page rather than an error.
TEST(ParseFragment, PicksThePageAndTheDayParameters) {
    struct Case {
        const char* name;
        const char* fragment;
        Page page;
        std::optional<std::string> date;
        std::optional<std::string> month;
        bool highlighted;
    };
    // The query starts at the first question mark and ends at a second one, so in
    // "month=2026-01?date=..." the date is lost and the month stays whole. Decoding follows HTML
    // forms: %2D becomes a hyphen and a plus sign a space. For the highlights, "1" turns them on
    // and "true" does not.
    const Case cases[] = {
        {"settings with a query", "#/settings?tab=x", Page::settings, {}, {}, false},
        {"settings exactly", "#/settings", Page::settings, {}, {}, false},
        {"settings with a trailing slash is the day page", "#/settings/", Page::day, {}, {}, false},
        {"any other route is the day page", "#/anything", Page::day, {}, {}, false},
        {"empty fragment", "", Page::day, {}, {}, false},
        {"bare root", "#/", Page::day, {}, {}, false},
        {"day with highlighted on", "#/?date=2026-01-05&highlighted=1", Page::day, "2026-01-05", {}, true},
        {"highlighted=true counts as off",
         "#/?date=2026-01-05&highlighted=true",
         Page::day,
         "2026-01-05",
         {},
         false},
        {"first value of a repeated name wins",
         "#/?date=2026-01-05&date=2026-02-01",
         Page::day,
         "2026-01-05",
         {},
         false},
        {"text after a second question mark is ignored",
         "#/?month=2026-01?date=2026-01-05",
         Page::day,
         {},
         "2026-01",
         false},
        {"form decoding", "#/?date=2026%2D01%2D05&month=a+b", Page::day, "2026-01-05", "a b", false},
        {"a broken escape stays as written", "#/?date=%zz", Page::day, "%zz", {}, false},
        {"without the leading mark", "/settings", Page::settings, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Route route = parseFragment(c.fragment);
        EXPECT_EQ(route.page, c.page);
        EXPECT_EQ(route.day.date, c.date);
        EXPECT_EQ(route.day.month, c.month);
        EXPECT_EQ(route.day.highlighted, c.highlighted);
    }
}

// The span and its two ends are passed on as plain text, and a missing one is nullopt rather than
// an empty string, so the page can tell "not given" from a value.
TEST(ParseFragment, ReadsTheStandupSpanOfTheDayPage) {
    auto route = parseFragment("#/?date=2025-03-07&standup=range&from=2025-03-03&to=2025-03-05");
    EXPECT_EQ(route.page, Page::day);
    EXPECT_EQ(route.day.date, "2025-03-07");
    EXPECT_EQ(route.day.standup, "range");
    EXPECT_EQ(route.day.from, "2025-03-03");
    EXPECT_EQ(route.day.to, "2025-03-05");
    auto plain = parseFragment("#/");
    EXPECT_EQ(plain.day.standup, std::nullopt);
    EXPECT_EQ(plain.day.from, std::nullopt);
}

// A missing text is an empty string, while a missing or empty day is nullopt. The last case shows
// that the search fields stay at their defaults when the route is not the search page, even if the
// query has a q.
TEST(ParseFragment, ReadsTheSearchTextAndTheDayItStartedFrom) {
    struct Case {
        const char* name;
        const char* fragment;
        Page page;
        std::string text;
        std::optional<std::string> day;
    };
    const Case cases[] = {
        {"text and day", "#/search?q=login+form&day=2026-01-05", Page::search, "login form", "2026-01-05"},
        {"form-encoded quotes and operators",
         "#/search?q=%22a%22+OR+NEAR%28",
         Page::search,
         "\"a\" OR NEAR(",
         {}},
        {"no text", "#/search", Page::search, "", {}},
        {"an empty day counts as none", "#/search?q=x&day=", Page::search, "x", {}},
        {"a trailing slash is the day page", "#/search/?q=x", Page::day, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Route route = parseFragment(c.fragment);
        EXPECT_EQ(route.page, c.page);
        EXPECT_EQ(route.search.text, c.text);
        EXPECT_EQ(route.search.day, c.day);
    }
}

class RouterTest : public ::testing::Test {
  protected:
    // config_ is declared ahead of context_, so the temporary directory is in place when the
    // initialiser opens the database. The controllers and the router are built before the
    // migrations in the body run, so their constructors cannot rely on any table.
    RouterTest()
        : context_(
              RuntimeContext{.db = store::openDatabase(),
                             .settings = SettingsHolder(store::SettingsMap{{"timezone", "Europe/Paris"}}),
                             .jobs = {},
                             .refresh = [] {},
                             .settingsSaved = [] {},
                             .autoCollect = {}}),
          day_(context_),
          settings_(context_),
          router_(day_, settings_) {
        store::runMigrations(context_.db);
    }

    // Keep this order: the controllers are built from context_ and the router from the
    // controllers, and destruction runs the other way round, so nothing outlives what it was
    // given.
    testing::TempConfigDir config_;
    RuntimeContext context_;
    app::DayPageController day_;
    app::SettingsPage settings_;
    Router router_;
};

TEST_F(RouterTest, DrawsTheRoutedPage) {
    RenderResult settings = router_.render("#/settings?tab=x", 1);
    EXPECT_FALSE(settings.stale);
    EXPECT_EQ(settings.page, "settings");
    EXPECT_NE(settings.html.find("<h1 class=\"page-title\">Settings</h1>"), std::string::npos);

    RenderResult day = router_.render("#/anything", 2);
    EXPECT_EQ(day.page, "day");
    EXPECT_NE(day.html.find("id=\"theme-switch\""), std::string::npos);
    // No sync state is stored in a new database, which gives this footer text.
    EXPECT_NE(day.html.find("Never synced."), std::string::npos);
}

TEST_F(RouterTest, DrawsTheSearchPageOnceItIsGiven) {
    // The search page is optional for the router: until setSearchPage() is called, a search
    // address draws the day page.
    EXPECT_EQ(router_.render("#/search?q=login", 1).page, "day");
    // A local, so it is gone before router_ is. Nothing may be rendered through the router once
    // the test body has ended.
    app::SearchPageController search(context_);
    router_.setSearchPage(search);
    context_.db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('github', 'a', 'commit', "
        "'2025-03-03 10:00:00', 'Fix the <login> form')");
    RenderResult page = router_.render("#/search?q=login&day=2025-03-05", 2);
    EXPECT_EQ(page.page, "search");
    // The title holds its own angle brackets. They come out escaped while the <mark> around the
    // match stays real markup, so escaping has to treat the pieces around the match apart from the
    // mark itself.
    EXPECT_NE(page.html.find("Fix the &lt;<mark>login</mark>&gt; form"), std::string::npos);
    EXPECT_NE(page.html.find("href=\"#/?date=2025-03-03\""), std::string::npos);
    EXPECT_NE(page.html.find("id=\"search-back\" class=\"back-link\" href=\"#/?date=2025-03-05\""),
              std::string::npos);
    // Decodes to an unclosed quote, NEAR and an open bracket, then a star. Such text has to give a
    // search page and not the "notice" page of a failed render.
    EXPECT_EQ(router_.render("#/search?q=%22+NEAR%28+*", 3).page, "search");
}

TEST_F(RouterTest, DropsARenderThatFinishesAfterANewerOne) {
    std::promise<void> newerDone;
    std::shared_future<void> newerFinished = newerDone.get_future().share();
    // The hook runs inside render(), on the thread of its caller. It holds back the settings page
    // alone, so the day page below can overtake it; a lock held across the hook and needed by the
    // other render would hang this test.
    router_.setBeforeLoad([&](const Route& route) {
        if (route.page == Page::settings) {
            newerFinished.wait();
        }
    });
    auto older = std::async(std::launch::async, [&] { return router_.render("#/settings", 1); });
    // Let the older render start before the newer one is asked for, as the page numbers them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RenderResult newer = router_.render("#/", 2);
    // Has to come before older.get(), since the older render waits for this promise and get()
    // waits for that render.
    newerDone.set_value();
    EXPECT_EQ(newer.page, "day");
    RenderResult stale = older.get();
    EXPECT_TRUE(stale.stale);
    EXPECT_TRUE(stale.html.empty());
}

TEST_F(RouterTest, ShowsTheFailureOfTheLatestRenderOnlyAndDropsAStaleOne) {
    // The hook fails for both renders below. render() turns the exception into a page instead of
    // letting it out, and the number decides whether that page is shown: 5 is the latest and gives
    // the notice, 4 is older and gives nothing.
    router_.setBeforeLoad([](const Route&) { throw std::runtime_error("database is locked"); });
    RenderResult latest = router_.render("#/", 5);
    EXPECT_FALSE(latest.stale);
    EXPECT_EQ(latest.page, "notice");
    EXPECT_NE(
        latest.html.find("<p class=\"notice\" role=\"alert\">Something went wrong: database is locked</p>"),
        std::string::npos);
    // Not a dead end: the header stays, with a way back and a way to try the same address again.
    EXPECT_NE(latest.html.find("<a class=\"brand\" href=\"#/\""), std::string::npos);
    EXPECT_NE(latest.html.find("<a id=\"error-back\" href=\"#/\">‹ Back to the day</a>"), std::string::npos);
    EXPECT_NE(latest.html.find("data-action=\"retry\">Try again</button>"), std::string::npos);

    RenderResult older = router_.render("#/", 4);
    EXPECT_TRUE(older.stale);
    EXPECT_TRUE(older.html.empty());
}

TEST_F(RouterTest, TheDayPageKeepsWhatItCanAndStillShowsAnotherProcessesWrites) {
    // Renders first and loads after, so that the load meets whatever the controller kept from that
    // render. The number has to rise from call to call, or the render would be stale and not name
    // the day page.
    auto standupOf = [&](std::uint64_t sequence) {
        auto drawn = router_.render("#/?date=2025-03-07", sequence);
        EXPECT_EQ(drawn.page, "day");
        return day_.load({.date = "2025-03-07", .month = std::nullopt, .highlighted = false})
            .page.standup.text;
    };
    context_.db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) VALUES ('gitlab', 'c1', "
        "'commit', '2025-03-07 09:00:00', 'feat(export): add the CSV writer', 'ABC-1')");
    context_.db.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV', '2025-03-07 "
        "00:00:00')");
    // The ticket's summary takes the place of the commit's own title, so a change to the tickets
    // table alone is enough to change this text.
    EXPECT_NE(standupOf(1).find("ABC-1 Export CSV : 1 commit"), std::string::npos);
    // `mirelda collect` beside the window refreshes the title through a connection of its own.
    store::openDatabase().execute("UPDATE tickets SET summary = 'Export des factures' WHERE key = 'ABC-1'");
    EXPECT_NE(standupOf(2).find("ABC-1 Export des factures : 1 commit"), std::string::npos);
}

TEST_F(RouterTest, GivesALongDaysLaterRowsOnceItsFirstRowsAreDrawn) {
    // All notes share one time, and they are expected in the order they were stored, which is what
    // lets the tests say which notes are the first 50.
    auto note = [&](int i) {
        context_.db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('gitlab', ?, "
            "'comment', '2025-03-07 09:00:00', ?)",
            {"n" + std::to_string(i), "note " + std::to_string(i)});
    };
    for (int i = 1; i <= 60; ++i) {
        note(i);
    }
    // Without a row limit the whole day is drawn at once, and nothing is kept for laterRows().
    auto whole = router_.render("#/?date=2025-03-07", 1);
    EXPECT_NE(whole.html.find(">note 60<"), std::string::npos);
    EXPECT_FALSE(whole.laterRows);
    EXPECT_EQ(router_.laterRows(1), std::nullopt);

    auto first = router_.render("#/?date=2025-03-07", 2, 50);
    // The angle brackets in these searches make the match exact: "note 5" alone would also be
    // found in "note 50".
    EXPECT_NE(first.html.find(">note 50<"), std::string::npos);
    EXPECT_EQ(first.html.find(">note 51<"), std::string::npos);
    EXPECT_TRUE(first.laterRows);
    // The rest comes from the same reading as the first rows, whatever was written since.
    note(61);
    auto later = router_.laterRows(2);
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(later->find(">note 51<"), std::string::npos);
    EXPECT_NE(later->find(">note 60<"), std::string::npos);
    EXPECT_EQ(later->find(">note 50<"), std::string::npos);
    EXPECT_EQ(later->find(">note 61<"), std::string::npos);
    EXPECT_EQ(router_.laterRows(2), std::nullopt) << "given once";

    // Only the latest render's rows are kept: a newer page replaced the older one...
    EXPECT_TRUE(router_.render("#/?date=2025-03-07", 3, 50).laterRows);
    // The 8th has no events, so render 4 holds nothing back itself, yet it still discards the rows
    // kept for render 3.
    EXPECT_FALSE(router_.render("#/?date=2025-03-08", 4, 50).laterRows);
    EXPECT_EQ(router_.laterRows(3), std::nullopt);
    // ...and an older render finishing late changes nothing.
    EXPECT_TRUE(router_.render("#/?date=2025-03-07", 6, 50).laterRows);
    // Render 5 comes after 6 and is stale. It must not put its own rows in place of those kept for
    // 6, which the next line still gets.
    EXPECT_TRUE(router_.render("#/?date=2025-03-07", 5, 50).stale);
    EXPECT_NE(router_.laterRows(6), std::nullopt);
}

TEST_F(RouterTest, ShowsADayDrawnAheadOnlyWhileItStillDrawsTheSame) {
    // Noon in Paris, so that moving the clock by hours changes the day only when meant to.
    base::FixedClock clock(base::fromDbTime("2025-03-10 11:00:00"));
    for (int i = 1; i <= 60; ++i) {
        context_.db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('gitlab', ?, "
            "'comment', '2025-03-07 09:00:00', ?)",
            {"n" + std::to_string(i), "note " + std::to_string(i)});
    }
    // The clock, the database and the settings carry over from case to case. That is harmless
    // because each round draws ahead anew, after the changes of the rounds before, so a round
    // tests its own change alone.
    const std::string day = "#/?date=2025-03-07";
    std::uint64_t sequence = 0;
    struct Case {
        const char* name;
        std::function<void()> between;
        bool shown;
    };
    // Settings count as changed by being saved, even with the same values as here. The row from
    // outside is dated 10:00, after the notes, so the first 50 rows remain notes 1 to 50. The
    // clock starts at 12:00 in Paris: 5 hours more is 17:00 on the same day, and another 8 is
    // 01:00 on the next.
    const Case cases[] = {
        {"nothing changed", [] {}, true},
        {"a row stored through another connection, as by `mirelda collect`",
         [] {
             store::openDatabase().execute(
                 "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('gitlab', 'x1', "
                 "'comment', '2025-03-07 10:00:00', 'from outside')");
         },
         false},
        {"a highlight saved by the window",
         [&] { context_.db.execute("UPDATE events SET highlighted = 1 WHERE external_id = 'n1'"); }, false},
        {"the settings saved",
         [&] {
             context_.settings.replace({{"timezone", "Europe/Paris"}});
         },
         false},
        {"the job status changed",
         [&] { context_.autoCollect.describe = [] { return std::string("Soon."); }; }, false},
        {"hours passed on the same day", [&] { clock.set(base::Clock::now() + std::chrono::hours(5)); },
         true},
        {"the day changed at midnight", [&] { clock.set(base::Clock::now() + std::chrono::hours(8)); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnAhead ahead = router_.drawAhead(day, 50);
        // Token 0 means that nothing was drawn ahead, so the rest of the round would test nothing.
        ASSERT_NE(ahead.token, 0U);
        EXPECT_NE(ahead.html.find(">note 50<"), std::string::npos);
        EXPECT_EQ(ahead.html.find(">note 51<"), std::string::npos);
        EXPECT_TRUE(ahead.laterRows);
        c.between();
        // The number is raised before the call, so laterRows(sequence) below asks for this very
        // render. The row limit has to equal the one given to drawAhead().
        RenderResult shown = router_.render(day, ++sequence, 50, ahead.token);
        EXPECT_FALSE(shown.stale);
        EXPECT_EQ(shown.page, "day");
        EXPECT_EQ(shown.drawnAhead, c.shown);
        // When the drawing ahead is accepted, the HTML is left empty, as the caller was already
        // given it by drawAhead(). Otherwise the page is drawn anew and returned in full.
        EXPECT_EQ(shown.html.empty(), c.shown);
        EXPECT_TRUE(shown.laterRows);
        if (!c.shown) {
            EXPECT_NE(shown.html.find(">note 50<"), std::string::npos);
        }
        // The later rows come from the drawing shown, under the render's number.
        auto later = router_.laterRows(sequence);
        ASSERT_TRUE(later.has_value());
        EXPECT_NE(later->find(">note 60<"), std::string::npos);
        EXPECT_EQ(later->find(">note 50<"), std::string::npos);
    }
}

TEST_F(RouterTest, DrawsAfreshWhenTheDrawingAheadDoesNotMatchTheRender) {
    const std::string day = "#/?date=2025-03-07";
    // Each drawn ahead is shown once at most.
    DrawnAhead ahead = router_.drawAhead(day, 30);
    // The first render uses the drawing up. The second names the same token, finds nothing under
    // it, and draws the page itself.
    EXPECT_TRUE(router_.render(day, 1, 30, ahead.token).drawnAhead);
    EXPECT_FALSE(router_.render(day, 2, 30, ahead.token).drawnAhead);
    struct Case {
        const char* name;
        std::string fragment;
        std::size_t firstRows;
        std::uint64_t token;  // 0: the one just drawn
    };
    // A drawing fits a render only if the address, the row limit and the token all agree, and each
    // case breaks one of them. A limit of 0 asks for the whole page. With 999 the address and
    // limit match the drawing just made, but the unknown token still rules it out.
    const Case cases[] = {
        {"another day", "#/?date=2025-03-08", 30, 0},
        {"the same day with highlights only", "#/?date=2025-03-07&highlighted=1", 30, 0},
        {"another window height", day, 20, 0},
        {"the whole page", day, 0, 0},
        {"a token never given", day, 30, 999},
    };
    // Numbers 1 and 2 were used above, so the cases run as 3 to 7 and none of them is stale.
    std::uint64_t sequence = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnAhead drawn = router_.drawAhead(day, 30);
        RenderResult shown =
            router_.render(c.fragment, ++sequence, c.firstRows, c.token ? c.token : drawn.token);
        EXPECT_FALSE(shown.drawnAhead);
        EXPECT_EQ(shown.page, "day");
        EXPECT_FALSE(shown.html.empty());
    }
    // An older render naming a drawing ahead is dropped like any other.
    DrawnAhead late = router_.drawAhead(day, 30);
    // The last case was render 7, so this one is number 6. A matching token does not save a render
    // that comes too late.
    EXPECT_TRUE(router_.render(day, sequence - 1, 30, late.token).stale);
    // Only day pages are drawn ahead; a reloaded page holds none of the earlier drawings.
    EXPECT_EQ(router_.drawAhead("#/settings", 30).token, 0U);
    DrawnAhead beforeReload = router_.drawAhead(day, 30);
    // Starts the numbers again and forgets the drawings, since a reloaded page no longer has the
    // HTML that a token stands for.
    router_.resetSequence();
    EXPECT_FALSE(router_.render(day, 1, 30, beforeReload.token).drawnAhead);
}

TEST_F(RouterTest, NumbersRendersAfreshForAReloadedPage) {
    router_.render("#/", 9);
    router_.resetSequence();
    // Without the reset, number 1 after number 9 would be stale, and a reloaded page would stay
    // blank until its count had passed the old one.
    EXPECT_FALSE(router_.render("#/", 1).stale);
}

TEST_F(RouterTest, EscapesWhatTheDatabaseHoldsInTheFooter) {
    // The first source has a NULL error and so shows as synced, and the second has an error text
    // and shows as failed. Markup stands in both the source name and the error, because each is
    // written into the footer separately. The time is stored as 13:05 UTC and shown as 14:05 in
    // Paris.
    context_.db.execute(
        "INSERT INTO sync_states (source, synced_until, last_run_at, last_error) VALUES (?, ?, ?, ?), (?, ?, "
        "?, ?)",
        {std::string("github"), std::string("2025-03-03 13:05:00"), std::string("2025-03-03 13:05:00"),
         store::Value{}, std::string("<b>jira</b>"), std::string("2025-03-03 13:05:00"),
         std::string("2025-03-03 13:05:00"), std::string("\"><script>x</script>")});
    std::string html = router_.render("#/", 1).html;
    EXPECT_NE(html.find("<span class=\"sync-state\">github: synced 3 Mar 14:05</span>"), std::string::npos)
        << html;
    EXPECT_NE(
        html.find("<span class=\"sync-state failed\">&lt;b&gt;jira&lt;/b&gt;: synced 3 Mar 14:05 (failed)"
                  "<span class=\"sync-error\"> — &quot;&gt;&lt;script&gt;x&lt;/script&gt;</span></span>"),
        std::string::npos)
        << html;
}

}  // namespace
}  // namespace mirelda::app

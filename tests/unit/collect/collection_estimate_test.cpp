#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/time.h"
#include "collect/collection_estimate.h"
#include "store/settings.h"

using namespace mirelda;
using namespace std::chrono_literals;
using base::fromDbTime;
using collect::BackfillArgs;
using collect::CollectionArgs;
using collect::CollectionEstimate;

namespace {

// GitHub, GitLab and Jira set up, in UTC; Teams as each case wants it.
store::Settings settingsWith(std::initializer_list<std::pair<const char*, const char*>> more = {}) {
    auto map = store::defaultSettings();
    map["timezone"] = "UTC";
    map["github.username"] = "ada";
    map["github.token"] = "gh-token";
    map["gitlab.url"] = "https://gitlab.example";
    map["gitlab.token"] = "gl-token";
    map["jira.url"] = "https://site.example";
    map["jira.email"] = "ada@example.com";
    map["jira.token"] = "jira-token";
    // Applied last, so a case's value replaces one set above under the same key.
    for (const auto& [key, value] : more) {
        map[key] = value;
    }
    return store::parseSettings(map);
}

// From 1 January 2023 to this day are four years, one of them a leap year, and two days: 1461 + 2
// = 1463.
const base::Instant now = fromDbTime("2027-01-02 12:00:00");

}  // namespace

TEST(CollectionEstimate, BackfillCountsDaysRequestsAndThePace) {
    // "today" is read on the program's clock.
    base::FixedClock clock(now);
    struct Case {
        std::string name;
        store::Settings settings;
        BackfillArgs args;
        std::int64_t days;
        // GitHub's feed reaches 30 days back from noon on 2 January, to noon on 3 December. That
        // day counts although it is covered in part, which makes 31 days up to today. The November
        // spans lie before it and cost one GitHub request a day.
        std::int64_t requests;
        // A request counts as 0.5 s. For the month, 29 days at 2.1 s make 60.9 s and the last
        // day's answers bring it to 63 s. Without a pace only the requests count: 21 of them make
        // 10.5 s, given as 11 s.
        std::chrono::seconds time;
        // The span of about 51 minutes asks for a confirmation; one of 63 s does not.
        bool asks;
    };
    const Case cases[] = {
        // Three searches a day (four for the 31 days GitHub's feed still covers), and Jira's account
        // once; 2.1 s a day between days, the last day its answers only.
        {"the page's preset span at the default pace",
         settingsWith(),
         {.since = "2023-01-01", .until = "today"},
         1463,
         1463 * 3 + 31 + 1,
         3073s,
         true},
        {"a month at the default pace",
         settingsWith(),
         {.since = "2026-11-01", .until = "2026-11-30"},
         30,
         30 * 3 + 1,
         63s,
         false},
        {"no pause without GitHub",
         settingsWith(),
         {.since = "2026-11-01", .until = "2026-11-10", .sources = {"gitlab", "jira"}},
         10,
         21,
         11s,
         false},
        {"a pause of 0 leaves the answers' time",
         settingsWith(),
         {.since = "2026-11-01", .until = "2026-11-10", .sources = {"github"}, .delaySeconds = 0},
         10,
         10,
         5s,
         false},
        {"a published calendar is read once for every day",
         settingsWith({{"teams.ics_url", "https://outlook.example/calendar.ics"}}),
         {.since = "2026-11-01", .until = "2026-11-30", .sources = {"teams"}},
         30,
         1,
         1s,
         false},
        {"Graph is asked day by day",
         settingsWith({{"teams.client_id", "app-id"}}),
         {.since = "2026-11-01", .until = "2026-11-30", .sources = {"teams"}},
         30,
         30,
         15s,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto estimate = collect::estimateBackfill(c.settings, c.args, now);
        // Ends the test if there is no estimate, since reading an empty optional is undefined
        // behaviour.
        ASSERT_TRUE(estimate);
        EXPECT_EQ(estimate->days, c.days);
        EXPECT_EQ(estimate->requests, c.requests);
        EXPECT_EQ(estimate->time, c.time);
        EXPECT_EQ(collect::needsConfirmation(*estimate), c.asks);
    }
}

TEST(CollectionEstimate, ChosenDaysCountAPieceOfAWeekPerSource) {
    // This January is long past the reach of GitHub's feed, so GitHub counts with its commit
    // search alone.
    CollectionArgs january{.from = "2026-01-01", .to = "2026-01-31"};
    auto estimate = collect::estimateCollection(settingsWith(), january, now);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->days, 31);
    // Pieces of 7, 7, 7, 7 and 3 days for each of the three sources, and Jira's account once.
    EXPECT_EQ(estimate->requests, 5 * 3 + 1);
    EXPECT_EQ(estimate->time, 8s);
    EXPECT_FALSE(collect::needsConfirmation(*estimate));
    EXPECT_EQ(collect::estimateText(*estimate),
              "This collection covers 31 day(s) from github, gitlab, jira: about 16 requests, about 8 s at "
              "about 0.5 s per request.");

    auto single = collect::estimateCollection(settingsWith(), {.date = "yesterday"}, now);
    ASSERT_TRUE(single);
    // The five requests below are GitHub's search and feed, one each for GitLab and Jira, and
    // Jira's account.
    EXPECT_EQ(single->days, 1);
    // The feed too: yesterday is within what GitHub's feed keeps.
    EXPECT_EQ(single->requests, 5);
}

TEST(CollectionEstimate, ALongCollectionSaysWhereGitHubsLimitStopsIt) {
    // "today" is read on the program's clock.
    base::FixedClock clock(now);
    auto estimate = collect::estimateCollection(settingsWith(), {.from = "2000-01-01", .to = "today"}, now);
    ASSERT_TRUE(estimate);
    // 27 years of 365 days, 7 leap days from 2000 to 2024, and the first two days of 2027: 9855 +
    // 7 + 2.
    EXPECT_EQ(estimate->days, 9864);
    EXPECT_TRUE(collect::needsConfirmation(*estimate));
    EXPECT_NE(collect::estimateText(*estimate).find(
                  " GitHub limits how often it may be searched, so a span this long may stop on its rate "
                  "limit: a backfill paces itself to stay under it."),
              std::string::npos);
}

TEST(CollectionEstimate, TheTextNamesDaysSourcesRequestsAndPace) {
    // "today" is read on the program's clock.
    base::FixedClock clock(now);
    // Without a newest day the backfill runs up to today, so the numbers match the preset span:
    // 1463 days and 1463 * 3 + 31 + 1 = 4421 requests.
    auto estimate = collect::estimateBackfill(settingsWith(), {.since = "2023-01-01"}, now);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(
        collect::estimateText(*estimate),
        "This backfill collects 1463 day(s) from github, gitlab, jira: about 4421 requests, about 51 min "
        "at 2.1 s per day.");
}

TEST(CollectionEstimate, NoneWhereTheWorkRefusesToStart) {
    const auto settings = settingsWith();
    // Empty arguments mean a run that starts from the saved progress, which the estimate is not
    // given.
    EXPECT_FALSE(collect::estimateCollection(settings, {}, now)) << "an incremental run";
    EXPECT_FALSE(collect::estimateCollection(settings, {.from = "2026-02-30"}, now));
    EXPECT_FALSE(collect::estimateBackfill(settings, {.since = "2026-03-02", .until = "2026-03-01"}, now));
    // Teams is the one source that settingsWith leaves unset unless a case adds it.
    EXPECT_FALSE(collect::estimateBackfill(settings, {.since = "2026-03-01", .sources = {"teams"}}, now))
        << "no configured source";
}

TEST(CollectionEstimate, DurationsReadAsAPersonSaysThem) {
    // Rounding goes to the nearest minute from 90 s on: 1.5 minutes read as 2, and 3072 s, 51.2
    // minutes, as 51. Zero is raised to 1 s, and a full hour drops its minutes.
    const std::pair<std::chrono::seconds, const char*> cases[] = {
        {0s, "about 1 s"},       {40s, "about 40 s"},  {90s, "about 2 min"},
        {3072s, "about 51 min"}, {3600s, "about 1 h"}, {7500s, "about 2 h 5 min"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(collect::durationText(time), text) << time.count();
    }
}

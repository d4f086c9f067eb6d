/*
 * Tests the counting of a month's merge and pull requests, and the cache that keeps the result
 * between drawings. Rows are written straight into a migrated database, then loaded for one month
 * in one time zone. The overview is checked through its counts and titles, which are indexed by
 * category: opened, merged or reviewed. The cache tests compare addresses to tell a kept overview
 * from a rebuilt one, and write through the same connection and through a second one.
 */
#include "app/pages/month_overview_loader.h"

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
using namespace mirelda::views;
using app::loadMonthOverview;
using app::MonthOverviewCache;

namespace {

// An absent project is stored as NULL, which the loader must tell apart from a named one when it
// labels a title.
struct Row {
    const char* source;
    const char* type;
    const char* occurredAt;  // UTC, database form
    const char* title;
    std::optional<std::string> project;
};

class MonthOverviewTest : public ::testing::Test {
  protected:
    MonthOverviewTest() : db(store::openDatabase()) { store::runMigrations(db); }

    // External ids run e1, e2 and so on across all calls in a test, so rows inserted later never
    // repeat an earlier id.
    void insert(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            db.execute(
                "INSERT INTO events (source, external_id, type, occurred_at, title, project, raw) "
                "VALUES (?, ?, ?, ?, ?, ?, '{}')",
                {std::string(row.source), "e" + std::to_string(++count), std::string(row.type),
                 std::string(row.occurredAt), std::string(row.title), store::textOrNull(row.project)});
        }
    }

    // Loads straight from the database, without the cache.
    MonthOverview march() {
        return loadMonthOverview(db, date::year{2025} / date::March, base::zoneNamed("Europe/Paris"));
    }

    // Declared before db so that the directory exists when the database opens and outlives it on
    // destruction.
    mirelda::testing::TempConfigDir config;
    store::Database db;
    int count = 0;
};

}  // namespace

TEST_F(MonthOverviewTest, CountsEachRequestOncePerCategory) {
    insert({
        {"gitlab", "mr_opened", "2025-03-03 09:00:00", "!12 Add login", "grp/app"},
        {"gitlab", "mr_merged", "2025-03-04 09:00:00", "!12 Add login", "grp/app"},
        {"gitlab", "review", "2025-03-05 09:00:00", "!12 Add login", "grp/app"},
        {"gitlab", "review", "2025-03-06 09:00:00", "!12 Add login (v2)", "grp/app"},
        {"github", "review", "2025-03-06 10:00:00", "#12 Other thing", "me/tool"},
        {"gitlab", "review", "2025-03-06 11:00:00", "!12 Same number elsewhere", "grp/lib"},
        {"gitlab", "review", "2025-03-07 11:00:00", "Tidy the docs", std::nullopt},
        {"github", "pr_opened", "2025-03-08 09:00:00", "#7\tTabbed", "me/tool"},
        {"github", "pr_opened", "2025-03-09 09:00:00", "#7 Tabbed again", "me/tool"},
        {"gitlab", "comment", "2025-03-10 09:00:00", "!12 Add login", "grp/app"},
    });
    auto overview = march();
    EXPECT_EQ(overview.label, "Mars 2025");
    // mr_opened and pr_opened fall in the same category. The two #7 rows count once: the tab ends
    // the number just as a space does, so the different titles do not matter. With !12 that makes
    // 2. The comment row belongs to no category.
    EXPECT_EQ(overview.counts[MonthOverview::opened], 2);
    EXPECT_EQ(overview.counts[MonthOverview::merged], 1);
    // Two reviews of !12 in grp/app count once; #12 and !12 elsewhere are other requests; a title
    // without a number is counted by its whole title.
    EXPECT_EQ(overview.counts[MonthOverview::reviewed], 4);
    // A request seen several times is shown with its latest title, hence "(v2)" from 6 March
    // rather than the title of 5 March. Without a project, nothing is added in brackets.
    EXPECT_EQ(overview.titles[MonthOverview::reviewed],
              (std::vector<std::string>{"!12 Add login (v2) (grp/app)", "#12 Other thing (me/tool)",
                                        "!12 Same number elsewhere (grp/lib)", "Tidy the docs"}));
    EXPECT_EQ(overview.titles[MonthOverview::opened],
              (std::vector<std::string>{"!12 Add login (grp/app)", "#7 Tabbed again (me/tool)"}));
}

TEST_F(MonthOverviewTest, CountsTheMonthInTheConfiguredZone) {
    // Paris is one hour ahead of UTC at the start of March 2025 and two hours ahead at its end,
    // because summer time begins on the 30th. The month therefore runs from 28 February 23:00:00
    // UTC up to, but not including, 31 March 22:00:00 UTC. The four rows sit on either side of
    // these two bounds.
    insert({
        {"gitlab", "mr_opened", "2025-02-28 22:59:59", "!1 Still February in Paris", "p"},
        {"gitlab", "mr_opened", "2025-02-28 23:00:00", "!2 First second of March in Paris", "p"},
        {"gitlab", "mr_opened", "2025-03-31 21:59:59", "!3 Last second of March in Paris", "p"},
        {"gitlab", "mr_opened", "2025-03-31 22:00:00", "!4 April in Paris", "p"},
    });
    auto overview = march();
    EXPECT_EQ(overview.titles[MonthOverview::opened],
              (std::vector<std::string>{"!2 First second of March in Paris (p)",
                                        "!3 Last second of March in Paris (p)"}));
    EXPECT_EQ(overview.counts[MonthOverview::merged], 0);
    EXPECT_TRUE(overview.titles[MonthOverview::merged].empty());
}

// The window keeps a month's overview between drawings: a kept one must never outlive a write, and
// months and zones are kept apart.
TEST_F(MonthOverviewTest, TheCacheKeepsAMonthUntilTheDatabaseChanges) {
    MonthOverviewCache cache;
    auto paris = base::zoneNamed("Europe/Paris");
    auto march2025 = date::year{2025} / date::March;
    insert({{"gitlab", "mr_merged", "2025-03-04 09:00:00", "!12 Add login", "grp/app"}});

    auto first = cache.get(db, march2025, paris);
    db.select("SELECT count(*) FROM events");  // reading changes nothing
    // The same address shows that the kept object was handed out again; an equal overview built
    // anew would fail here.
    EXPECT_EQ(cache.get(db, march2025, paris).get(), first.get());
    EXPECT_EQ(first->counts[MonthOverview::merged], 1);

    struct Case {
        const char* what;
        date::year_month month;
        const char* zone;
        int merged;
    };
    // 2025-02-28 23:30 UTC is still February in UTC, already March in Paris.
    insert({{"gitlab", "mr_merged", "2025-02-28 23:30:00", "!13 Late", "grp/app"}});
    // The !12 merge of 4 March counts in either zone. The !13 merge is at 00:30 on 1 March in
    // Paris, so it adds to March there, giving 2, but not to March in UTC, which stays at 1.
    // February in Paris has neither.
    const Case apart[] = {
        {"another month", date::year{2025} / date::February, "Europe/Paris", 0},
        {"the same month in another zone", march2025, "UTC", 1},
        {"the month again, after a write", march2025, "Europe/Paris", 2},
    };
    for (const auto& c : apart) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cache.get(db, c.month, base::zoneNamed(c.zone))->counts[MonthOverview::merged], c.merged);
    }

    auto before = cache.get(db, march2025, paris);
    EXPECT_EQ(cache.get(db, march2025, paris).get(), before.get()) << "kept again once read";
    // Another process (another connection to the file) merges a request.
    store::openDatabase().execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, project, raw) "
        "VALUES ('github', 'other', 'pr_merged', '2025-03-20 10:00:00', '#4 Elsewhere', 'me/tool', '{}')");
    auto after = cache.get(db, march2025, paris);
    EXPECT_EQ(after->counts[MonthOverview::merged], 3);
    // The merge of 20 March is the latest of the three and comes last in the list.
    EXPECT_EQ(after->titles[MonthOverview::merged].back(), "#4 Elsewhere (me/tool)");
}

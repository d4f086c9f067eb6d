/*
 * Checks which calendar collector the built list of sources holds for teams, depending on the
 * client id and calendar link in the settings. Each case starts from default settings, builds the
 * sources on one shared migrated database and identifies the last source by dynamic_cast. Where
 * Graph is expected and teams counts as configured, the case also runs a collection to see the
 * missing sign-in reported.
 */
#include <gtest/gtest.h>

#include "collect/collection_run.h"
#include "sources/graph_calendar_source.h"
#include "sources/ics_calendar_source.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

TEST(SourceRegistry, PicksTheGraphCalendarWheneverAClientIdIsSet) {
    support::TempConfigDir config;
    auto db = store::openDatabase();
    store::runMigrations(db);
    struct Case {
        const char* name;
        std::string clientId;
        std::string icsUrl;
        bool graph;
    };
    // A client id of one space counts as unset, yet with both values empty the choice still falls
    // on Graph.
    const Case cases[] = {
        {"a client id alone", " client-123 ", "", true},
        {"a client id and a calendar link", "client-123", "https://outlook.example/calendar.ics", true},
        {"a calendar link alone", " ", "https://outlook.example/calendar.ics", false},
        {"neither", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = store::defaultSettings();
        settings["teams.client_id"] = c.clientId;
        settings["teams.ics_url"] = c.icsUrl;
        const auto parsed = store::parseSettings(settings);
        auto sources = collect::buildSources(parsed, db);
        ASSERT_EQ(sources.size(), 4u);
        auto& teams = *sources.back();
        EXPECT_EQ(teams.source(), "teams");
        EXPECT_EQ(dynamic_cast<sources::GraphCalendarSource*>(&teams) != nullptr, c.graph);
        EXPECT_EQ(dynamic_cast<sources::IcsCalendarSource*>(&teams) != nullptr, !c.graph);
        // The case with neither value expects Graph too, so being chosen is not enough to try a
        // collection.
        if (c.graph && store::isSourceConfigured("teams", parsed)) {
            // Nobody signed in to this database: the window fails before anything is asked.
            try {
                teams.collect(base::Clock::now() - std::chrono::hours(24), base::Clock::now(), [](auto) {},
                              {});
                FAIL() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Not signed in to Microsoft. Sign in from the settings page.");
            }
        }
    }
}

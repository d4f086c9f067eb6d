/*
 * Checks that the settings page and the collector in this process notice settings saved by another
 * process. The fixture holds a runtime context and a page over a temporary database, and configSet
 * runs the real program against the same folder. A test draws the page, changes a setting from
 * outside, then saves, draws again or collects, and compares the stored settings with those in
 * memory. GitHub is a local server whose recorded Authorization headers show which token a
 * collection used.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/auto_collector.h"
#include "app/pages/settings_page.h"
#include "app/runtime_context.h"
#include "base/time.h"
#include "base/waiting.h"
#include "collect/backfill.h"
#include "collect/run_log.h"
#include "net/endpoints.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;

namespace {

// The window's runtime context and settings page over the program's database, with the real program
// beside them changing settings as from a terminal (`mirelda config set`), and GitHub as a stand-in.
class SettingsElsewhereTest : public ::testing::Test {
  protected:
    SettingsElsewhereTest() {
        // The endpoint is set for the whole process, not for this fixture alone, so the destructor
        // has to reset it or a later test would call a server that has stopped.
        net::setEndpoint(net::githubApiEndpoint, github.url());
        github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
        github.on("GET", "/users/*/events", Reply::json(json::array()));
        store::runMigrations(db);
        // As start-up reads them: the stamp first.
        auto stamp = store::settingsStamp(db);
        // A save between the two reads pairs an old stamp with new settings, which costs a reload
        // at most; the other order could hide the change. The braces with named fields are why
        // this is a plain new: make_unique can't pass them on.
        context.reset(new app::RuntimeContext{.db = db,
                                              .settings = app::SettingsHolder(store::loadSettings(db), stamp),
                                              .jobs = {},
                                              .refresh = [] {},
                                              .settingsSaved = [this] { ++replans; },
                                              .autoCollect = {}});
        page = std::make_unique<app::SettingsPage>(*context);
    }
    ~SettingsElsewhereTest() override { net::resetEndpoints(); }

    // Returns void because ASSERT_EQ needs it. A failed assertion leaves only this helper, and the
    // calling test goes on.
    void configSet(const std::string& key, const std::string& value) {
        auto set = support::runProcess(MIRELDA_BINARY,
                                       {"--config-dir", config.path().string(), "config", "set", key, value});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    // This reads the database, and current() below the copy in memory. The two may differ after
    // configSet until a page or a collection takes the change in.
    std::string stored(const std::string& key) { return store::loadSettings(db)[key]; }
    std::string current(const std::string& key) {
        return store::settingOf(context->settings.get()->map, key);
    }
    // The tokens GitHub was called with since the last look, each once.
    std::set<std::string> tokensSent() {
        // A request without the header is counted as "(none)", so a call without a token shows up
        // in the comparison. Clearing the requests afterwards makes the next look cover only later
        // calls.
        std::set<std::string> tokens;
        for (const auto& request : github.requests()) {
            tokens.insert(request.header("Authorization").value_or("(none)"));
        }
        github.clearRequests();
        return tokens;
    }

    // Members are built in this order and destroyed in reverse: the folder must be there before
    // openDatabase() runs without a path, and the page must go before the context it refers to.
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    int replans = 0;
    std::unique_ptr<app::RuntimeContext> context;
    std::unique_ptr<app::SettingsPage> page;
    // Last: its handlers run until it stops.
    support::StandInServer github;
};

}  // namespace

TEST_F(SettingsElsewhereTest, ASaveOfAnotherFieldKeepsWhatConfigSetSavedWhileThePageWasOpen) {
    const auto drawn = page->load().settings.map;
    configSet("jira.project_keys", "QWTR, OPS");
    configSet("github.token", "ghp_FromTheTerminal");

    // The form still carries the old project keys and token. Only the username differs from what
    // was drawn, so only the username may be written; storing the whole form would undo both
    // terminal changes.
    auto submitted = drawn;
    submitted["github.username"] = "octo";
    auto result = page->save(drawn, submitted);
    ASSERT_TRUE(result.saved) << result.html;
    EXPECT_EQ(stored("jira.project_keys"), "QWTR, OPS");
    EXPECT_EQ(stored("github.token"), "ghp_FromTheTerminal");
    EXPECT_EQ(stored("github.username"), "octo");
    // The runtime settings are the stored ones, the terminal's included.
    EXPECT_EQ(current("jira.project_keys"), "QWTR, OPS");
    EXPECT_EQ(current("github.token"), "ghp_FromTheTerminal");
    EXPECT_EQ(current("github.username"), "octo");
}

TEST_F(SettingsElsewhereTest, ASaveOfAFieldConfigSetChangedMeanwhileIsRefusedNamingIt) {
    const auto drawn = page->load().settings.map;
    configSet("jira.project_keys", "QWTR, OPS");

    auto submitted = drawn;
    // Three values meet here: the one drawn, "QWTR, OPS" stored since, and "QWTR, WEB" submitted.
    // The user changed a field that no longer holds what the page showed, so the save is refused.
    submitted["jira.project_keys"] = "QWTR, WEB";
    submitted["github.username"] = "octo";
    auto result = page->save(drawn, submitted);
    EXPECT_FALSE(result.saved);
    EXPECT_NE(
        result.html.find("Jira project keys was changed elsewhere since this page was opened: reload the "
                         "page to see the new value, then save again."),
        std::string::npos)
        << result.html;
    EXPECT_EQ(stored("jira.project_keys"), "QWTR, OPS");
    // The username had no conflict, yet it isn't stored either: a refused save writes none of its
    // fields.
    EXPECT_EQ(stored("github.username"), "");
    // The refused save still took the terminal's settings in, and planned the collection with them.
    EXPECT_EQ(current("jira.project_keys"), "QWTR, OPS");
    EXPECT_EQ(replans, 1);

    // Drawn again, the page shows the new value, and saving over it is the user's choice.
    const auto again = page->load().settings.map;
    EXPECT_EQ(store::settingOf(again, "jira.project_keys"), "QWTR, OPS");
    // The new drawing is now the base of the comparison. It equals the stored value, so the same
    // edit that was refused goes through.
    submitted = again;
    submitted["jira.project_keys"] = "QWTR, WEB";
    EXPECT_TRUE(page->save(again, submitted).saved);
    EXPECT_EQ(stored("jira.project_keys"), "QWTR, WEB");
}

TEST_F(SettingsElsewhereTest, TheNextDrawingShowsWhatConfigSetSaved) {
    EXPECT_EQ(store::settingOf(page->load().settings.map, "github.username"), "");
    configSet("github.username", "octo");
    EXPECT_EQ(store::settingOf(page->load().settings.map, "github.username"), "octo");
    EXPECT_EQ(replans, 1);
    // The count covers three drawings: the first and this one find nothing new, and only the one
    // after configSet plans the collection again.
    page->load();
    EXPECT_EQ(replans, 1) << "nothing changed since";
}

TEST_F(SettingsElsewhereTest, CollectionsInTheWindowUseTheTokensConfigSetSaved) {
    // The time stands still, so the planned time below can be compared exactly.
    base::ManualClock clock(base::InstantMs(base::fromDbTime("2025-03-05 09:30:00")));
    app::AutoCollector collector(*context);
    // Takes the place of the fixture's counter: settings taken in now plan the collector, so
    // replans stays at 0 in this test.
    context->settingsSaved = [&] { collector.schedule(); };
    configSet("timezone", "UTC");
    configSet("github.username", "ada");
    configSet("github.token", "ghp_First");

    // The automatic run plans itself again with the new settings first, as after a save.
    collector.run();
    EXPECT_EQ(tokensSent(), std::set<std::string>{});
    EXPECT_EQ(collector.plannedAt(), clock.now() + app::autoCollectMinimumDelay);
    // The first run found changed settings, so it only planned and sent nothing. This one finds
    // them unchanged and collects.
    collector.run();
    EXPECT_EQ(tokensSent(), std::set<std::string>{"Bearer ghp_First"});

    configSet("github.token", "ghp_ForTheBackfill");
    collect::RunLog log;
    // No collector run comes between the change and this job, so the backfill has to pick up the
    // new token by itself. The span is one day with no delay.
    EXPECT_TRUE(app::runBackfillJob(
        *context, {.since = "2025-03-04", .until = "2025-03-04", .delaySeconds = 0}, log, {}))
        << log.text();
    EXPECT_EQ(tokensSent(), std::set<std::string>{"Bearer ghp_ForTheBackfill"});

    configSet("auto_collect_minutes", "0");
    collector.run();
    EXPECT_EQ(tokensSent(), std::set<std::string>{});
    EXPECT_FALSE(collector.plannedAt()) << "turned off elsewhere";
}

/*
 * Calls the day page's bridge operations by name and checks the JSON they answer, the refusals
 * they throw and the rows they leave behind. The fixture registers the operations on a bridge over
 * a freshly migrated database and a fixed clock, and records the events pushed while they run.
 * Tests go through bridge.call directly, or through failureOf where a refusal is expected.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/bridge.h"
#include "app/pages/day_page_operations.h"
#include "app/runtime_context.h"
#include "base/clock.h"
#include "base/time.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
using app::Json;

namespace {

class DayPageOperationsTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so the temporary configuration directory exists
    // before openDatabase() runs. The migrations follow in the body, before an operation can query
    // the tables.
    DayPageOperationsTest()
        : clock(base::fromDbTime("2025-03-10 08:00:00")),
          context(new app::RuntimeContext{
              .db = store::openDatabase(),
              .settings = app::SettingsHolder(store::SettingsMap{{"timezone", "Europe/Paris"}}),
              .jobs = {},
              .refresh = [] {},
              .settingsSaved = [] {},
              .autoCollect = {}}) {
        store::runMigrations(context->db);
        app::registerDayPageOperations(
            bridge, [this]() -> app::RuntimeContext& { return *context; },
            [this](const std::string& event, const Json& payload) {
                // The lock allows a push from a thread other than the test's own, which is why
                // tests take it too before reading pushes.
                std::lock_guard lock(mutex);
                pushes.emplace_back(event, payload);
            });
    }

    // Turns the exception of a refused call into its text. A call that goes through gives
    // "(accepted)", so a missing refusal shows up as a readable mismatch.
    std::string failureOf(std::string_view operation, const Json& args) {
        try {
            bridge.call(operation, args);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(accepted)";
    }

    base::FixedClock clock;
    mirelda::testing::TempConfigDir config;
    std::unique_ptr<app::RuntimeContext> context;
    app::Bridge bridge;
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> pushes;
};

}  // namespace

TEST_F(DayPageOperationsTest, SetsAndClearsTheHighlightOfARowsEvents) {
    // The database is new, so these rows take the ids 1, 2 and 3, which the calls below rely on.
    for (int i = 0; i < 3; ++i) {
        context->db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('gitlab', ?, 'push', "
            "'2025-03-03 09:00:00', 'p')",
            {std::to_string(i)});
    }
    EXPECT_EQ(bridge.call("setHighlighted", Json{{"ids", {"1", "2"}}, {"on", true}}), (Json{{"changed", 2}}));
    auto highlighted = context->db.select("SELECT id FROM events WHERE highlighted = 1 ORDER BY id");
    ASSERT_EQ(highlighted.size(), 2u);
    bridge.call("setHighlighted", Json{{"ids", {"2"}}, {"on", false}});
    EXPECT_EQ(context->db.select("SELECT id FROM events WHERE highlighted = 1").size(), 1u);

    // Trailing text, a sign, a fraction and an empty text are all refused with the same message,
    // before any of them can reach a statement.
    for (const Json& ids : {Json{"1; DROP TABLE events"}, Json{"-1"}, Json{"1.5"}, Json{""}}) {
        SCOPED_TRACE(ids.dump());
        EXPECT_EQ(failureOf("setHighlighted", Json{{"ids", ids}, {"on", true}}),
                  "The argument \"ids\" of setHighlighted must list event ids.");
    }
}

// Paris is one hour ahead of UTC on this date, so 23:30 becomes 00:30 on the next day; a date
// taken from UTC would give the 10th.
TEST_F(DayPageOperationsTest, OpensTheCollectDialogOnTodayInTheConfiguredZone) {
    clock.set(base::fromDbTime("2025-03-10 23:30:00"));  // already the 11th in Paris
    auto opening = bridge.call("collect.open", Json::object());
    EXPECT_EQ(opening["today"], "2025-03-11");
    EXPECT_NE(opening["form"].get<std::string>().find("id=\"collect-form\""), std::string::npos);

    // The empty end day adds no message of its own; only the start, one day past today, is
    // reported.
    auto check = bridge.call("collect.check", Json{{"from", "2025-03-12"}, {"to", ""}});
    EXPECT_EQ(check["messages"], (Json{"The day cannot be in the future."}));
    // The range ends on today's date in Paris, which is still tomorrow in UTC, so the limit
    // includes today and follows the configured zone.
    check = bridge.call("collect.check", Json{{"from", "2025-03-03"}, {"to", "2025-03-11"}});
    EXPECT_EQ(check["messages"], Json::array());
    EXPECT_EQ(check["collecting"], "Collecting 2025-03-03 to 2025-03-11…");
}

TEST_F(DayPageOperationsTest, RunsOneCollectionAndPushesEachLogLine) {
    // No source is configured in this fixture, so each one only logs that it was skipped, and a
    // skip does not count as a failure.
    auto result = bridge.call("collect.run", Json{{"from", "2025-03-03"}, {"to", "2025-03-03"}});
    std::string expected =
        "[github] not configured, skipped\n[gitlab] not configured, skipped\n"
        "[jira] not configured, skipped\n[teams] not configured, skipped";
    EXPECT_EQ(result, (Json{{"output", expected}, {"failed", false}}));
    std::lock_guard lock(mutex);
    // One push per line of the output, without the line breaks that join them in the result.
    ASSERT_EQ(pushes.size(), 4u);
    EXPECT_EQ(pushes[0], (std::pair<std::string, Json>{"collectLog",
                                                       Json{{"text", "[github] not configured, skipped"}}}));
    // The job must have been released, or a later collection would be refused as in the next test.
    EXPECT_EQ(context->jobs.busy(), std::nullopt);
}

TEST_F(DayPageOperationsTest, RefusesWhileAnotherJobRunsAndChecksTheDaysItself) {
    std::string refusal;
    // Calling from inside the running job guarantees the overlap without a second thread.
    // failureOf catches the refusal there, so it does not unwind through the job.
    context->jobs.run("automatic collection", [&] {
        refusal = failureOf("collect.run", Json{{"from", "2025-03-03"}});
    });
    EXPECT_EQ(refusal, "Wait for the automatic collection in progress to finish, then try again.");
    // Today is the 10th, so both days lie ahead and the end precedes the start. The messages are
    // joined by a line break, and the one about the future appears once.
    EXPECT_EQ(failureOf("collect.run", Json{{"from", "2025-03-12"}, {"to", "2025-03-11"}}),
              "The day cannot be in the future.\nThe end day must be on or after the start day.");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(pushes.empty());
}

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/auto_collector.h"
#include "app/runtime_context.h"
#include "base/time.h"
#include "base/waiting.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
using namespace std::chrono_literals;
namespace support = mirelda::testing;
using base::fromDbTime;
using base::InstantMs;
using nlohmann::json;
using support::Reply;
using support::StandInServer;

namespace {

// Database times are UTC: 09:30:00 here is 10:30 in Paris on this winter date, so expected plans
// and expected descriptions differ by an hour.
InstantMs at(const std::string& dbTime) {
    return InstantMs(fromDbTime(dbTime));
}

// The window's program without the window: a context over a fresh database, GitHub set up against a
// stand-in, the clock driven by the test, and the page's redraws counted.
class AutoCollectorTest : public ::testing::Test {
  protected:
    // The endpoint is redirected before the collector exists, so no run can reach the real
    // service. Both replies are empty lists, which lets a run succeed with nothing to store.
    AutoCollectorTest() {
        net::setEndpoint(net::githubApiEndpoint, github.url());
        github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
        github.on("GET", "/users/ada/events", Reply::json(json::array()));
        auto settings = store::defaultSettings();
        settings["timezone"] = "Europe/Paris";
        settings["auto_collect_minutes"] = "60";
        settings["github.username"] = "ada";
        settings["github.token"] = "gh-token";
        start(settings);
    }
    ~AutoCollectorTest() override {
        // Members are destroyed in reverse order, so the mutex, the condition variable and the
        // counter would go before the collector. Resetting it here ends its work while its redraw
        // callback can still use them.
        collector.reset();
        net::resetEndpoints();
    }

    // The context and its collector, built afresh; with `lockFile`, the jobs are kept apart through it.
    void start(const store::SettingsMap& settings, std::optional<std::filesystem::path> lockFile = {}) {
        // The old collector works on the old context, so it has to go before that context is
        // replaced.
        collector.reset();
        context.reset(new app::RuntimeContext{.db = store::openDatabase(),
                                              .settings = app::SettingsHolder(settings),
                                              .jobs = lockFile ? app::JobLock(*lockFile) : app::JobLock(),
                                              .refresh = [] {},
                                              .settingsSaved = [] {},
                                              .autoCollect = {},
                                              .push = [](const std::string&, const app::Json&) {},
                                              .refreshUnlessEditing =
                                                  [this] {
                                                      // A timed run calls this from outside the test's
                                                      // thread. Counting under the mutex keeps
                                                      // waitForRedraws from missing a redraw between its
                                                      // check and its wait.
                                                      std::lock_guard lock(mutex);
                                                      ++redraws;
                                                      redrawn.notify_all();
                                                  }});
        // The tables must exist before the collector can look for recorded runs.
        store::runMigrations(context->db);
        collector = std::make_unique<app::AutoCollector>(*context);
        // The member is looked up at each call, so this must not be called while the collector is
        // reset.
        context->autoCollect.describe = [this] { return collector->describe(); };
    }

    // Copies the current map, changes one key and puts the whole map back. The plan stays as it
    // was until a test calls schedule or run.
    void set(const std::string& key, const std::string& value) {
        auto settings = context->settings.get()->map;
        settings[key] = value;
        context->settings.replace(settings);
    }

    void recordRun(const std::string& source, const std::string& lastRunAt) {
        context->db.execute("INSERT INTO sync_states (source, synced_until, last_run_at) VALUES (?, ?, ?)",
                            {source, lastRunAt, lastRunAt});
    }

    // The 10 s are real time and only bound a failing test. The condition is checked before
    // waiting, so a redraw that already happened counts.
    bool waitForRedraws(int count) {
        std::unique_lock lock(mutex);
        return redrawn.wait_for(lock, 10s, [&] { return redraws >= count; });
    }

    support::TempConfigDir config;
    base::ManualClock clock{at("2025-03-05 09:30:00")};
    StandInServer github;
    std::unique_ptr<app::RuntimeContext> context;
    std::unique_ptr<app::AutoCollector> collector;
    std::mutex mutex;
    std::condition_variable redrawn;
    int redraws = 0;
};

}  // namespace

// The plan is the later of two times: the latest recorded run plus the interval, and now plus 5 s.
// With a run at 10:00:00 and 60 minutes, the due time is 11:00:00; at 10:59:58 the five seconds
// reach 11:00:03, which wins.
TEST_F(AutoCollectorTest, PlansFromTheLatestRunButNeverSoonerThanFiveSeconds) {
    struct Case {
        std::string name;
        std::string minutes;
        std::string now;
        std::vector<std::pair<std::string, std::string>> recordedRuns;
        std::optional<std::string> planned;
    };
    // In the case with two sources, GitHub's 09:00 plus 30 minutes has passed and would give
    // 10:20:05; GitLab's 10:05 gives the expected 10:35.
    std::vector<Case> cases = {
        {"off", "0", "2025-03-05 10:20:00", {{"github", "2025-03-05 10:00:00"}}, std::nullopt},
        {"a fresh database", "60", "2025-03-05 10:20:00", {}, "2025-03-05 10:20:05"},
        {"an hour after the latest run",
         "60",
         "2025-03-05 10:20:00",
         {{"github", "2025-03-05 10:00:00"}},
         "2025-03-05 11:00:00"},
        {"the latest of all sources counts",
         "30",
         "2025-03-05 10:20:00",
         {{"github", "2025-03-05 09:00:00"}, {"gitlab", "2025-03-05 10:05:00"}},
         "2025-03-05 10:35:00"},
        {"a due time already passed",
         "60",
         "2025-03-05 11:30:00",
         {{"github", "2025-03-05 10:00:00"}},
         "2025-03-05 11:30:05"},
        {"a due time less than five seconds away",
         "60",
         "2025-03-05 10:59:58",
         {{"github", "2025-03-05 10:00:00"}},
         "2025-03-05 11:00:03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, and a row left by an earlier case would count as a run in
        // the next.
        context->db.execute("DELETE FROM sync_states");
        for (const auto& [source, lastRunAt] : c.recordedRuns) {
            recordRun(source, lastRunAt);
        }
        set("auto_collect_minutes", c.minutes);
        clock.set(at(c.now));
        collector->schedule();
        auto planned = collector->plannedAt();
        // An assertion rather than an expectation, because a missing plan must not be dereferenced
        // below.
        ASSERT_EQ(planned.has_value(), c.planned.has_value());
        if (c.planned) {
            EXPECT_EQ(*planned, at(*c.planned));
        }
    }
    EXPECT_EQ(github.requestCount(), 0u);
}

TEST_F(AutoCollectorTest, SavingAnIntervalPlansAtOnceAndOffCancels) {
    set("auto_collect_minutes", "0");
    collector->schedule();
    EXPECT_FALSE(collector->plannedAt());
    EXPECT_EQ(collector->describe(), "Automatic collection off.");

    set("auto_collect_minutes", "30");
    collector->schedule();
    // No run is recorded, so the collection is due at once and only the five seconds apply:
    // 09:30:05, not 10:00.
    EXPECT_EQ(collector->plannedAt(), clock.now() + 5s);
    EXPECT_EQ(collector->describe(), "Automatic collection every 30 min.");

    set("auto_collect_minutes", "0");
    collector->schedule();
    EXPECT_FALSE(collector->plannedAt());
}

// The whole road on the program's clock: planned 5 s after start-up, nothing before, then the run
// reaches the service, records its progress, redraws the page and plans the next one an hour later.
TEST_F(AutoCollectorTest, TheTimerRunsTheCollectionWhenItIsDue) {
    collector->schedule();
    // Waiting until the timer sleeps on the clock comes before moving it; otherwise the clock
    // could move before the timer has begun to wait.
    EXPECT_EQ(clock.waitForWaiters(), clock.now() + 5s);
    clock.advance(4999ms);
    EXPECT_EQ(clock.waitForWaiters(), clock.now() + 1ms);
    EXPECT_EQ(github.requestCount(), 0u);

    clock.advance(1ms);
    // The run happens on another thread, so its results are read only after the redraw that
    // follows them.
    ASSERT_TRUE(waitForRedraws(1));
    EXPECT_EQ(github.requests("GET", "/search/commits").size(), 1u);
    auto rows = context->db.select("SELECT source, last_run_at FROM sync_states");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(store::textOf(rows[0]["last_run_at"]), "2025-03-05 09:30:05");
    EXPECT_EQ(collector->describe(), "Automatic collection every 60 min \u00b7 last 10:30.");
    // The next run: an hour after this one ended.
    EXPECT_EQ(clock.waitForWaiters(), at("2025-03-05 10:30:05"));
}

TEST_F(AutoCollectorTest, RunsInsideTheJobLockAndTheStatusLineKnowsTheOutcomeWhenItEnds) {
    std::vector<std::string> seen;
    // The listener hears the job's name at the start and nothing at the end, when it asks for the
    // status text instead. The collector must therefore have noted its outcome before the job lock
    // tells of the end.
    context->jobs.onChange([&](const std::optional<std::string>& job) {
        seen.push_back(job ? *job : app::jobStatusText(*context));
    });
    // Nobody moves the clock during this run, so it can only return if a 401 is not tried again
    // after a pause.
    github.on("GET", "/search/commits", Reply::text("bad credentials", 401));
    clock.set(at("2025-03-05 13:05:00"));
    collector->run();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"automatic collection",
                                        "Automatic collection every 60 min \u00b7 last 14:05 (failed)."}));
    auto rows = context->db.select("SELECT last_error FROM sync_states WHERE source = 'github'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(store::textOf(rows[0]["last_error"]).value_or("").find("HTTP 401"), std::string::npos);
    EXPECT_EQ(redraws, 1);
    // A failed run waits the full interval like a successful one: 13:05 plus 60 minutes.
    EXPECT_EQ(collector->plannedAt(), at("2025-03-05 14:05:00"));
}

TEST_F(AutoCollectorTest, ABusyJobLockDelaysTheRunByOneMinute) {
    // The run starts inside a job on the same thread, so it must give up at once; waiting for the
    // lock would never end. It leaves no outcome and is planned for 09:31:00.
    context->jobs.run("collection", [&] { collector->run(); });
    EXPECT_EQ(github.requestCount(), 0u);
    EXPECT_EQ(collector->plannedAt(), clock.now() + 60s);
    EXPECT_EQ(collector->describe(), "Automatic collection every 60 min.");
    EXPECT_EQ(redraws, 0);
}

// Unlike a busy lock, this counts as a failed run: it shows in the description, and the next
// attempt comes after an hour instead of a minute.
TEST_F(AutoCollectorTest, ALockFileThatCannotBeUsedFailsTheRunRatherThanWaitingForAJob) {
    // Its folder is gone: no job holds the lock, and none can take it.
    start(context->settings.get()->map, config.path() / "gone" / "mirelda.db-job");
    clock.set(at("2025-03-05 13:05:00"));
    collector->run();
    EXPECT_EQ(github.requestCount(), 0u);
    EXPECT_EQ(collector->describe(), "Automatic collection every 60 min \u00b7 last 14:05 (failed).");
    EXPECT_EQ(collector->plannedAt(), at("2025-03-05 14:05:00"));
}

// A token of blanks counts as no token. No run is noted, so the plan falls back to five seconds
// from now.
TEST_F(AutoCollectorTest, WithoutAConfiguredSourceNothingRunsAndItLooksAgainLater) {
    set("github.token", " ");
    collector->run();
    EXPECT_EQ(github.requestCount(), 0u);
    EXPECT_EQ(collector->plannedAt(), clock.now() + 5s);
    EXPECT_EQ(collector->describe(), "Automatic collection every 60 min.");
    EXPECT_EQ(redraws, 0);
}

TEST_F(AutoCollectorTest, DescribesTheIntervalAndTheLatestRunInTheConfiguredZone) {
    struct Case {
        std::string name;
        std::string minutes;
        std::string timezone;
        std::optional<int> searchStatus;  // none: no run yet
        std::string text;
    };
    std::vector<Case> cases = {
        {"off", "0", "Europe/Paris", std::nullopt, "Automatic collection off."},
        {"no run yet", "30", "Europe/Paris", std::nullopt, "Automatic collection every 30 min."},
        {"a run that succeeded", "30", "Europe/Paris", 200,
         "Automatic collection every 30 min \u00b7 last 14:05."},
        {"a run that failed", "30", "Europe/Paris", 500,
         "Automatic collection every 30 min \u00b7 last 14:05 (failed)."},
        {"another zone", "45", "America/New_York", 200,
         "Automatic collection every 45 min \u00b7 last 08:05."},
        {"off after a run", "0", "Europe/Paris", 200, "Automatic collection off."},
    };
    // 13:05 UTC is 14:05 in Paris and 08:05 in New York on this date.
    clock.set(at("2025-03-05 13:05:00"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::AutoCollector fresh(*context);
        set("timezone", c.timezone);
        if (c.searchStatus) {
            github.on("GET", "/search/commits",
                      *c.searchStatus == 200 ? Reply::json({{"items", json::array()}})
                                             : Reply::empty(*c.searchStatus));
            // A failed attempt is tried again after a pause on the program's clock.
            std::jthread mover([&](std::stop_token stop) {
                // The run blocks the test's thread during its pauses, so this thread moves the
                // clock to each due time. The 100 ms limit lets it notice the stop request. Due
                // times a minute or more away are left alone, or the clock would jump to the next
                // planned collection.
                while (!stop.stop_requested()) {
                    if (auto due = clock.waitForWaiters(1, 100ms); due && *due - clock.now() < 1min) {
                        clock.set(*due);
                    }
                }
            });
            fresh.run();
            // The pauses may have moved the clock; the next case has to start at 13:05 again.
            clock.set(at("2025-03-05 13:05:00"));
        }
        set("auto_collect_minutes", c.minutes);
        // The interval is set after the run, so the last case shows that "off" hides an earlier
        // run.
        EXPECT_EQ(fresh.describe(), c.text);
    }
}

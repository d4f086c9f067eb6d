#include "app/other_jobs_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "base/waiting.h"
#include "support/temp_dir.h"

namespace mirelda::app {
namespace {

using namespace std::chrono_literals;
using Changes = std::vector<std::optional<std::string>>;

// The window's lock and a command line's lock on one database, as two programs would hold them; the
// watch belongs to the window and looks on a clock the test moves.
class OtherJobsWatchTest : public ::testing::Test {
  protected:
    // One look of the watch: time moves on by its interval, and the look is over once it waits again.
    void look() {
        ASSERT_TRUE(clock.waitForWaiters().has_value());
        clock.advance(OtherJobsWatch::defaultInterval);
        ASSERT_TRUE(clock.waitForWaiters().has_value());
    }

    Changes heard() {
        std::lock_guard lock(mutex);
        return changes;
    }

    // Runs a job of `lock` on a thread of its own until `done` is set.
    std::jthread holdJob(JobLock& lock, const std::string& name, std::shared_future<void> done) {
        std::promise<void> started;
        auto running = started.get_future();
        std::jthread job([&lock, name, done, started = std::move(started)]() mutable {
            lock.run(name, [&] {
                started.set_value();
                done.wait();
            });
        });
        running.wait();
        return job;
    }

    testing::TempDir folder;
    std::filesystem::path file = jobLockBeside(folder / "mirelda.db");
    JobLock window{file};
    JobLock commandLine{file};
    base::ManualClock clock{base::InstantMs(base::fromDbTime("2025-03-05 09:30:00"))};
    std::mutex mutex;
    Changes changes;
};

TEST_F(OtherJobsWatchTest, HearsAnotherProgramsJobStartAndEndOnceEach) {
    OtherJobsWatch watch(window, [this](const std::optional<std::string>& job) {
        std::lock_guard lock(mutex);
        changes.push_back(job);
    });
    look();
    EXPECT_EQ(heard(), Changes{});

    std::promise<void> end;
    auto job = holdJob(commandLine, "collection", end.get_future().share());
    look();
    look();
    EXPECT_EQ(heard(), (Changes{"collection"}));

    end.set_value();
    job.join();
    look();
    look();
    EXPECT_EQ(heard(), (Changes{"collection", std::nullopt}));
}

TEST_F(OtherJobsWatchTest, LeavesTheWindowsOwnJobsToItsOwnListeners) {
    OtherJobsWatch watch(window, [this](const std::optional<std::string>& job) {
        std::lock_guard lock(mutex);
        changes.push_back(job);
    });
    std::promise<void> end;
    auto job = holdJob(window, "backfill", end.get_future().share());
    look();
    end.set_value();
    job.join();
    look();
    EXPECT_EQ(heard(), Changes{});
}

}  // namespace
}  // namespace mirelda::app

/*
 * Checks a lock that lets one named job run at a time and refuses the others at once with the
 * running job's name. Run passes on the job's result or exception and frees the lock either way,
 * and listeners hear each start and end. The first tests use a lock within the process; the
 * fixture's tests share a lock file between several lock objects. The thread tests hold the
 * winning job open until all the others have been refused.
 */
#include "app/job_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace mirelda::app {
namespace {

using Changes = std::vector<std::optional<std::string>>;

TEST(JobLock, RunsAJobAndPassesItsResultThrough) {
    JobLock jobs;
    EXPECT_EQ(jobs.run("collection",
                       [&] {
                           EXPECT_EQ(jobs.busy(), "collection");
                           return 42;
                       }),
              42);
    EXPECT_EQ(jobs.busy(), std::nullopt);
}

TEST(JobLock, PassesAFailureThroughAndIsFreeAgainAfterIt) {
    JobLock jobs;
    // The lambda only throws, so without the stated int its result would be deduced as void.
    EXPECT_THROW(jobs.run("backfill", []() -> int { throw std::runtime_error("HTTP 500 from github"); }),
                 std::runtime_error);
    EXPECT_EQ(jobs.busy(), std::nullopt);
    EXPECT_NO_THROW(jobs.run("collection", [] {}));
}

TEST(JobLock, RefusesASecondJobWithoutRunningItOrChangingAnything) {
    JobLock jobs;
    Changes heard;
    jobs.onChange([&](const auto& job) { heard.push_back(job); });
    bool secondRan = false;
    jobs.run("automatic collection", [&] {
        try {
            // Asking from inside the running job, on the same thread, shows that a refusal does
            // not wait; waiting here would never end.
            jobs.run("collection", [&] { secondRan = true; });
            FAIL() << "the second job was not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Wait for the automatic collection in progress to finish, then try again.");
        }
        EXPECT_EQ(jobs.busy(), "automatic collection");
    });
    EXPECT_FALSE(secondRan);
    // Two entries, the start and the end of the first job: the refused one was never announced.
    EXPECT_EQ(heard, (Changes{"automatic collection", std::nullopt}));
}

TEST(JobLock, CallsListenersInTheOrderTheyWereAddedUntilRemoved) {
    JobLock jobs;
    std::vector<std::string> calls;
    // The returned function takes the listener off again. The second registration ignores its own,
    // and that listener stays: the first job gives four calls, the second only two.
    auto removeFirst =
        jobs.onChange([&](const auto& job) { calls.push_back("first:" + job.value_or("none")); });
    jobs.onChange([&](const auto& job) { calls.push_back("second:" + job.value_or("none")); });
    jobs.run("backfill", [] {});
    removeFirst();
    jobs.run("collection", [] {});
    EXPECT_EQ(calls, (std::vector<std::string>{"first:backfill", "second:backfill", "first:none",
                                               "second:none", "second:collection", "second:none"}));
}

TEST(JobLock, LetsOnlyOneOfManyThreadsIn) {
    JobLock jobs;
    std::atomic<int> ran = 0;
    std::atomic<int> refused = 0;
    std::promise<void> release;
    // Shared, because every thread that gets in waits on it. If the lock wrongly let in two, both
    // could still be released.
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            try {
                jobs.run("collection", [&] {
                    ran += 1;
                    // Keeps the lock taken until all the others have tried. If the job ended at
                    // once, a thread starting late could rightly get in and the count would be 2.
                    released.wait();
                });
            } catch (const std::runtime_error&) {
                refused += 1;
            }
        });
    }
    // Each thread adds one to either counter, so the sum reaches 8 even if too many get in. The
    // test then fails on the counts below instead of hanging.
    while (ran + refused < 8) {
        std::this_thread::yield();
    }
    release.set_value();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(refused, 7);
}

// The article follows the job's first letter: "An automatic collection", but "A backfill".
TEST(JobLock, TheCloseQuestionNamesTheRunningJob) {
    struct Case {
        std::string job;
        std::string question;
    };
    const std::string rest =
        " is running. Close Mirelda anyway? It stops after the current step; nothing collected so far is "
        "lost.";
    const std::vector<Case> cases = {
        {"collection", "A collection" + rest},
        {"automatic collection", "An automatic collection" + rest},
        {"backfill", "A backfill" + rest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        EXPECT_EQ(jobCloseQuestion(c.job), c.question);
    }
}

// Two locks on one file stand for the window and a command line on one database: each is a process
// of its own as far as the other can tell.
class JobLockFile : public ::testing::Test {
  protected:
    // The folder is declared first because the file's path is built from it.
    testing::TempDir folder;
    std::filesystem::path file = jobLockBeside(folder / "mirelda.db");
};

TEST_F(JobLockFile, IsNamedAfterTheDatabaseAndPrivate) {
    EXPECT_EQ(file, folder / "mirelda.db-job");
    JobLock jobs(file);
    // Looked at from inside the job, when the lock file is sure to exist. The mask keeps the nine
    // permission bits, which must be exactly read and write for the owner.
    jobs.run("collection", [&] {
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    });
}

TEST_F(JobLockFile, RefusesTheJobOfAnotherLockWithTheRunningJobsName) {
    JobLock window(file);
    JobLock commandLine(file);
    Changes heardByCommandLine;
    commandLine.onChange([&](const auto& job) { heardByCommandLine.push_back(job); });
    struct Case {
        std::string name;
        std::string running;
        std::string asked;
    };
    std::vector<Case> cases = {
        {"a collection during a backfill", "backfill", "collection"},
        {"a backfill during an automatic collection", "automatic collection", "backfill"},
        {"a second collection", "collection", "collection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool secondRan = false;
        window.run(c.running, [&] {
            // The two questions differ: busy also sees a job held through the file by another
            // lock, busyHere only the lock's own.
            EXPECT_EQ(commandLine.busy(), c.running);
            EXPECT_EQ(commandLine.busyHere(), std::nullopt);
            EXPECT_EQ(window.busyHere(), c.running);
            try {
                commandLine.run(c.asked, [&] { secondRan = true; });
                ADD_FAILURE() << "the second job was not refused";
            } catch (const JobBusy& e) {
                EXPECT_EQ(std::string(e.what()), jobRefusal(c.running));
            }
        });
        EXPECT_FALSE(secondRan);
        EXPECT_EQ(commandLine.busy(), std::nullopt);
        // The same pair the other way round: now the command line holds the file and the window
        // sees its job.
        EXPECT_NO_THROW(commandLine.run(c.asked, [&] { EXPECT_EQ(window.busy(), c.asked); }));
        EXPECT_EQ(window.busy(), std::nullopt);
    }
    // The refusals changed nothing on the refused side; only its own jobs did.
    EXPECT_EQ(heardByCommandLine,
              (Changes{"collection", std::nullopt, "backfill", std::nullopt, "collection", std::nullopt}));
}

TEST_F(JobLockFile, IsFreeOnceTheJobEndsEvenByAFailure) {
    JobLock first(file);
    JobLock second(file);
    EXPECT_THROW(first.run("backfill", []() -> int { throw std::runtime_error("HTTP 500 from github"); }),
                 std::runtime_error);
    // Asked through the second lock, so the failed job must have released the file and not only
    // its own lock's state.
    EXPECT_EQ(second.busy(), std::nullopt);
    EXPECT_NO_THROW(second.run("collection", [] {}));
}

TEST_F(JobLockFile, ANameLeftInTheFileByAHolderThatDiedHoldsNothing) {
    {
        // The inner block closes the stream, so the name is in the file before the lock looks at
        // it. The text alone must not count as a running job; otherwise a process that died during
        // one would block all later jobs.
        std::ofstream left(file);
        left << "collection";
    }
    JobLock jobs(file);
    EXPECT_EQ(jobs.busy(), std::nullopt);
    EXPECT_NO_THROW(jobs.run("backfill", [] {}));
}

// Eight threads share four locks, two on each: threads 0 and 4 both use lock 0. Refusals thus come
// both from within one lock and through the file.
TEST_F(JobLockFile, LetsOnlyOneOfManyThreadsOnSeveralLocksIn) {
    std::vector<std::unique_ptr<JobLock>> locks;
    for (int i = 0; i < 4; ++i) {
        locks.push_back(std::make_unique<JobLock>(file));
    }
    std::atomic<int> ran = 0;
    std::atomic<int> refused = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            try {
                locks[static_cast<std::size_t>(i % 4)]->run("collection", [&] {
                    ran += 1;
                    released.wait();
                });
            } catch (const JobBusy& e) {
                // The name has to be readable as soon as the lock is taken, since a thread may be
                // refused right after the winner got in.
                EXPECT_EQ(std::string(e.what()), jobRefusal("collection"));
                refused += 1;
            }
        });
    }
    while (ran + refused < 8) {
        std::this_thread::yield();
    }
    release.set_value();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(refused, 7);
}

TEST_F(JobLockFile, AFolderThatCannotHoldTheFileFailsTheJobWithWhy) {
    // Creating the lock is outside the try block: the unusable path must show only when a job is
    // run.
    JobLock jobs(folder / "missing" / "mirelda.db-job");
    try {
        jobs.run("collection", [] { ADD_FAILURE() << "the job ran without its lock"; });
        FAIL() << "no failure";
    } catch (const JobBusy&) {
        FAIL() << "taken for another job";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((folder / "missing" / "mirelda.db-job").string()),
                  std::string::npos)
            << e.what();
    }
    // The failed attempt must not leave the job marked as running.
    EXPECT_EQ(jobs.busy(), std::nullopt);
}

}  // namespace
}  // namespace mirelda::app

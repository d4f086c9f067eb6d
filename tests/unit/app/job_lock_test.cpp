/*
 * Checks the rules of app::JobLock, which lets one named job run at a time. run() holds the lock
 * while the given function works, passes its result or exception on and is free again either way.
 * A second job is refused with an exception and does not wait for its turn. Listeners hear the
 * job's name when it starts and an empty value when it ends.
 */
#include "app/job_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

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
    EXPECT_THROW(jobs.run("backfill", []() -> int { throw std::runtime_error("HTTP 500 from github"); }),
                 std::runtime_error);
    EXPECT_EQ(jobs.busy(), std::nullopt);
    // Another job must really get in after the failure; an empty busy() alone would not prove
    // that.
    EXPECT_NO_THROW(jobs.run("collection", [] {}));
}

TEST(JobLock, RefusesASecondJobWithoutRunningItOrChangingAnything) {
    JobLock jobs;
    Changes heard;
    jobs.onChange([&](const auto& job) { heard.push_back(job); });
    bool secondRan = false;
    jobs.run("automatic collection", [&] {
        try {
            // The second job comes from inside the first, on the same thread. It has to be refused
            // at once, since waiting for the first to finish would never end.
            jobs.run("collection", [&] { secondRan = true; });
            FAIL() << "the second job was not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Wait for the automatic collection in progress to finish, then try again.");
        }
        // The refused job must not clear or replace the name of the one that holds the lock.
        EXPECT_EQ(jobs.busy(), "automatic collection");
    });
    EXPECT_FALSE(secondRan);
    // Only the start and the end of the outer job are heard.
    EXPECT_EQ(heard, (Changes{"automatic collection", std::nullopt}));
}

TEST(JobLock, CallsListenersInTheOrderTheyWereAddedUntilRemoved) {
    JobLock jobs;
    std::vector<std::string> calls;
    // onChange() returns the function that removes this listener again.
    auto removeFirst =
        jobs.onChange([&](const auto& job) { calls.push_back("first:" + job.value_or("none")); });
    jobs.onChange([&](const auto& job) { calls.push_back("second:" + job.value_or("none")); });
    jobs.run("backfill", [] {});
    removeFirst();
    jobs.run("collection", [] {});
    // The first job gives two changes to two listeners, so four calls; after the removal the
    // second job gives two.
    EXPECT_EQ(calls, (std::vector<std::string>{"first:backfill", "second:backfill", "first:none",
                                               "second:none", "second:collection", "second:none"}));
}

TEST(JobLock, LetsOnlyOneOfManyThreadsIn) {
    JobLock jobs;
    std::atomic<int> ran = 0;
    std::atomic<int> refused = 0;
    // The job that gets in stays there until this is set, so the other seven threads meet a busy
    // lock.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            try {
                jobs.run("collection", [&] {
                    ran += 1;
                    released.wait();
                });
            } catch (const std::runtime_error&) {
                refused += 1;
            }
        });
    }
    // Waits until one thread is inside and seven are refused. Releasing earlier would let a late
    // thread in after the first had finished, and two jobs would have run.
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

}  // namespace
}  // namespace mirelda::app

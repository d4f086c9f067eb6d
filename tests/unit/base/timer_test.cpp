/*
 * Tests the timer and pause on a ManualClock, where time moves only when a test advances it. The
 * usual order is to plan, wait until the clock reports a waiter, advance, and then wait for the
 * call to be recorded. Advancing without that first wait would race with the thread that is about
 * to wait.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/time.h"
#include "base/timer.h"
#include "base/waiting.h"

using namespace mirelda;
using namespace std::chrono_literals;
using base::InstantMs;

namespace {

InstantMs start() {
    return InstantMs(base::fromDbTime("2025-03-05 09:30:00"));
}

// Records when the timer called, on the driven clock.
struct Calls {
    // Guards the list, because the timer's calls and the test's checks can overlap.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<InstantMs> at;

    void add() {
        std::lock_guard lock(mutex);
        at.push_back(base::Clock::nowMs());
        changed.notify_all();
    }
    // The 10 seconds are real time, a limit for a call that never comes. The condition is tested
    // before waiting, so an earlier call is not missed.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return at.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return at.size();
    }
};

}  // namespace

TEST(Timer, CallsWhenTheClockReachesTheDueInstantAndNotBefore) {
    base::ManualClock clock(start());
    Calls calls;
    base::Timer timer([&](std::stop_token) { calls.add(); });
    timer.startAfter(5s);
    EXPECT_EQ(timer.due(), start() + 5s);
    EXPECT_EQ(clock.waitForWaiters(), start() + 5s);
    clock.advance(4999ms);
    // One millisecond is still missing. Seeing the timer wait again before counting shows that it
    // had its chance to call too early.
    EXPECT_EQ(clock.waitForWaiters(), start() + 5s);
    EXPECT_EQ(calls.size(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(calls.at[0], start() + 5s);
    EXPECT_FALSE(timer.due());
}

TEST(Timer, ANewPlanReplacesThePendingOneAndCancelDropsIt) {
    base::ManualClock clock(start());
    Calls calls;
    base::Timer timer([&](std::stop_token) { calls.add(); });
    timer.startAfter(1h);
    ASSERT_EQ(clock.waitForWaiters(), start() + 1h);
    timer.startAfter(10s);
    // The wait for the old plan ended; the timer now waits for the new one only.
    ASSERT_TRUE(clock.waitForWaiters());
    clock.advance(10s);
    ASSERT_TRUE(calls.waitFor(1));

    timer.startAfter(10s);
    ASSERT_TRUE(clock.waitForWaiters());
    timer.cancel();
    EXPECT_FALSE(timer.due());
    // After a cancel no waiter may appear, so this can only watch for a short real time.
    EXPECT_FALSE(clock.waitForWaiters(1, 50ms));
    clock.advance(1h);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(Timer, TheCallMayPlanTheNextOne) {
    base::ManualClock clock(start());
    Calls calls;
    // The callback needs the timer it is being passed to. The pointer is set before the first
    // plan, so no call can find it null.
    base::Timer* self = nullptr;
    base::Timer timer([&](std::stop_token) {
        calls.add();
        self->startAfter(1min);
    });
    self = &timer;
    timer.startAt(start());
    ASSERT_TRUE(calls.waitFor(1));
    ASSERT_EQ(clock.waitForWaiters(), start() + 1min);
    clock.advance(1min);
    ASSERT_TRUE(calls.waitFor(2));
    EXPECT_EQ(calls.at, (std::vector<InstantMs>{start(), start() + 1min}));
}

TEST(Timer, DestroyingItStopsARunningCall) {
    base::ManualClock clock(start());
    std::atomic<bool> running = false;
    {
        // Nobody advances the clock here, so only the stop request from the timer's destructor can
        // end this hour; without it the block would never finish.
        base::Timer timer([&](std::stop_token stop) {
            running = true;
            base::pause(1h, stop);
        });
        timer.startAt(start());
        // The waiter is the pause inside the callback, so running has been set by then.
        ASSERT_TRUE(clock.waitForWaiters());
        EXPECT_TRUE(running);
    }
    SUCCEED();
}

TEST(PauseOnTheDrivenClock, EndsWhenTheTimeHasPassed) {
    base::ManualClock clock(start());
    std::atomic<bool> ended = false;
    std::jthread waiter([&] { ended = base::pause(2100ms); });
    EXPECT_EQ(clock.waitForWaiters(), start() + 2100ms);
    // Leaves 100 ms of the 2100, so the pause must go back to waiting for the same instant.
    clock.advance(2s);
    EXPECT_EQ(clock.waitForWaiters(), start() + 2100ms);
    EXPECT_FALSE(ended);
    clock.advance(100ms);
    waiter.join();
    EXPECT_TRUE(ended);
}

#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>

#include "base/clock.h"

namespace mirelda::base {

using InstantMs = std::chrono::sys_time<std::chrono::milliseconds>;

// Waits until the program's clock reads `deadline` or later; a stop request ends the wait early.
// Returns true when the deadline was reached, false when stopped (also when the stop was requested
// before). Every wait of the program (pauses, polls, timers) goes through here, so a test that pins
// the time (FixedClock) or drives it (ManualClock) never waits for real.
bool waitUntil(InstantMs deadline, std::stop_token stop = {});

// Waits `duration` of the program's time; a stop request ends the wait early without an error.
// Returns true when the whole duration passed.
bool pause(std::chrono::milliseconds duration, std::stop_token stop = {});

// Time that moves only when the test moves it (tests). While it lives, `Clock::now` reads it and every
// wait on the clock ends once the test has moved the time to its deadline. (On a FixedClock the waits
// themselves move the time on.)
class ManualClock {
  public:
    explicit ManualClock(InstantMs start);
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    // Ends every wait still pending, as if its deadline had come.
    ~ManualClock();

    InstantMs now() const { return Clock::nowMs(); }
    void advance(std::chrono::milliseconds step);
    void set(InstantMs at);
    // Blocks (real time, at most `patience`) until `count` waits are pending on the clock; returns the
    // earliest of their deadlines, or none when they did not come in time.
    std::optional<InstantMs> waitForWaiters(
        std::size_t count = 1, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
};

}  // namespace mirelda::base

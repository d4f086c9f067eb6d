#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace mirelda::base {

using Instant = std::chrono::sys_seconds;

// The one source of "now" and of the system's time zone name. Everything that depends on the
// current instant (runs, the day page, ticket-title ages, waiting days) asks here, so tests
// can pin both.
class Clock {
  public:
    static Instant now();
    static std::chrono::sys_time<std::chrono::milliseconds> nowMs();
    // The operating system's zone name as it reports it (may be empty or not an IANA name).
    static std::string systemZoneName();
    // Test seams. Passing std::nullopt restores the real clock / zone.
    static void setNow(std::optional<Instant> fixed);
    static void setSystemZoneName(std::optional<std::string> name);
};

// Pins the clock for the lifetime of the object (tests). Nothing waits on a pinned clock: a wait moves
// the pinned time on to its end at once, so a test follows any number of waits in no time and reads
// on `now` when each step happened.
class FixedClock {
  public:
    explicit FixedClock(Instant at) { Clock::setNow(at); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    ~FixedClock() { Clock::setNow(std::nullopt); }
    void set(Instant at) { Clock::setNow(at); }
};

}  // namespace mirelda::base

#include "base/clock.h"

#include "base/waiting.h"

#include <date/tz.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace mirelda::base {
namespace {

struct ClockState {
    std::mutex mutex;
    std::optional<InstantMs> fixedNow;
    std::optional<std::string> zoneName;
    // Driven time (ManualClock): waits follow `fixedNow` instead of the system clock.
    bool manual = false;
    // Bumped when a ManualClock ends, so the waits it held end with it.
    std::uint64_t manualEra = 0;
    std::multiset<InstantMs> manualDeadlines;
    std::condition_variable_any changed;
};

ClockState& state() {
    static ClockState s;
    return s;
}

}  // namespace

Instant Clock::now() {
    return std::chrono::floor<std::chrono::seconds>(nowMs());
}

std::chrono::sys_time<std::chrono::milliseconds> Clock::nowMs() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.fixedNow) {
            return *s.fixedNow;
        }
    }
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

bool waitUntil(InstantMs deadline, std::stop_token stop) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (s.manual) {
        if (*s.fixedNow >= deadline) {
            return !stop.stop_requested();
        }
        auto era = s.manualEra;
        auto mine = s.manualDeadlines.insert(deadline);
        s.changed.notify_all();
        bool reached = s.changed.wait(lock, stop, [&] { return s.manualEra != era || *s.fixedNow >= deadline; });
        // A deadline the time has reached was taken off the list by the move itself.
        if (s.manualEra == era && *s.fixedNow < deadline) {
            s.manualDeadlines.erase(mine);
        }
        return reached && !stop.stop_requested();
    }
    auto left = deadline - (s.fixedNow ? *s.fixedNow : std::chrono::floor<std::chrono::milliseconds>(
                                                           std::chrono::system_clock::now()));
    lock.unlock();
    if (stop.stop_requested()) {
        return false;
    }
    if (left <= std::chrono::milliseconds(0)) {
        return true;
    }
    // Counted on the steady clock, so a pinned or adjusted system clock neither cuts the wait short
    // nor stretches it. Nothing but the time or the stop request ends it.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock own(mutex);
    bool stopped = wake.wait_for(own, stop, left, [] { return false; });
    return !stopped && !stop.stop_requested();
}

std::string Clock::systemZoneName() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.zoneName) {
            return *s.zoneName;
        }
    }
    try {
        return std::string(date::current_zone()->name());
    } catch (const std::exception&) {
        return {};
    }
}

bool Clock::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.fixedNow) {
            if (stop.stop_requested()) {
                return false;
            }
            *s.fixedNow += std::max(duration, std::chrono::milliseconds(0));
            return true;
        }
    }
    if (stop.stop_requested()) {
        return false;
    }
    if (duration <= std::chrono::milliseconds(0)) {
        return true;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    bool stopped = wake.wait_for(lock, stop, duration, [] { return false; });
    return !stopped && !stop.stop_requested();
}

void Clock::setNow(std::optional<Instant> fixed) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fixedNow = fixed ? std::optional<InstantMs>(*fixed) : std::nullopt;
}

void Clock::setSystemZoneName(std::optional<std::string> name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.zoneName = std::move(name);
}

ManualClock::ManualClock(InstantMs start) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fixedNow = start;
    s.manual = true;
}

ManualClock::~ManualClock() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fixedNow.reset();
    s.manual = false;
    ++s.manualEra;
    s.manualDeadlines.clear();
    s.changed.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds step) { set(now() + step); }

void ManualClock::set(InstantMs at) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fixedNow = at;
    // Reached waits stop counting at once, before their threads wake, so the next look at the
    // waiters sees only those still waiting.
    s.manualDeadlines.erase(s.manualDeadlines.begin(), s.manualDeadlines.upper_bound(at));
    s.changed.notify_all();
}

std::optional<InstantMs> ManualClock::waitForWaiters(std::size_t count, std::chrono::milliseconds patience) const {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, patience, [&] { return s.manualDeadlines.size() >= count; })) {
        return std::nullopt;
    }
    return *s.manualDeadlines.begin();
}

}  // namespace mirelda::base

#include "base/clock.h"

#include "base/waiting.h"

#include <date/tz.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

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
    // The pending waits by number, with their deadlines.
    std::map<std::uint64_t, InstantMs> manualWaits;
    std::uint64_t nextWait = 0;
    std::condition_variable_any changed;  // with s.mutex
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
    // The stop request is turned into a flag set under the clock's own lock, so it can never slip in
    // between a look at the flag and the start of the wait. Registered before the lock is taken: a
    // request made already runs the callback at once.
    bool stopped = false;
    std::mutex realMutex;
    std::condition_variable realWake;
    std::optional<std::uint64_t> mine;
    std::stop_callback onStop(stop, [&] {
        {
            std::lock_guard lock(s.mutex);
            stopped = true;
            // No longer waiting, from this moment on: a test looking at the waiters sees it at once.
            if (mine) {
                s.manualWaits.erase(*mine);
            }
        }
        s.changed.notify_all();
        { std::lock_guard lock(realMutex); }
        realWake.notify_all();
    });

    std::unique_lock lock(s.mutex);
    // A pinned clock (FixedClock) never waits: it moves on to the deadline at once.
    if (s.fixedNow && !s.manual) {
        if (!stopped) {
            s.fixedNow = std::max(*s.fixedNow, deadline);
        }
        return !stopped;
    }
    if (s.manual) {
        if (stopped || *s.fixedNow >= deadline) {
            return !stopped;
        }
        auto era = s.manualEra;
        mine = s.nextWait++;
        s.manualWaits.emplace(*mine, deadline);
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return stopped || s.manualEra != era || *s.fixedNow >= deadline; });
        s.manualWaits.erase(*mine);
        return !stopped;
    }
    auto left = deadline - std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    lock.unlock();
    // Counted on the steady clock, so an adjusted system clock neither cuts the wait short
    // nor stretches it. Nothing but the time or the stop request ends it.
    std::unique_lock own(realMutex);
    realWake.wait_for(own, left, [&] {
        std::lock_guard flag(s.mutex);
        return stopped;
    });
    std::lock_guard flag(s.mutex);
    return !stopped;
}

bool pause(std::chrono::milliseconds duration, std::stop_token stop) {
    if (duration <= std::chrono::milliseconds(0) || stop.stop_requested()) {
        return !stop.stop_requested();
    }
    return waitUntil(Clock::nowMs() + duration, stop);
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
    s.manualWaits.clear();
    s.changed.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds step) {
    set(now() + step);
}

void ManualClock::set(InstantMs at) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fixedNow = at;
    // Reached waits stop counting at once, before their threads wake, so the next look at the
    // waiters sees only those still waiting.
    std::erase_if(s.manualWaits, [at](const auto& wait) { return wait.second <= at; });
    s.changed.notify_all();
}

std::optional<InstantMs> ManualClock::waitForWaiters(std::size_t count,
                                                     std::chrono::milliseconds patience) const {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, patience, [&] { return s.manualWaits.size() >= count; })) {
        return std::nullopt;
    }
    InstantMs earliest = s.manualWaits.begin()->second;
    for (const auto& [number, deadline] : s.manualWaits) {
        earliest = std::min(earliest, deadline);
    }
    return earliest;
}

}  // namespace mirelda::base

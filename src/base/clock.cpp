#include "base/clock.h"

#include <date/tz.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace mirelda::base {
namespace {

struct ClockState {
    std::mutex mutex;
    std::optional<std::chrono::sys_time<std::chrono::milliseconds>> fixedNow;
    std::optional<std::string> zoneName;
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
    s.fixedNow = fixed;
}

void Clock::setSystemZoneName(std::optional<std::string> name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.zoneName = std::move(name);
}

}  // namespace mirelda::base

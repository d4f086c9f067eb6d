/*
 * Runs planned calls on a worker thread that waits for a plan, sleeps until it is due, checks that
 * it still stands and then calls. startAt and cancel change the plan under the mutex and cut the
 * sleep short through replanned_.
 */
#include "base/timer.h"

namespace mirelda::base {

Timer::Timer(std::function<void(std::stop_token)> call)
    : call_(std::move(call)), thread_([this](std::stop_token stop) { loop(stop); }) {}

Timer::~Timer() {
    thread_.request_stop();
    {
        std::lock_guard lock(mutex_);
        replanned_.request_stop();
    }
    // The call may destroy its own timer; a thread cannot join itself, hence the detach.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    } else if (thread_.joinable()) {
        thread_.detach();
    }
}

void Timer::startAt(InstantMs due) {
    std::lock_guard lock(mutex_);
    due_ = due;
    ++plan_;
    replanned_.request_stop();
    planned_.notify_all();
}

void Timer::cancel() {
    std::lock_guard lock(mutex_);
    due_.reset();
    ++plan_;
    replanned_.request_stop();
    planned_.notify_all();
}

std::optional<InstantMs> Timer::due() const {
    std::lock_guard lock(mutex_);
    return due_;
}

void Timer::loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::unique_lock lock(mutex_);
        if (!planned_.wait(lock, stop, [this] { return due_.has_value(); })) {
            return;
        }
        InstantMs due = *due_;
        std::uint64_t plan = plan_;
        // A used stop source stays stopped, so each sleep needs a fresh one.
        replanned_ = std::stop_source();
        std::stop_token replanned = replanned_.get_token();
        lock.unlock();

        waitUntil(due, replanned);

        lock.lock();
        if (stop.stop_requested() || plan != plan_ || !due_ || Clock::nowMs() < due) {
            continue;  // replanned, cancelled or shutting down: look at the plan again
        }
        // Cleared before the call and unlocked, so that startAt from inside it can lock and its
        // plan survives.
        due_.reset();
        lock.unlock();
        call_(stop);
    }
}

}  // namespace mirelda::base

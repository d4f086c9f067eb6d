#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/waiting.h"

namespace mirelda::base {

// A timer on the program's clock with at most one call pending. The call runs on the timer's own
// thread, which sleeps in between: a pending timer costs no processor time. The call may plan the
// next one (`startAt` from inside it).
class Timer {
  public:
    // `call` receives a stop request that fires when the timer is destroyed while it runs.
    explicit Timer(std::function<void(std::stop_token)> call);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    // Cancels the pending call; stops and waits for a call that is running.
    ~Timer();

    // Plans the call for `due` (at once when it has passed), replacing the pending one.
    void startAt(InstantMs due);
    void startAfter(std::chrono::milliseconds delay) { startAt(Clock::nowMs() + delay); }
    void cancel();
    // When the pending call is due; none when nothing is pending.
    std::optional<InstantMs> due() const;

  private:
    void loop(std::stop_token stop);

    std::function<void(std::stop_token)> call_;
    mutable std::mutex mutex_;
    std::condition_variable_any planned_;
    std::optional<InstantMs> due_;
    // Bumped by every change of plan, so a wait that was replaced does not fire.
    std::uint64_t plan_ = 0;
    std::stop_source replanned_;
    // Last: its thread uses the members above.
    std::jthread thread_;
};

}  // namespace mirelda::base

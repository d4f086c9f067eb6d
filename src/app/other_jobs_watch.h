#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/job_lock.h"

namespace mirelda::app {

// Follows the jobs that other programs run on the same database: a collection started from cron, or
// a backfill from a terminal, while the window is open. The window hears of its own jobs as they start
// and end; of another program's only by looking, which this does every `interval` on a thread of its
// own, through the program's clock.
class OtherJobsWatch {
  public:
    // Called on the watch's thread with the other program's job when one starts, and with none when it
    // ends (or its program died).
    using Changed = std::function<void(const std::optional<std::string>& otherJob)>;

    static constexpr std::chrono::milliseconds defaultInterval{2000};

    OtherJobsWatch(const JobLock& jobs, Changed changed,
                   std::chrono::milliseconds interval = defaultInterval);
    OtherJobsWatch(const OtherJobsWatch&) = delete;
    OtherJobsWatch& operator=(const OtherJobsWatch&) = delete;
    // Stops the watch and waits for a call in progress.
    ~OtherJobsWatch() = default;

  private:
    std::jthread thread_;
};

}  // namespace mirelda::app

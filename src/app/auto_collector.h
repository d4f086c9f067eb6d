#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/timer.h"

namespace mirelda::app {

struct RuntimeContext;

// Never sooner than this after planning, so start-up and a save finish before a run begins.
inline constexpr std::chrono::milliseconds autoCollectMinimumDelay{5000};
// While another job holds the lock, the run tries again after this.
inline constexpr std::chrono::milliseconds autoCollectBusyRetry{60000};

// Runs an incremental collection every `auto_collect_minutes` minutes while the window is open,
// counting from the latest run (this one's, or any recorded in sync_states), and keeps the status line
// the footer shows when no job runs. Lives as long as the window; nothing of it is stored.
class AutoCollector {
  public:
    explicit AutoCollector(RuntimeContext& context);
    AutoCollector(const AutoCollector&) = delete;
    AutoCollector& operator=(const AutoCollector&) = delete;
    // Cancels the pending run; a run in progress is stopped and waited for.
    ~AutoCollector() = default;

    // (Re)plans the next run: `minutes` after the latest run, or now when none ran, but never sooner
    // than 5 s from now; nothing when off. Start-up calls it once the first page is shown, the
    // settings page after every successful save. Fails with the database's message.
    void schedule();

    // One automatic run; the timer calls it, on the timer's thread. Re-plans instead when another
    // process saved settings since they were read (they are read again: a new interval applies as after
    // a save, and the run then collects with the new tokens). Skips (and re-plans) when no source is
    // configured, retries in one minute while another job runs (JobBusy), else collects inside the
    // JobLock as "automatic collection", then redraws the page unless the user is editing there. A lock
    // that cannot be taken for another reason (its file) counts as a failed run.
    void run(std::stop_token stop = {});

    // "Automatic collection off." or "Automatic collection every {n} min[ · last HH:mm[ (failed)]]."
    std::string describe() const;

    // When the next run is due; none when nothing is planned.
    std::optional<base::InstantMs> plannedAt() const { return timer_.due(); }

  private:
    struct LastRun {
        base::Instant at;
        bool ok = false;
    };

    long minutes() const;
    void recordRun(bool ok);
    // Reads the settings again when another process saved some since, and then re-plans; true when
    // it did. A failure to read them is written to the diagnostic console and the run goes on with
    // the settings it has.
    bool settingsChangedElsewhere();

    RuntimeContext& rt_;
    mutable std::mutex mutex_;
    std::optional<LastRun> last_;
    // Last: its thread calls `run`, which uses the members above.
    base::Timer timer_;
};

}  // namespace mirelda::app

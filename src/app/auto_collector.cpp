#include "app/auto_collector.h"

#include <algorithm>
#include <iostream>

#include "app/runtime_context.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "collect/collection_run.h"
#include "store/sync_states.h"

namespace mirelda::app {

AutoCollector::AutoCollector(RuntimeContext& context)
    : rt_(context), timer_([this](std::stop_token stop) { run(stop); }) {}

long AutoCollector::minutes() const {
    return rt_.settings.get()->autoCollectMinutes;
}

void AutoCollector::schedule() {
    // Cancelling comes first so that switching the setting off leaves no earlier plan behind.
    timer_.cancel();
    long every = minutes();
    if (every == 0) {
        return;
    }
    std::optional<base::Instant> reference = store::latestRecordedRun(rt_.db);
    {
        std::lock_guard lock(mutex_);
        // The later of the recorded run and this object's own run counts, so an attempt that
        // failed without leaving a record still delays the next one.
        if (last_ && (!reference || last_->at > *reference)) {
            reference = last_->at;
        }
    }
    base::InstantMs now = base::Clock::nowMs();
    // With a run at 10:00 and an interval of 30, planning at 10:10 gives 10:30; planning at 11:00
    // finds that moment past and starts 5 s later.
    base::InstantMs due = reference ? base::InstantMs(*reference + std::chrono::minutes(every)) : now;
    timer_.startAt(std::max(due, now + autoCollectMinimumDelay));
}

void AutoCollector::recordRun(bool ok) {
    std::lock_guard lock(mutex_);
    last_ = LastRun{.at = base::Clock::now(), .ok = ok};
}

bool AutoCollector::settingsChangedElsewhere() {
    bool changed = false;
    try {
        changed = rt_.settings.reloadIfChanged(rt_.db);
    } catch (const store::DatabaseError& e) {
        std::cerr << "Mirelda: the settings could not be read again before the automatic collection: "
                  << base::errorMessage(e) << "\n";
        return false;
    }
    if (changed) {
        schedule();
    }
    return changed;
}

void AutoCollector::run(std::stop_token stop) {
    try {
        if (settingsChangedElsewhere()) {
            return;
        }
        auto settings = rt_.settings.get();
        if (!store::anySourceConfigured(*settings)) {
            schedule();
            return;
        }
        if (rt_.jobs.busy()) {
            timer_.startAfter(autoCollectBusyRetry);
            return;
        }
        collect::RunLog log;
        try {
            rt_.jobs.run("automatic collection", [&] {
                // The outcome is recorded before the lock is let go, so the status line that the end of
                // the job brings up already tells it.
                bool ok = false;
                try {
                    ok = collect::runCollection(rt_.db, *settings, {}, log, stop);
                } catch (const std::exception& e) {
                    std::cerr << "Mirelda: the automatic collection failed: " << base::errorMessage(e)
                              << "\n";
                }
                recordRun(ok);
            });
        } catch (const JobBusy&) {
            // Another job took the lock between the look and the start.
            timer_.startAfter(autoCollectBusyRetry);
            return;
        } catch (const std::exception& e) {
            // The lock itself failed (its file cannot be used), no job holds it: the run failed, and the
            // next one is planned as after any run.
            std::cerr << "Mirelda: the automatic collection could not start: " << base::errorMessage(e)
                      << "\n";
            recordRun(false);
        }
        if (stop.stop_requested()) {
            return;
        }
        rt_.refreshUnlessEditing();
        schedule();
    } catch (const std::exception& e) {
        // Only planning can fail here (the database): no run is planned until the next save.
        std::cerr << "Mirelda: the automatic collection could not be planned: " << base::errorMessage(e)
                  << "\n";
    }
}

std::string AutoCollector::describe() const {
    long every = minutes();
    if (every == 0) {
        return "Automatic collection off.";
    }
    std::string text = "Automatic collection every " + std::to_string(every) + " min";
    std::optional<LastRun> last;
    {
        std::lock_guard lock(mutex_);
        last = last_;
    }
    if (last) {
        text += " \u00b7 last " + base::formatLocal(last->at, rt_.settings.get()->zone, "%H:%M");
        if (!last->ok) {
            text += " (failed)";
        }
    }
    return text + ".";
}

}  // namespace mirelda::app

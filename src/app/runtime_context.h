#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/job_lock.h"
#include "store/database.h"
#include "store/settings.h"

namespace mirelda::app {

// The current settings. Readers take a snapshot that stays valid and unchanged for as long as they
// hold it (a run works with the settings it started with); a save replaces the whole map at once.
class SettingsHolder {
  public:
    explicit SettingsHolder(store::SettingsMap settings)
        : current_(std::make_shared<const store::SettingsMap>(std::move(settings))) {}

    std::shared_ptr<const store::SettingsMap> get() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    void replace(store::SettingsMap settings) {
        auto next = std::make_shared<const store::SettingsMap>(std::move(settings));
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const store::SettingsMap> current_;
};

// The automatic collection's status text for the job status line, when no job runs.
struct AutoCollectStatus {
    std::function<std::string()> describe = [] { return std::string(); };
};

// Built once at start-up and shared by the page controllers, the jobs and the scheduler for as long
// as the window lives. Every member may be used from any thread.
struct RuntimeContext {
    store::Database db;
    SettingsHolder settings;
    JobLock jobs;
    // Draws the current route again (the page asks the router, so a newer navigation still wins).
    std::function<void()> refresh = [] {};
    // Re-plans the automatic collection after a save; does not wait for it.
    std::function<void()> settingsSaved = [] {};
    AutoCollectStatus autoCollect;
};

// The text of the job status line: "{Job} running…" while a job runs, else the automatic
// collection's status.
std::string jobStatusText(const RuntimeContext& context);

}  // namespace mirelda::app

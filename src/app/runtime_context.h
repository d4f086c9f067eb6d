#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/bridge.h"
#include "app/job_lock.h"
#include "app/pages/day_page_loader.h"
#include "collect/backfill.h"
#include "collect/run_log.h"
#include "store/database.h"
#include "store/settings.h"
#include "views/day_page_model.h"

namespace mirelda::app {

// The current settings, read once from their texts (store::parseSettings) whenever the texts are
// loaded or saved. Readers take a snapshot that stays valid and unchanged for as long as they hold it
// (a run works with the settings it started with); a save or a reload replaces the whole of it at once. The
// holder also keeps the stamp of the stored rows the snapshot was read from, so that settings saved by
// another process (`mirelda config set` beside the window) show as a change.
class SettingsHolder {
  public:
    // `stamp`: of the rows `settings` were read from (taken before reading them). Without one, changes
    // count from the first look at the database (reloadIfChanged).
    explicit SettingsHolder(const store::SettingsMap& settings,
                            std::optional<store::SettingsStamp> stamp = {})
        : current_(std::make_shared<const store::Settings>(store::parseSettings(settings))),
          stamp_(std::move(stamp)) {}

    std::shared_ptr<const store::Settings> get() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    // Another map for the same stored rows.
    void replace(const store::SettingsMap& settings);
    // The same, only while the snapshot is still `from` (the settings were derived from it: secrets that
    // could be unsealed since), so that it never puts back older settings than a reload meanwhile.
    void revise(const std::shared_ptr<const store::Settings>& from, store::Settings settings);
    // After this program's own save: the settings it left and the stamp of their rows.
    void replace(const store::SettingsMap& settings, store::SettingsStamp stamp);
    // Reads the settings again when their stored rows are no longer those the snapshot was read from;
    // true when it did. Fails with the database's message.
    bool reloadIfChanged(const store::Database& db);

  private:
    void set(store::Settings settings, std::optional<store::SettingsStamp> stamp);

    // One reload or replacement at a time: a reload that read the rows before a save cannot put its
    // older map over the one the save left.
    std::mutex changing_;
    mutable std::mutex mutex_;
    std::shared_ptr<const store::Settings> current_;
    std::optional<store::SettingsStamp> stamp_;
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
    // Re-plans the automatic collection after a save (AutoCollector::schedule); never fails: a failure
    // to plan goes to the diagnostic console.
    std::function<void()> settingsSaved = [] {};
    AutoCollectStatus autoCollect;
    // Sends an event to the page from any thread: "jobStatus" {text}, "notice" {text, information},
    // "refresh" {}, and whatever a job's own view listens to (e.g. its log lines).
    PagePush push = [](const std::string&, const Json&) {};
    // Draws the current page again unless the user is busy with it: a dialog open, or the settings page
    // shown (unsaved edits). For runs nobody asked for, such as the automatic collection.
    std::function<void()> refreshUnlessEditing = [] {};
    // What drawings of the day page keep until the database changes: the stand-up's ticket titles
    // and scopes, the month blocks.
    DayPageCaches dayPageCaches{};
};

// The settings to work with now: the snapshot, read again first when another process saved settings
// since it was read, in which case the automatic collection is planned again with them as after a save
// (`settingsSaved`). Called before the settings page is drawn, before a save and before each collection.
// Fails with the database's message.
std::shared_ptr<const store::Settings> currentSettings(RuntimeContext& context);

// The backfill as the settings page starts it: inside the JobLock as the job "backfill", with the
// settings of this moment (currentSettings), every log line handed to `log`'s listener as it is written.
// `stopRequest` is the Stop button (the day in progress finishes first). Returns whether every day was
// collected; fails with the JobLock's refusal when another job runs.
bool runBackfillJob(RuntimeContext& context, const collect::BackfillArgs& args, collect::RunLog& log,
                    std::stop_token stopRequest, std::stop_token abort = {});

// Shows a notice ("toast") on the page: the error style, or the information style when `information`.
void showNotice(const RuntimeContext& context, const std::string& text, bool information = false);

// The text of the job status line: "{Job} running…" while a job runs, else the automatic
// collection's status.
std::string jobStatusText(const RuntimeContext& context);

}  // namespace mirelda::app

/*
 * Keeps the current settings as an immutable snapshot paired with a stamp, and builds on it the
 * settings lookup, status text and backfill start shared by the window's parts. Writers hold
 * `changing_` for their whole operation and take `mutex_` only briefly, always in that order.
 * Readers take `mutex_` alone, so they never wait for a database read.
 */
#include "app/runtime_context.h"

namespace mirelda::app {

void SettingsHolder::replace(const store::SettingsMap& settings) {
    std::lock_guard changing(changing_);
    std::optional<store::SettingsStamp> stamp;
    {
        // The inner scope must end before `set`, which locks the same non-recursive mutex;
        // `changing_` keeps the stamp from moving in between.
        std::lock_guard lock(mutex_);
        stamp = stamp_;
    }
    set(store::parseSettings(settings), std::move(stamp));
}

void SettingsHolder::revise(const std::shared_ptr<const store::Settings>& from, store::Settings settings) {
    std::lock_guard changing(changing_);
    std::optional<store::SettingsStamp> stamp;
    {
        std::lock_guard lock(mutex_);
        // Compares pointers, not contents: a replacement with equal values also makes the revision
        // void.
        if (current_ != from) {
            return;
        }
        stamp = stamp_;
    }
    set(std::move(settings), std::move(stamp));
}

void SettingsHolder::replace(const store::SettingsMap& settings, store::SettingsStamp stamp) {
    std::lock_guard changing(changing_);
    set(store::parseSettings(settings), std::move(stamp));
}

bool SettingsHolder::reloadIfChanged(const store::Database& db) {
    std::lock_guard changing(changing_);
    // The stamp first: a save that lands while the settings are read shows as a change next time.
    auto stamp = store::settingsStamp(db);
    {
        std::lock_guard lock(mutex_);
        // With no stamp yet, the first look only adopts the current one and keeps the snapshot.
        if (!stamp_ || *stamp_ == stamp) {
            stamp_ = std::move(stamp);
            return false;
        }
    }
    set(store::parseSettings(store::loadSettings(db)), std::move(stamp));
    return true;
}

void SettingsHolder::set(store::Settings settings, std::optional<store::SettingsStamp> stamp) {
    // Allocated before locking, so readers wait only for the swap.
    auto next = std::make_shared<const store::Settings>(std::move(settings));
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
    stamp_ = std::move(stamp);
}

std::shared_ptr<const store::Settings> currentSettings(RuntimeContext& context) {
    if (context.settings.reloadIfChanged(context.db)) {
        // Both mutexes are released by now, so the callback can read the holder.
        context.settingsSaved();
    }
    return context.settings.get();
}

void showNotice(const RuntimeContext& context, const std::string& text, bool information) {
    context.push("notice", Json{{"text", text}, {"information", information}});
}

std::string jobStatusText(const RuntimeContext& context) {
    if (auto job = context.jobs.busy()) {
        std::string text = *job;
        // Only ASCII a to z is raised: "backfill" gives "Backfill running…".
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
        }
        return text + " running\u2026";
    }
    return context.autoCollect.describe();
}

bool runBackfillJob(RuntimeContext& context, const collect::BackfillArgs& args, collect::RunLog& log,
                    std::stop_token stopRequest, std::stop_token abort) {
    // The lambda borrows this snapshot, which stays alive until `run` returns.
    auto settings = currentSettings(context);
    return context.jobs.run("backfill", [&] {
        return collect::runBackfill(context.db, *settings, args, log, stopRequest, abort);
    });
}

}  // namespace mirelda::app

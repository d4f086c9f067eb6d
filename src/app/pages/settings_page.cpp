#include "app/pages/settings_page.h"

#include <algorithm>

#include "app/runtime_context.h"
#include "app/settings_save.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "store/database.h"
#include "store/legacy_import.h"
#include "store/secret_protection.h"

namespace mirelda::app {
namespace {

// The trimmed path without one double quote at each end, as a path copied from a file manager
// often comes.
std::string unquotedPath(const std::string& field) {
    std::string path = base::trim(field);
    if (path.starts_with('"')) {
        path.erase(0, 1);
    }
    if (path.ends_with('"')) {
        path.pop_back();
    }
    return path;
}

// Closes the imported file however the import ends.
class ClosesOnExit {
  public:
    explicit ClosesOnExit(const store::Database& db) : db_(db) {}
    ClosesOnExit(const ClosesOnExit&) = delete;
    ClosesOnExit& operator=(const ClosesOnExit&) = delete;
    ~ClosesOnExit() { db_.close(); }

  private:
    const store::Database& db_;
};

std::string todayIn(const std::string& zoneName) {
    auto name = base::trim(zoneName);
    auto zone = base::zoneNamed(base::isValidTimeZone(name) ? name : base::defaultTimeZone());
    return base::formatDay(base::Clock::now(), zone);
}

}  // namespace

views::SettingsDrawing SettingsPage::load(std::map<std::string, std::string> errors,
                                          std::optional<store::SettingsMap> settings) {
    views::SettingsDrawing drawing;
    drawing.settings = settings ? std::move(*settings) : *context_.settings.get();
    drawing.errors = std::move(errors);
    const std::string drawnZone = store::settingOf(drawing.settings, "timezone");
    auto known = base::knownTimeZones();
    drawing.timezones =
        known.empty() ? std::vector<std::string>{drawnZone} : views::zoneChoices(drawnZone, known);
    // Reading the record also tells whether it can still be unsealed.
    drawing.teamsSignedIn = store::getSetting(context_.db, store::oauthTokenKey).has_value();
    if (auto path = store::databaseFilePath()) {
        drawing.databasePath = path->string();
    }
    drawing.today = todayIn(drawnZone);
    drawing.secretStorage = store::secretStorageDescription();
    drawing.unreadableSecrets = store::unreadableSecretKeys(context_.db);
    drawing.jobStatus = jobStatusText(context_);
    return drawing;
}

std::string SettingsPage::render(const views::SettingsDrawing& drawing) const {
    return views::renderSettingsPage(drawing);
}

void SettingsPage::leave() {
    std::lock_guard lock(mutex_);
    if (signInAbort_) {
        signInAbort_->request_stop();
        signInAbort_.reset();
    }
}

store::SettingsMap SettingsPage::savedSettings() const {
    return *context_.settings.get();
}

SettingsPage::SaveResult SettingsPage::save(const store::SettingsMap& submitted) {
    auto previous = context_.settings.get();
    auto outcome = saveSubmittedSettings(context_.db, *previous, submitted);
    if (!outcome.errors.empty()) {
        return {.saved = false, .html = render(load(outcome.errors, submitted))};
    }
    context_.settings.replace(outcome.saved);
    context_.settingsSaved();
    return {.saved = true, .html = {}};
}

void SettingsPage::signOut() {
    signOutOfMicrosoft(context_.db);
}

std::string SettingsPage::importLegacy(const std::string& pathField) {
    std::string path = unquotedPath(pathField);
    if (path.empty()) {
        throw base::UsageError("Paste the full path of database.sqlite.");
    }
    std::optional<store::Database> legacy;
    try {
        legacy = store::openDatabase(std::filesystem::absolute(path).string(), store::OpenMode::mustExist);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot open this file: " + base::errorMessage(e));
    }
    ClosesOnExit closeLegacy(*legacy);
    auto result = store::importLegacyDatabase(context_.db, *legacy);
    return "Imported " + std::to_string(result.events) + " event(s), " + std::to_string(result.tickets) +
           " ticket title(s), " + std::to_string(result.syncStates) + " sync checkpoint(s).";
}

std::string SettingsPage::deleteTeamsMeetings() {
    auto result = context_.db.execute("DELETE FROM events WHERE source = 'teams'");
    return std::to_string(result.rowsAffected) + " meeting(s) deleted.";
}

void SettingsPage::revealDatabase(const std::function<void(const std::filesystem::path&)>& reveal) {
    auto path = store::databaseFilePath();
    if (!path) {
        throw std::runtime_error("The folder of the database is not known.");
    }
    reveal(*path);
}

store::SettingsMap submittedSettings(Arguments& arguments, const store::SettingsMap& saved) {
    auto keys = arguments.texts("keys");
    auto values = arguments.texts("values");
    if (keys.size() != values.size()) {
        throw BridgeRefusal("The arguments \"keys\" and \"values\" must be as long as each other.");
    }
    store::SettingsMap submitted;
    for (auto key : store::settingKeys) {
        submitted[std::string(key)] = store::settingOf(saved, key);
    }
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bool known = std::find(store::settingKeys.begin(), store::settingKeys.end(), keys[i]) !=
                     store::settingKeys.end();
        if (!known || std::find(seen.begin(), seen.end(), keys[i]) != seen.end()) {
            throw BridgeRefusal("The argument \"keys\" must name each setting at most once; \"" + keys[i] +
                                "\" is not one.");
        }
        seen.push_back(keys[i]);
        submitted[keys[i]] = values[i];
    }
    return submitted;
}

void registerSettingsPageOperations(Bridge& bridge, std::function<SettingsPage&()> page,
                                    std::function<void(const std::filesystem::path&)> reveal) {
    bridge.add("settings.save", [page](const Json& args, std::stop_token) {
        Arguments a("settings.save", args);
        SettingsPage& settings = page();
        auto submitted = submittedSettings(a, settings.savedSettings());
        a.finish();
        auto result = settings.save(submitted);
        return Json{{"saved", result.saved},
                    {"html", result.html},
                    {"notice", result.saved ? "Settings saved." : ""}};
    });
    bridge.add("settings.signOut", [page](const Json& args, std::stop_token) {
        Arguments("settings.signOut", args).finish();
        page().signOut();
        return Json::object();
    });
    bridge.add("settings.importLegacy", [page](const Json& args, std::stop_token) {
        Arguments a("settings.importLegacy", args);
        std::string path = a.text("path");
        a.finish();
        return Json{{"text", page().importLegacy(path)}};
    });
    bridge.add("settings.fillEnv", [](const Json& args, std::stop_token) {
        Arguments a("settings.fillEnv", args);
        std::string text = a.text("text");
        a.finish();
        auto found = store::settingsFromEnvText(text);
        if (found.empty()) {
            throw base::UsageError("No known variable found.");
        }
        Json entries = Json::array();
        std::string names;
        for (const auto& [key, value] : found) {
            entries.push_back(Json{{"key", key}, {"value", value}});
            names += (names.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
        }
        return Json{{"entries", entries}, {"text", "Filled: " + names + ". Check them, then Save."}};
    });
    bridge.add("settings.deleteTeams", [page](const Json& args, std::stop_token) {
        Arguments("settings.deleteTeams", args).finish();
        return Json{{"text", page().deleteTeamsMeetings()}};
    });
    bridge.add("settings.revealDatabase", [page, reveal](const Json& args, std::stop_token) {
        Arguments("settings.revealDatabase", args).finish();
        page().revealDatabase(reveal);
        return Json::object();
    });
}

}  // namespace mirelda::app

#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/bridge.h"
#include "store/settings.h"
#include "views/settings_page_view.h"

namespace mirelda::app {

struct RuntimeContext;

// The settings page. `load` gathers one drawing (a worker thread; may block on the database and the
// keyring), `render` turns it into HTML, `leave` is called when the day page is shown. The page
// script binds the controls; each asks the program through the operations of
// `registerSettingsPageOperations`, which call the named operations below.
class SettingsPage {
  public:
    explicit SettingsPage(RuntimeContext& context) : context_(context) {}

    // The saved settings without errors by default; after a refused save, the submitted values and
    // their errors.
    views::SettingsDrawing load(std::map<std::string, std::string> errors = {},
                                std::optional<store::SettingsMap> settings = std::nullopt);
    std::string render(const views::SettingsDrawing& drawing) const;
    // Cancels a sign-in in progress; a backfill goes on.
    void leave();
    // The settings saved last (the runtime settings).
    store::SettingsMap savedSettings() const;

    // What a submitted form came to: saved, or refused with the page drawn again from the submitted
    // values and their messages.
    struct SaveResult {
        bool saved = false;
        std::string html;
    };
    SaveResult save(const store::SettingsMap& submitted);
    void signOut();
    // "Imported {events} event(s), …"; fails with the message shown on the import's result line.
    std::string importLegacy(const std::string& pathField);
    // "{n} meeting(s) deleted."
    std::string deleteTeamsMeetings();
    // Shows mirelda.db in the file manager through `reveal`.
    void revealDatabase(const std::function<void(const std::filesystem::path&)>& reveal);

  private:
    RuntimeContext& context_;
    std::mutex mutex_;
    // The stop request of the sign-in in progress, empty when none runs.
    std::optional<std::stop_source> signInAbort_;
};

// The operations of the settings page (each reads the form's values as two lists, `keys` and
// `values`, for the thirteen settings in page order):
// - "settings.save" {keys, values}: {saved, html, notice}: html (the page drawn again) when refused;
// - "settings.signOut": deletes the Microsoft sign-in record;
// - "settings.importLegacy" {path}: {text}; "settings.fillEnv" {text}: {entries: [{key, value}], text}
//   (fails with "No known variable found."); "settings.deleteTeams": {text};
// - "settings.revealDatabase": shows mirelda.db in the file manager through `reveal`.
void registerSettingsPageOperations(Bridge& bridge, std::function<SettingsPage&()> page,
                                    std::function<void(const std::filesystem::path&)> reveal);

// The form's values as the page sends them: every key must be a setting, each given once; a setting
// the form left out keeps its `saved` value.
store::SettingsMap submittedSettings(Arguments& arguments, const store::SettingsMap& saved);

}  // namespace mirelda::app

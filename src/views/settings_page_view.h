#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings_values.h"

namespace mirelda::views {

// What one drawing of the settings page shows.
struct SettingsDrawing {
    // The saved settings, or after a refused save the values as they were submitted (the form shows
    // their texts).
    store::Settings settings;
    // Key -> message of a refused save; empty otherwise.
    std::map<std::string, std::string> errors;
    // The zone names the time-zone field offers (see `zoneChoices`).
    std::vector<std::string> timezones;
    bool teamsSignedIn = false;
    std::optional<std::string> databasePath;
    // The current day in the drawn zone, "yyyy-MM-dd": the newest day a backfill accepts.
    std::string today;
    // Where the key that seals the secrets is kept, as one sentence.
    std::string secretStorage;
    // Protected keys whose stored value cannot be unsealed: the user must enter them again, unless
    // `keyringProblem` says why (then unlocking the keyring gives them back).
    std::vector<std::string> unreadableSecrets;
    // What to do when the keyring holding the key cannot be used now ("The keyring is locked: unlock
    // it and try again."); none when it can, or when there is no keyring.
    std::optional<std::string> keyringProblem;
    std::string jobStatus;
};

// The zones the time-zone field offers: the known names, sorted; the drawn zone alone when the system
// lists none. A drawn zone that is not known is not offered: the field shows it and the save refuses it.
std::vector<std::string> zoneChoices(const std::string& drawn, std::vector<std::string> known);

// The whole page as HTML. Every input of the settings form carries its setting key as `name`.
std::string renderSettingsPage(const SettingsDrawing& drawing);

}  // namespace mirelda::views

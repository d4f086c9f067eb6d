#include "app/settings_save.h"

#include <algorithm>

#include "sources/microsoft_sign_in.h"

namespace mirelda::app {

SettingsSaveOutcome saveSubmittedSettings(const store::Database& db, const store::SettingsMap& shown,
                                          const store::SettingsMap& submitted, ChangedElsewhere changed,
                                          const std::vector<std::string>& clearing) {
    SettingsSaveOutcome outcome;
    outcome.errors = store::validateSettings(submitted);
    if (!outcome.errors.empty()) {
        return outcome;
    }
    // Read as the settings are read, blanks around each value dropped.
    const auto typed = store::parseSettings(submitted);
    const auto drawn = store::parseSettings(shown);
    store::SettingsUpdate update;
    for (const store::SettingField* field : store::settingFields) {
        const std::string_view key = field->key;
        const std::string& value = typed.text(*field);
        bool cleared = std::find(clearing.begin(), clearing.end(), key) != clearing.end();
        if (!cleared && value == drawn.text(*field)) {
            continue;
        }
        update.values[std::string(key)] = value;
        if (changed == ChangedElsewhere::refuse) {
            update.basis[std::string(key)] = store::settingOf(shown, key);
        }
    }
    auto written = store::updateSettings(db, update);
    for (const auto& key : written.changedElsewhere) {
        outcome.errors[key] = changedElsewhereMessage(key);
    }
    if (!outcome.errors.empty()) {
        return outcome;
    }
    const auto before = store::parseSettings(written.before);
    const auto after = store::parseSettings(written.after);
    outcome.saved = std::move(written.after);
    outcome.stamp = std::move(written.stamp);
    auto appChanged = [&](const store::SettingField& field) {
        return before.text(field) != after.text(field);
    };
    if (appChanged(store::field::teamsClientId) || appChanged(store::field::teamsTenant)) {
        outcome.signedOut = isSignedInToMicrosoft(db);
        signOutOfMicrosoft(db);
    }
    return outcome;
}

std::string changedElsewhereMessage(std::string_view key) {
    return std::string(store::settingLabel(key)) +
           " was changed elsewhere since this page was opened: reload the page to see the new value, then "
           "save again.";
}

bool isSignedInToMicrosoft(const store::Database& db) {
    return sources::MicrosoftSignIn({}, db).isSignedIn();
}

void signOutOfMicrosoft(const store::Database& db) {
    sources::MicrosoftSignIn({}, db).signOut();
}

}  // namespace mirelda::app

#include "app/settings_save.h"

#include <algorithm>

#include "base/text.h"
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
    store::SettingsUpdate update;
    for (auto key : store::settingKeys) {
        std::string value = base::trim(store::settingOf(submitted, key));
        bool cleared = std::find(clearing.begin(), clearing.end(), key) != clearing.end();
        if (!cleared && value == base::trim(store::settingOf(shown, key))) {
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
    outcome.saved = std::move(written.after);
    outcome.stamp = std::move(written.stamp);
    auto appChanged = [&](std::string_view key) {
        return base::trim(store::settingOf(written.before, key)) !=
               base::trim(store::settingOf(outcome.saved, key));
    };
    if (appChanged("teams.client_id") || appChanged("teams.tenant")) {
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

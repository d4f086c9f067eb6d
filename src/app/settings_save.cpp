#include "app/settings_save.h"

#include <algorithm>

#include "base/text.h"
#include "sources/microsoft_sign_in.h"

namespace mirelda::app {
namespace {

// A secret is sent as a header or an address: a line break or another control character in it would
// only fail later, at a collection. Messages by key, for the secrets that `submitted` changes (a
// stored one, however it came, never blocks saving the others).
std::map<std::string, std::string> unsendableSecrets(const store::SettingsMap& previous,
                                                     const store::SettingsMap& submitted) {
    std::map<std::string, std::string> errors;
    for (const auto& key : store::settingKeysOf(submitted)) {
        if (!store::isProtectedKey(key)) {
            continue;
        }
        const std::string value = base::trim(store::settingOf(submitted, key));
        if (value == base::trim(store::settingOf(previous, key))) {
            continue;
        }
        if (std::any_of(value.begin(), value.end(),
                        [](char c) { return c >= 0 && (c < ' ' || c == 0x7F); })) {
            errors[std::string(key)] =
                "It must be one line, without line breaks or other control characters.";
        }
    }
    return errors;
}

}  // namespace

SettingsSaveOutcome saveSubmittedSettings(const store::Database& db, const store::SettingsMap& shown,
                                          const store::SettingsMap& submitted, ChangedElsewhere changed,
                                          const std::vector<std::string>& clearing) {
    SettingsSaveOutcome outcome;
    outcome.errors = store::validateSettings(submitted);
    outcome.errors.merge(unsendableSecrets(shown, submitted));
    if (!outcome.errors.empty()) {
        return outcome;
    }
    // Read as the settings are read, blanks around each value dropped.
    const auto typed = store::parseSettings(submitted);
    const auto drawn = store::parseSettings(shown);
    store::SettingsUpdate update;
    for (const auto& key : store::settingKeysOf(submitted)) {
        const std::string value = store::settingOf(typed.trimmed, key);
        bool cleared = std::find(clearing.begin(), clearing.end(), key) != clearing.end();
        if (!cleared && value == store::settingOf(drawn.trimmed, key)) {
            continue;
        }
        update.values[std::string(key)] = value;
        // A key the caller writes whatever it held was not drawn from what is stored.
        if (changed == ChangedElsewhere::refuse && !cleared) {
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

/*
 * Saves submitted settings in one pass: validate, pick the unreadable secrets to leave alone,
 * store, then compare with the previous values to decide on signing out. Validation errors return
 * before anything is written. The helpers below reach the stored Microsoft sign-in, and the last
 * function words protected keys for messages.
 */
#include "app/settings_save.h"

#include <algorithm>

#include "base/text.h"
#include "sources/microsoft_sign_in.h"

namespace mirelda::app {

SettingsSaveOutcome saveSubmittedSettings(const store::Database& db, const store::SettingsMap& previous,
                                          const store::SettingsMap& submitted,
                                          const std::vector<std::string>& clearing) {
    SettingsSaveOutcome outcome;
    outcome.errors = store::validateSettings(submitted);
    if (!outcome.errors.empty()) {
        return outcome;
    }
    std::vector<std::string> keep;
    for (const auto& key : store::unreadableSecretKeys(db)) {
        bool isSetting =
            std::find(store::settingKeys.begin(), store::settingKeys.end(), key) != store::settingKeys.end();
        bool cleared = std::find(clearing.begin(), clearing.end(), key) != clearing.end();
        // A secret typed anew is not blank, so it is not kept and replaces the unreadable one.
        if (isSetting && !cleared && base::isBlank(store::settingOf(submitted, key))) {
            keep.push_back(key);
        }
    }
    store::saveSettings(db, submitted, keep);

    // This must run before `changed`, which compares against these values. A kept secret is blank
    // here although its row remains stored.
    for (auto key : store::settingKeys) {
        outcome.saved[std::string(key)] = base::trim(store::settingOf(submitted, key));
    }
    auto changed = [&](std::string_view key) {
        return base::trim(store::settingOf(previous, key)) != outcome.saved[std::string(key)];
    };
    if (changed("teams.client_id") || changed("teams.tenant")) {
        // Asked before signing out, because the record is gone afterwards; `signedOut` stays false
        // when nobody was signed in.
        outcome.signedOut = isSignedInToMicrosoft(db);
        signOutOfMicrosoft(db);
    }
    return outcome;
}

bool isSignedInToMicrosoft(const store::Database& db) {
    return sources::MicrosoftSignIn({}, db).isSignedIn();
}

void signOutOfMicrosoft(const store::Database& db) {
    sources::MicrosoftSignIn({}, db).signOut();
}

std::string protectedKeyLabel(std::string_view key) {
    if (key == "github.token") {
        return "GitHub token";
    }
    if (key == "gitlab.token") {
        return "GitLab token";
    }
    if (key == "jira.token") {
        return "Jira API token";
    }
    if (key == "teams.ics_url") {
        return "Teams ICS link";
    }
    if (key == store::oauthTokenKey) {
        return "Microsoft sign-in";
    }
    return std::string(key);
}

}  // namespace mirelda::app

#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/settings.h"

namespace mirelda::app {

// What saving a set of submitted settings came to.
struct SettingsSaveOutcome {
    // Key -> message; when not empty nothing was stored.
    std::map<std::string, std::string> errors;
    // Every setting as stored once saved, each trimmed: what the runtime settings become. Settings the
    // save did not write hold what is stored, which may be newer than what was submitted for them.
    store::SettingsMap saved;
    // The stamp of `saved`.
    store::SettingsStamp stamp;
    // The Microsoft sign-in record was deleted because the client id or the tenant changed.
    bool signedOut = false;
};

// How a save treats a setting that someone else saved after the values it started from were read.
enum class ChangedElsewhere {
    // The settings page: its values may be old by hours, and the other value is not on screen.
    refuse,
    // `mirelda config`: the user named the setting and its value just now.
    overwrite,
};

// The one save of the settings page and of `mirelda config`. `shown` holds the values the submitted
// ones were edited from (the page as it was drawn, the settings the command read): only the settings
// whose trimmed value differs from it are written, with the keys of `clearing` (the command line's
// explicit `set KEY ""`, see below), so that a save never puts back the old value of a setting it did
// not change. Every value is validated as it was typed first. The writes go in one transaction, in
// which a setting saved by someone else since `shown` refuses the whole save with a message on that
// field (ChangedElsewhere::refuse). Signs out of Microsoft when the trimmed client id or tenant
// changed.
//
// A sealed secret that cannot be opened now reads as an empty text, on the page too: left blank, it
// is not written, so that saving the other settings never destroys a token that the right key (an
// unlocked keyring, the user's own account) could still open.
SettingsSaveOutcome saveSubmittedSettings(const store::Database& db, const store::SettingsMap& shown,
                                          const store::SettingsMap& submitted, ChangedElsewhere changed,
                                          const std::vector<std::string>& clearing = {});

// "{field label} was changed elsewhere since this page was opened: reload the page to see the new value,
// then save again."
std::string changedElsewhereMessage(std::string_view key);

// Whether a Microsoft sign-in record is stored.
bool isSignedInToMicrosoft(const store::Database& db);
// Deletes the Microsoft sign-in record.
void signOutOfMicrosoft(const store::Database& db);

}  // namespace mirelda::app

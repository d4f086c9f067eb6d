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
    // The values now stored, each trimmed: what the runtime settings become.
    store::SettingsMap saved;
    // The Microsoft sign-in record was deleted because the client id or the tenant changed.
    bool signedOut = false;
};

// The one save of the settings page and of `mirelda config`: validates the submitted values as they
// were typed; when they pass, stores every setting trimmed (secrets sealed), and signs out of
// Microsoft when the trimmed client id or tenant differs from `previous` (the settings saved before).
//
// A sealed secret that cannot be opened now reads as an empty text. When the submitted value of such
// a key is blank, its stored row is left as it is, so that saving the other settings never destroys a
// token that the right key (an unlocked keyring, the user's own account) could still open; only the
// keys named in `clearing` are emptied in that case (the command line's explicit `set KEY ""`).
SettingsSaveOutcome saveSubmittedSettings(const store::Database& db, const store::SettingsMap& previous,
                                          const store::SettingsMap& submitted,
                                          const std::vector<std::string>& clearing = {});

// Whether a Microsoft sign-in record is stored.
bool isSignedInToMicrosoft(const store::Database& db);
// Deletes the Microsoft sign-in record.
void signOutOfMicrosoft(const store::Database& db);

// The label a user knows a protected key by ("GitHub token", "Microsoft sign-in"), for the messages
// that ask to enter an unreadable secret again.
std::string protectedKeyLabel(std::string_view key);

}  // namespace mirelda::app

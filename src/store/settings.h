#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/settings_values.h"

namespace mirelda::store {

SettingsMap loadSettings(const Database& db);
// Every setting, in one write transaction.
void saveSettings(const Database& db, const SettingsMap& settings);
// The same, leaving the stored rows of `keepStored` as they are (a sealed secret that cannot be opened
// now, which the user did not replace, must not be overwritten by the empty text it reads as).
void saveSettings(const Database& db, const SettingsMap& settings,
                  const std::vector<std::string>& keepStored);

// The settings' rows as stored, secrets sealed: two stamps are equal only if no setting was saved in
// between, by this process or another (`mirelda config` beside the window). Unlike the database's
// change stamp it ignores every other table, so a collection does not count as a change, and it
// compares across connections.
struct SettingsStamp {
    std::map<std::string, std::string, std::less<>> rows;

    bool operator==(const SettingsStamp&) const = default;
};
SettingsStamp settingsStamp(const Database& db);

// Some settings to store together, each trimmed (sealed when secret).
struct SettingsUpdate {
    SettingsMap values;
    // Key -> the value the new one was made from (what the user was shown). When the stored value of
    // such a key is now neither that one nor the new one, someone else saved it meanwhile and the whole
    // update is refused. A key without a basis is stored whatever it holds, and so is a secret that
    // cannot be unsealed now (what it holds cannot be told).
    SettingsMap basis;
};

struct SettingsUpdateOutcome {
    // The keys saved by someone else since their basis, in key order; when not empty nothing was stored.
    std::vector<std::string> changedElsewhere;
    // The settings as stored just before and just after the update (the same when it was refused).
    SettingsMap before;
    SettingsMap after;
    // The stamp of `after`.
    SettingsStamp stamp;
};

// Stores `update` in one write transaction, in which the stored values are read first: nobody can
// save a setting between the comparison with the basis and the writes. A key whose trimmed value is
// the one stored already is not written.
SettingsUpdateOutcome updateSettings(const Database& db, const SettingsUpdate& update);
// Deletes the settings of a further account of the source (its secrets too), and its open work, in one
// transaction; its collected events stay. Returns whether it had any setting.
bool removeAccount(const Database& db, const SourceSettings& source, std::string_view label);
std::optional<std::string> getSetting(const Database& db, std::string_view key);
void setSetting(const Database& db, std::string_view key, const std::optional<std::string>& value);

// The keys (secret settings or the sign-in record) whose stored value is protected but could not be
// opened when last read from this database (sealed under another user's or a lost key, or damaged):
// they read as empty texts until a new value is saved. In key order; empty when everything could be read.
std::vector<std::string> unreadableSecretKeys(const Database& db);
// `settings` with the secrets that could not be unsealed at the last reading read again, when the key
// can be had now (the keyring was unlocked since); unchanged otherwise.
SettingsMap withUnsealedSecrets(const Database& db, SettingsMap settings);
// The same for settings already read: themselves when nothing more could be unsealed.
Settings withUnsealedSecrets(const Database& db, const Settings& settings);

}  // namespace mirelda::store

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/database.h"
#include "store/setting_catalogue.h"

namespace mirelda::store {

// The settings, each a text (possibly empty, never absent once built by defaultSettings).
using SettingsMap = std::map<std::string, std::string, std::less<>>;

// Whether a copy of the key that seals the secrets is kept in the key file beside the database.
inline constexpr std::string_view keyFileCopyKey = field::keyFileCopy.key;

// How a yes/no setting reads: "yes" alone is yes, anything else (blank too) no.
bool isYes(std::string_view value);

// The settings as the program works with them, read from their texts once, when they are loaded and
// when they are saved: readers take these values and never read the texts again.
struct Settings {
    // The texts they were read from, as stored: what a save starts from and the settings form shows.
    SettingsMap map;
    // Every setting's text without blanks at either end, by key.
    SettingsMap trimmed;
    // The zone in which days are counted and times shown: the saved one, or the machine's zone
    // (defaultTimeZone) when no zone of the saved name is known.
    std::string timezone;
    base::Zone zone = nullptr;
    // The saved zone's name when no zone of that name is known (edited by hand, or dropped by an
    // update of the zone database); none otherwise.
    std::optional<std::string> unknownZone;
    // Between automatic collections, any fraction dropped; 0 (off) when it is no number of at least 1.
    long autoCollectMinutes = 0;
    // The Jira project keys that count as ticket references, without blanks or empty pieces.
    std::vector<std::string> projectKeys;
    bool keyFileCopy = false;

    // The setting's text without blanks at either end.
    const std::string& text(const SettingField& field) const;
    bool isFilled(const SettingField& field) const { return !text(field).empty(); }
};

Settings parseSettings(const SettingsMap& map);

// What the days and times shown come to when the saved zone is not known: "The saved time zone
// "{name}" is not known: days are counted in this computer's zone ({zone}) until another is chosen in
// the settings." None when it is known.
std::optional<std::string> unknownZoneWarning(const Settings& settings);

// The pieces between commas, without blanks around them, empty ones left out.
std::vector<std::string> projectKeyList(std::string_view text);

SettingsMap defaultSettings();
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
std::optional<std::string> getSetting(const Database& db, std::string_view key);
void setSetting(const Database& db, std::string_view key, const std::optional<std::string>& value);

// Key -> message, one entry per invalid key; empty when everything is valid.
std::map<std::string, std::string> validateSettings(const SettingsMap& settings);
// Whether the settings that the source needs hold more than blanks (its row's rule).
bool isSourceConfigured(std::string_view source, const Settings& settings);
// Whether any source is configured.
bool anySourceConfigured(const Settings& settings);
// The known variables found in pasted environment-file text: (key, value) in the order of each key's
// first appearance; a later line of the same name replaces the value in place.
std::vector<std::pair<std::string, std::string>> settingsFromEnvText(std::string_view text);

// Reads a setting of the map; the empty text for a key the map lacks.
std::string settingOf(const SettingsMap& settings, std::string_view key);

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

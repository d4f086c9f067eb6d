#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "store/setting_catalogue.h"

// The settings as values: their texts, the typed values read from them and the rules that read them.
// Reading and writing them in the database is store/settings.h.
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
    // The thresholds of the time estimated per ticket, in minutes (their defaults when none is stored).
    long timeRunGapMinutes = 45;
    long timeLoneEventMinutes = 15;
    long timeWorkingDayMinutes = 480;
    long timeRoundMinutes = 15;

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

// Accounts (store/setting_catalogue.h names their keys).

// The labels of the source's further accounts, those with a key in the map, sorted.
std::vector<std::string> accountLabels(const SettingsMap& settings, const SourceSettings& source);
// The source's accounts as their labels: the first (the empty label), then the further ones. A source
// with one account only has the first alone.
std::vector<std::string> accountsOf(const SettingsMap& settings, const SourceSettings& source);
// What a field of a further account holds until it is given a value: the field's default, except the
// Jira project keys, which belong to the first account's site.
std::string_view accountDefault(const SettingField& field);
// `settings` with every field of the further accounts it names that it lacks, at its default.
SettingsMap withAccountDefaults(SettingsMap settings);
// The keys of every setting the map holds: the settings in saving order, then the further accounts'
// keys, source by source, account by account, each account's in the order of its fields.
std::vector<std::string> settingKeysOf(const SettingsMap& settings);
// The settings as one account of `source` sees them: the first account's keys of the source hold that
// account's values, so that whatever reads a source's settings reads the account's. The first account
// (label empty) sees the settings unchanged.
Settings settingsOfAccount(const Settings& settings, const SourceSettings& source, std::string_view label);
// Key -> message, one entry per invalid key; empty when everything is valid.
std::map<std::string, std::string> validateSettings(const SettingsMap& settings);
// Whether the settings that the source needs hold more than blanks (its row's rule); false for a name
// that is no source.
bool isSourceConfigured(const SourceSettings& source, const Settings& settings);
// `source` may name a further account ("github@oss").
bool isSourceConfigured(std::string_view source, const Settings& settings);
// Whether any source is configured.
bool anySourceConfigured(const Settings& settings);
// The known variables found in pasted environment-file text: (key, value) in the order of each key's
// first appearance; a later line of the same name replaces the value in place.
std::vector<std::pair<std::string, std::string>> settingsFromEnvText(std::string_view text);

// Reads a setting of the map; the empty text for a key the map lacks.
std::string settingOf(const SettingsMap& settings, std::string_view key);

}  // namespace mirelda::store

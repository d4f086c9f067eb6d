/*
 * Turns rows of the settings table into typed settings and writes edits back, sealing secret
 * values on the way in and opening them on the way out. Loading starts from the defaults, lays the
 * stored rows over them and fills in the fields of further accounts; parseSettings then derives
 * the zone, durations and lists from that map. Writes go through writeSetting, which keeps the
 * sealed text of an unchanged secret, so that stamps of the stored rows can reveal a change
 * without opening anything. A process-wide, locked register remembers which secrets failed to
 * open, per database file.
 */
#include "store/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/text.h"
#include "base/time.h"
#include "store/secret_key_record.h"
#include "store/secret_protection.h"

namespace mirelda::store {
namespace {

// One day. It bounds the typed collection interval and also the typed and stored durations.
constexpr int maxAutoCollectMinutes = 1440;

constexpr std::string_view urlMessage = "Must be a URL starting with https:// (or http://).";

// The conflict clause needs a unique constraint on settings.key; `excluded.value` is the value the
// insert brought.
constexpr std::string_view upsertSetting =
    "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// Asks base::isBlank about a view of one character, so that parsing here and trimming in base
// share one idea of a blank.
bool isBlankChar(char c) {
    return base::isBlank(std::string_view(&c, 1));
}
// Plain ranges rather than std::isalpha, whose answer depends on the locale and which is undefined
// for negative char values.
bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Per database file, the keys whose protected value could not be opened at their latest reading.
// Settings are read from worker threads, hence the lock.
class UnreadableKeys {
  public:
    // Each reading or writing of a secret reports here, so a key leaves the set as soon as it
    // opens, is replaced or is deleted.
    void mark(const Database& db, std::string_view key, bool unreadable) {
        std::lock_guard lock(mutex_);
        auto& keys = keys_[db.path()];
        if (unreadable) {
            keys.emplace(key);
        } else if (auto found = keys.find(key); found != keys.end()) {
            keys.erase(found);
        }
    }
    // Returns a copy made under the lock. A caller can therefore walk the result while its own
    // readings mark keys again, as withUnsealedSecrets does.
    std::vector<std::string> list(const Database& db) const {
        std::lock_guard lock(mutex_);
        auto found = keys_.find(db.path());
        if (found == keys_.end()) {
            return {};
        }
        return {found->second.begin(), found->second.end()};
    }

  private:
    mutable std::mutex mutex_;
    // The transparent comparator lets find and erase work from a string_view without building a
    // string first.
    std::map<std::filesystem::path, std::set<std::string, std::less<>>> keys_;
};

// One register for the whole process; the language makes the first construction of a local static
// thread-safe.
UnreadableKeys& unreadableKeys() {
    static UnreadableKeys keys;
    return keys;
}

// The plain text of a stored value: a plain value unchanged, a protected one opened, or none (and the
// key reported) when it cannot be opened.
std::optional<std::string> openStored(const Database& db, std::string_view key, std::string stored) {
    if (!isProtectedKey(key)) {
        return stored;
    }
    auto& protector = secretProtector();
    // A secret can be stored as plain text, for example the empty text written by textToStore. It
    // needs no opening, so an earlier failure recorded for the key is cleared.
    if (!protector.isProtected(stored)) {
        unreadableKeys().mark(db, key, false);
        return stored;
    }
    auto plain = protector.unprotect(stored);
    // Records success as well as failure: a key that failed before and opens now is taken off the
    // list.
    unreadableKeys().mark(db, key, !plain);
    return plain;
}

// The same, a value that cannot be opened reading as the empty text.
std::string readStored(const Database& db, std::string_view key, std::string stored) {
    return openStored(db, key, std::move(stored)).value_or(std::string());
}

// The text to store for `value`. A protected value already stored that opens to the same text is kept
// as it is, so that saving unchanged settings leaves the rows unchanged (sealing again would give a
// new nonce, hence a different text, each time). Empty secrets are stored as empty texts: there is
// nothing to hide, and no key is needed until the user gives a first secret.
std::string textToStore(std::string_view key, const std::string& value,
                        const std::optional<std::string>& stored) {
    if (!isProtectedKey(key) || value.empty()) {
        return value;
    }
    auto& protector = secretProtector();
    // Sealed texts cannot be compared directly, so the stored one is opened and its plain text
    // compared. If it does not open, the value is sealed anew and replaces it.
    if (stored && protector.isProtected(*stored)) {
        if (auto plain = protector.unprotect(*stored); plain && *plain == value) {
            return *stored;
        }
    }
    return protector.protect(value);
}

// Replaces a stored value that only a key being retired opens by the same value sealed under the
// current key; false when such a value stays (it could not be written), so the old key must stay too.
bool sealAgainUnderCurrentKey(const Database& db, std::string_view key, std::string& stored) {
    auto again = secretProtector().resealed(stored);
    // No resealed text means there is nothing to write for this value, so it gives no reason to
    // keep an old key.
    if (!again) {
        return true;
    }
    try {
        // Only if unchanged meanwhile: a value saved since is already under the current key.
        db.execute("UPDATE settings SET value = ? WHERE key = ? AND value = ?",
                   {*again, std::string(key), stored});
    } catch (const DatabaseError&) {
        // A read-only database still loads; the old key keeps opening the value.
        return false;
    }
    // Only after the update went through does the caller's copy change; on failure it keeps the
    // old sealed text, which loadSettings then opens as before.
    stored = std::move(*again);
    return true;
}

// The text as stored, still sealed for a secret. None stands for a missing row or a value that
// textOf gives no text for.
std::optional<std::string> storedValue(const Database& db, std::string_view key) {
    auto rows = db.select("SELECT value FROM settings WHERE key = ?", {std::string(key)});
    if (rows.empty()) {
        return std::nullopt;
    }
    return textOf(rows.front().at(0));
}

// `statements`: the database itself, or the transaction the write is part of.
void writeSetting(const Database& db, const auto& statements, std::string_view key, const std::string& value,
                  const std::optional<std::string>& stored) {
    // The text in `stored` must be the row's current one: textToStore returns it as is when the
    // secret has not changed.
    statements.execute(upsertSetting, {std::string(key), textToStore(key, value, stored)});
    // The new text was just sealed or compared, so the key counts as readable again. The place of
    // the key is recorded through the same `statements`, which puts it in the caller's transaction
    // when there is one.
    if (isProtectedKey(key)) {
        unreadableKeys().mark(db, key, false);
        recordSecretKeyPlace(statements);
    }
    // This setting acts at once, besides being stored: its value decides whether a file copy of
    // the secret key is kept.
    if (key == keyFileCopyKey) {
        keepSecretKeyFileCopy(isYes(value));
    }
}

// Every row of the settings table, key -> stored text.
std::map<std::string, std::string, std::less<>> storedRows(const auto& statements) {
    std::map<std::string, std::string, std::less<>> rows;
    for (const auto& row : statements.select("SELECT key, value FROM settings")) {
        auto key = textOf(row.at(0));
        auto value = textOf(row.at(1));
        // A row whose key or value gives no text is left out and so counts as not stored.
        if (key && value) {
            rows.emplace(std::move(*key), std::move(*value));
        }
    }
    return rows;
}

// Holds the stored texts, sealed ones included, so two stamps can be compared without a key. Rows
// of the table that are not settings are left out, and their changes do not alter the stamp.
SettingsStamp stampOf(const std::map<std::string, std::string, std::less<>>& rows) {
    SettingsStamp stamp;
    for (const auto& [key, value] : rows) {
        if (isSettingKey(key)) {
            stamp.rows.emplace(key, value);
        }
    }
    return stamp;
}

// Gives a copy, so a caller may move from the result while `rows` keeps its text for a later
// comparison.
std::optional<std::string> rowOf(const std::map<std::string, std::string, std::less<>>& rows,
                                 std::string_view key) {
    auto found = rows.find(key);
    return found == rows.end() ? std::nullopt : std::optional(found->second);
}

// Whether `value`, trimmed, reads "{scheme}://" then a character that is neither a blank nor "/",
// for one of the schemes, in any letter case.
bool isUrlWithScheme(std::string_view value, std::initializer_list<std::string_view> schemes) {
    auto trimmed = base::trimView(value);
    for (auto scheme : schemes) {
        auto prefix = std::string(scheme) + "://";
        if (base::startsWithNoCase(trimmed, prefix) && trimmed.size() > prefix.size()) {
            char first = trimmed[prefix.size()];
            if (first != '/' && !isBlankChar(first)) {
                return true;
            }
        }
    }
    return false;
}

// Takes digits only, so a sign, a fraction or an empty text fails, while "0" and leading zeros
// pass.
bool isMinutes(std::string_view value) {
    auto trimmed = base::trimView(value);
    if (trimmed.empty() || !std::all_of(trimmed.begin(), trimmed.end(), isAsciiDigit)) {
        return false;
    }
    long number = 0;
    for (char digit : trimmed) {
        number = number * 10 + (digit - '0');
        // Checked after every digit, which keeps `number` from overflowing on a long text: "99999"
        // stops at 9999, before its last digit.
        if (number > maxAutoCollectMinutes) {
            return false;
        }
    }
    return true;
}

// The number of minutes between automatic collections; 0 (off) for a text that is no number of at
// least 1. Unlike the check of a typed value it takes a fraction (dropped), a value stored by hand.
long minutesOf(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    double number = 0;
    // from_chars skips no blanks, hence the callers pass trimmed text. It may stop early, as after
    // the 30 of "30 min", so the end must be compared too.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also accepts "inf" and "nan". The finite test is what stops "nan", since
    // comparing it with 1 is false. "0.5" gives 0, "90.7" gives 90.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number) || number < 1) {
        return 0;
    }
    // A year of minutes is already far past anything the settings page accepts (1440).
    return static_cast<long>(std::min(number, 525600.0));
}

// A length of time the settings hold; its default when the stored text is none (stored by hand).
long durationOf(const Settings& settings, const SettingField& field) {
    // A stored "2000" or "0.5" falls outside 1 to 1440 and gives the default; "90.7" gives 90. A
    // duration has no off state, unlike the collection interval.
    long minutes = minutesOf(settings.text(field));
    return minutes >= 1 && minutes <= maxAutoCollectMinutes ? minutes
                                                            : minutesOf(std::string(field.defaultValue));
}

// The test for an empty piece must come first: front() and begin() + 1 need at least one
// character.
bool isProjectKey(std::string_view piece) {
    return !piece.empty() && isAsciiLetter(piece.front()) &&
           std::all_of(piece.begin() + 1, piece.end(),
                       [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; });
}

// Stricter than projectKeyList: an empty piece fails, so "QWTR,,DEVOPS" and "QWTR," are refused
// here, whereas the list reader skips the gaps.
bool areProjectKeys(std::string_view value) {
    while (true) {
        auto comma = value.find(',');
        // Without a comma, `comma` is npos and substr takes the whole remainder, so the last piece
        // is checked before the loop ends.
        if (!isProjectKey(base::trimView(value.substr(0, comma)))) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        value.remove_prefix(comma + 1);
    }
}

// Why a value typed for the field cannot be saved; none when it can. Reads the value as typed.
std::optional<std::string_view> invalidValueMessage(const SettingField& field, std::string_view value) {
    // Kinds whose value may be left out let a blank through. Minutes and durations do not:
    // isMinutes refuses an empty text.
    const bool blank = base::isBlank(value);
    switch (field.kind) {
        case SettingKind::zone:
            if (!base::isValidTimeZone(base::trimView(value))) {
                return "Unknown timezone.";
            }
            break;
        case SettingKind::minutes:
            if (!isMinutes(value)) {
                return "A number of minutes between 0 (off) and 1440.";
            }
            break;
        case SettingKind::duration:
            // isMinutes has already limited the text to digits and 1440, so the second test only
            // has to turn away 0.
            if (!isMinutes(value) || minutesOf(std::string(base::trimView(value))) < 1) {
                return "A whole number of minutes from 1 to 1440.";
            }
            break;
        case SettingKind::yesNo:
            // Letter case counts, in line with isYes: "Yes" is refused here rather than saved and
            // then read as no.
            if (auto word = base::trimView(value); !word.empty() && word != "yes" && word != "no") {
                return "Either yes or no.";
            }
            break;
        case SettingKind::projectKeys:
            if (!blank && !areProjectKeys(value)) {
                return "Project keys separated by commas, like QWTR, DEVOPS.";
            }
            break;
        case SettingKind::url:
            if (!blank && !isUrlWithScheme(value, {"http", "https"})) {
                return urlMessage;
            }
            break;
        case SettingKind::calendarLink:
            if (!blank && !isUrlWithScheme(value, {"http", "https", "webcal"})) {
                return urlMessage;
            }
            break;
        case SettingKind::jiraKind:
            if (auto word = base::trimView(value); !word.empty() && word != "cloud" && word != "datacenter") {
                return "Either cloud or datacenter.";
            }
            break;
        // Any text is accepted for these kinds, addresses included.
        case SettingKind::text:
        case SettingKind::email:
            break;
    }
    return std::nullopt;
}

// Gives an empty view for an unknown name. The names come from assignmentOf, which yields none
// that is empty, so a field with an empty envName cannot match by accident.
std::string_view keyOfEnvName(std::string_view name) {
    auto found = std::ranges::find(settingFields, name, &SettingField::envName);
    return found == std::end(settingFields) ? std::string_view() : (*found)->key;
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && isBlankChar(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// "[export <blanks>]NAME = value" with any blanks around the parts; none for any other line.
std::optional<std::pair<std::string_view, std::string_view>> assignmentOf(std::string_view line) {
    line = skipBlanks(line);
    constexpr std::string_view exportWord = "export";
    // The blank after the word is required, so that a line merely beginning with these letters is
    // not cut.
    if (line.starts_with(exportWord) && line.size() > exportWord.size() &&
        isBlankChar(line[exportWord.size()])) {
        line = skipBlanks(line.substr(exportWord.size()));
    }
    // Names are upper case letters, digits and underscores. In "Name=1" the scan stops after "N",
    // the rest does not start with "=", and the line is dropped, as is one that starts with "#".
    auto nameEnd = std::find_if_not(line.begin(), line.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || isAsciiDigit(c) || c == '_';
    });
    auto name = line.substr(0, static_cast<std::size_t>(nameEnd - line.begin()));
    auto rest = skipBlanks(line.substr(name.size()));
    if (name.empty() || !rest.starts_with('=')) {
        return std::nullopt;
    }
    // Only the first "=" separates, so "A=b=c" gives the value "b=c". Both views point into `line`
    // and live no longer than its text.
    return std::pair{name, base::trimView(rest.substr(1))};
}

// A value in matching quotes is taken literally; otherwise a comment (blanks, "#", the rest) goes.
std::string_view unquotedValue(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    // A "#" starts a comment only after blanks: "abc # note" gives "abc", while "abc#note" stays
    // whole.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!isBlankChar(value[i])) {
            continue;
        }
        auto runEnd = i;
        while (runEnd < value.size() && isBlankChar(value[runEnd])) {
            ++runEnd;
        }
        if (runEnd < value.size() && value[runEnd] == '#') {
            return value.substr(0, i);
        }
        // runEnd is at a character that is neither blank nor "#", or at the end; the loop's own
        // step may pass over it.
        i = runEnd;
    }
    return value;
}

}  // namespace

// Every other text counts as no, "Yes" and the empty text included.
bool isYes(std::string_view value) {
    return base::trimView(value) == "yes";
}

std::vector<std::string> unreadableSecretKeys(const Database& db) {
    return unreadableKeys().list(db);
}

std::string settingOf(const SettingsMap& settings, std::string_view key) {
    auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

// The shared empty string lets a missing field be returned by reference. Otherwise the reference
// points into this object and lasts as long as its entry does.
const std::string& Settings::text(const SettingField& field) const {
    static const std::string none;
    auto found = trimmed.find(field.key);
    return found == trimmed.end() ? none : found->second;
}

Settings parseSettings(const SettingsMap& map) {
    Settings settings;
    settings.map = map;
    // The trimmed texts must be filled first, since all that follows reads them through text().
    for (const auto& key : settingKeysOf(map)) {
        settings.trimmed.emplace(key, base::trim(settingOf(map, key)));
    }
    const std::string& zone = settings.text(field::timezone);
    if (base::isValidTimeZone(zone)) {
        settings.timezone = zone;
    } else {
        // Keeping the refused name is what makes unknownZoneWarning speak; the zone used is
        // already the computer's own.
        settings.unknownZone = zone;
        settings.timezone = base::defaultTimeZone();
    }
    settings.zone = base::zoneNamed(settings.timezone);
    settings.autoCollectMinutes = minutesOf(settings.text(field::autoCollectMinutes));
    settings.projectKeys = projectKeyList(settings.text(field::projectKeys));
    settings.keyFileCopy = isYes(settings.text(field::keyFileCopy));
    settings.timeRunGapMinutes = durationOf(settings, field::timeRunGap);
    settings.timeLoneEventMinutes = durationOf(settings, field::timeLoneEvent);
    settings.timeWorkingDayMinutes = durationOf(settings, field::timeWorkingDay);
    settings.timeRoundMinutes = durationOf(settings, field::timeRound);
    return settings;
}

std::optional<std::string> unknownZoneWarning(const Settings& settings) {
    if (!settings.unknownZone) {
        return std::nullopt;
    }
    return "The saved time zone \"" + *settings.unknownZone +
           "\" is not known: days are counted in this computer's zone (" + settings.timezone +
           ") until another is chosen in the settings.";
}

// Does not check the form of the keys: "QWTR, ,DEVOPS" gives QWTR and DEVOPS, in the order written
// and with duplicates kept.
std::vector<std::string> projectKeyList(std::string_view text) {
    std::vector<std::string> keys;
    while (true) {
        auto comma = text.find(',');
        if (auto piece = base::trimView(text.substr(0, comma)); !piece.empty()) {
            keys.emplace_back(piece);
        }
        if (comma == std::string_view::npos) {
            return keys;
        }
        text.remove_prefix(comma + 1);
    }
}

SettingsMap defaultSettings() {
    SettingsMap settings;
    for (const SettingField* field : settingFields) {
        // The default zone is asked from the computer at each call, so it is not taken from the
        // field table.
        settings.emplace(field->key, field->kind == SettingKind::zone ? base::defaultTimeZone()
                                                                      : std::string(field->defaultValue));
    }
    return settings;
}

std::vector<std::string> accountLabels(const SettingsMap& settings, const SourceSettings& source) {
    std::set<std::string> labels;
    const std::string prefix = std::string(source.name) + "@";
    // The map is sorted, so the keys with this prefix are adjacent: start at the first one and
    // stop at the first without it.
    for (auto at = settings.lower_bound(prefix); at != settings.end() && at->first.starts_with(prefix);
         ++at) {
        // The prefix alone does not prove an account key, so the key is parsed too. Sources are
        // compared by address, which requires passing the object from the table, not a copy.
        if (auto account = parseAccountKey(at->first); account && account->source == &source) {
            labels.insert(account->label);
        }
    }
    return {labels.begin(), labels.end()};
}

std::vector<std::string> accountsOf(const SettingsMap& settings, const SourceSettings& source) {
    // The empty label stands for the source's plain settings and comes first, even when nothing is
    // filled in there.
    std::vector<std::string> accounts{std::string()};
    auto further = accountLabels(settings, source);
    accounts.insert(accounts.end(), further.begin(), further.end());
    return accounts;
}

// Further accounts start with no project keys rather than the field's default. The field is
// recognised by its address, so it must not be a copy.
std::string_view accountDefault(const SettingField& field) {
    return &field == &field::projectKeys ? std::string_view() : field.defaultValue;
}

SettingsMap withAccountDefaults(SettingsMap settings) {
    for (const SourceSettings* source : sourceSettings) {
        for (const auto& label : accountLabels(settings, *source)) {
            for (const SettingField* field : source->accountFields) {
                // try_emplace leaves existing values alone. The labels were collected before the
                // loop, and the added keys belong to a label already known.
                settings.try_emplace(accountKey(*field, label), accountDefault(*field));
            }
        }
    }
    return settings;
}

// The fixed keys are listed even when the map lacks them; account keys only when it has them.
// Callers that read the listed keys thus see a missing fixed key as an empty text.
std::vector<std::string> settingKeysOf(const SettingsMap& settings) {
    std::vector<std::string> keys(settingKeys.begin(), settingKeys.end());
    for (const SourceSettings* source : sourceSettings) {
        for (const auto& label : accountLabels(settings, *source)) {
            for (const SettingField* field : source->accountFields) {
                if (auto key = accountKey(*field, label); settings.contains(key)) {
                    keys.push_back(std::move(key));
                }
            }
        }
    }
    return keys;
}

Settings settingsOfAccount(const Settings& settings, const SourceSettings& source, std::string_view label) {
    if (label.empty()) {
        return settings;
    }
    SettingsMap map = settings.map;
    for (const SettingField* field : source.accountFields) {
        // The account's values are put under the plain keys, so code reading a field needs no
        // notion of accounts. A value the account lacks becomes empty instead of falling through
        // to the plain one.
        map[std::string(field->key)] = settingOf(settings.map, accountKey(*field, label));
    }
    // Parsed again because derived members such as the project key list must follow the replaced
    // texts.
    return parseSettings(map);
}

bool removeAccount(const Database& db, const SourceSettings& source, std::string_view label) {
    if (label.empty() || source.accountFields.empty()) {
        throw std::logic_error("Only a further account can be removed.");
    }
    bool had = false;
    // Settings and collected items go in one transaction, so an account is not left half removed.
    db.inTransaction([&](const Transaction& transaction) {
        for (const SettingField* field : source.accountFields) {
            auto key = accountKey(*field, label);
            // The delete stands left of `||` so that it runs for each field, even once `had` is
            // true.
            had = transaction.execute("DELETE FROM settings WHERE key = ?", {key}).rowsAffected > 0 || had;
        }
        transaction.execute("DELETE FROM work_items WHERE source = ?", {accountName(source, label)});
    });
    // Reached only when the transaction did not throw; a failed removal leaves the unreadable
    // marks as they were.
    for (const SettingField* field : source.accountFields) {
        if (field->secrecy == Secrecy::secret) {
            unreadableKeys().mark(db, accountKey(*field, label), false);
        }
    }
    return had;
}

SettingsMap loadSettings(const Database& db) {
    auto settings = defaultSettings();
    bool oldKeyStillNeeded = false;
    for (const auto& row : db.select("SELECT key, value FROM settings")) {
        auto key = textOf(row.at(0));
        auto value = textOf(row.at(1));
        if (key && value && isProtectedKey(*key)) {
            // The call stands on the left so that each secret is sealed again, even after one has
            // failed. It also comes before the reading below, which needs the updated text.
            oldKeyStillNeeded = !sealAgainUnderCurrentKey(db, *key, *value) || oldKeyStillNeeded;
        }
        if (key && value && isSettingKey(*key)) {
            settings[*key] = readStored(db, *key, std::move(*value));
        }
    }
    // Must follow the rows, because it is their keys that tell which further accounts exist.
    settings = withAccountDefaults(std::move(settings));
    // The key file sits beside the program's own database and sealed only its values.
    if (!oldKeyStillNeeded && databaseFilePath() == db.path()) {
        secretProtector().retireOldKeys();
    }
    if (databaseFilePath() == db.path()) {
        try {
            // A key found in or moved into the keyring here, or one a version without the record made.
            recordSecretKeyPlace(db);
        } catch (const DatabaseError&) {
            // A read-only database still loads; a later start records it.
        }
    }
    return settings;
}

SettingsMap withUnsealedSecrets(const Database& db, SettingsMap settings) {
    auto unreadable = unreadableSecretKeys(db);
    // With nothing unreadable, or with a message that the key is unavailable, reading again is
    // skipped.
    if (unreadable.empty() || unavailableSecretKeyMessage()) {
        return settings;
    }
    for (const auto& key : unreadable) {
        // Reading through getSetting also updates the register, so a secret that now opens is off
        // the list next time. One that still fails reads as empty.
        auto value = getSetting(db, key);
        if (value && isSettingKey(key)) {
            settings[key] = std::move(*value);
        }
    }
    return settings;
}

Settings withUnsealedSecrets(const Database& db, const Settings& settings) {
    auto map = withUnsealedSecrets(db, settings.map);
    // Parsing is repeated only when a secret actually changed the map.
    return map == settings.map ? settings : parseSettings(map);
}

void saveSettings(const Database& db, const SettingsMap& settings) {
    saveSettings(db, settings, {});
}

// The map should hold every fixed key not in `keepStored`, since a missing one is written as an
// empty text. An unreadable secret loads as empty too; naming it in `keepStored` keeps its sealed
// row from being overwritten.
void saveSettings(const Database& db, const SettingsMap& settings,
                  const std::vector<std::string>& keepStored) {
    db.inTransaction([&](const Transaction& transaction) {
        // Read inside the transaction, so the texts compared for unchanged secrets are those being
        // replaced.
        auto stored = storedRows(transaction);
        for (const auto& key : settingKeysOf(settings)) {
            if (std::find(keepStored.begin(), keepStored.end(), key) != keepStored.end()) {
                continue;
            }
            writeSetting(db, transaction, key, base::trim(settingOf(settings, key)), rowOf(stored, key));
        }
    });
}

SettingsStamp settingsStamp(const Database& db) {
    return stampOf(storedRows(db));
}

// Saves only what differs, and all or nothing: one field changed elsewhere stops every write.
// `before` and `after` are plain texts, while the stamp holds stored ones.
SettingsUpdateOutcome updateSettings(const Database& db, const SettingsUpdate& update) {
    SettingsUpdateOutcome outcome;
    db.inTransaction([&](const Transaction& transaction) {
        auto stored = storedRows(transaction);
        outcome.before = defaultSettings();
        for (const auto& [key, value] : stored) {
            if (parseAccountKey(key)) {
                // A placeholder that makes the account's label known to withAccountDefaults; the
                // real value is opened from the row below.
                outcome.before[key] = std::string();
            }
        }
        outcome.before = withAccountDefaults(std::move(outcome.before));
        const auto beforeKeys = settingKeysOf(outcome.before);
        std::set<std::string, std::less<>> unreadable;
        for (const auto& key : beforeKeys) {
            if (auto row = rowOf(stored, key)) {
                auto plain = openStored(db, key, std::move(*row));
                if (!plain) {
                    unreadable.insert(key);
                }
                outcome.before[std::string(key)] = plain.value_or(std::string());
            }
        }
        outcome.after = outcome.before;
        std::vector<std::pair<std::string, std::string>> writes;
        // Walks known keys only, so an unknown key in the update is ignored. Defaults added here
        // for an account's other fields are skipped just below, as the update did not give them.
        for (const auto& key : settingKeysOf(withAccountDefaults(update.values))) {
            auto given = update.values.find(key);
            if (given == update.values.end()) {
                continue;
            }
            std::string value = base::trim(given->second);
            const std::string& now = outcome.before[key];
            // An unreadable secret shows as empty in `before`, which is not its real value. So it
            // is neither skipped as unchanged nor reported as changed elsewhere: a given value
            // replaces it.
            const bool readable = !unreadable.contains(key);
            // A further account's field is written even with the default it reads as until it has a
            // row: its rows are what make the account exist.
            if (readable && now == value && (!parseAccountKey(key) || stored.contains(key))) {
                continue;
            }
            auto basis = update.basis.find(key);
            // Basis "60", stored "30", given "90" is a conflict. Given "30" is not, as the value
            // is already there and was skipped above.
            if (readable && basis != update.basis.end() && now != base::trim(basis->second)) {
                outcome.changedElsewhere.emplace_back(key);
            }
            writes.emplace_back(key, std::move(value));
        }
        // Nothing has been written yet at this point, so `after` still equals `before` and the
        // stamp describes the untouched rows.
        if (!outcome.changedElsewhere.empty() || writes.empty()) {
            outcome.stamp = stampOf(stored);
            return;
        }
        for (auto& [key, value] : writes) {
            writeSetting(db, transaction, key, value, rowOf(stored, key));
            outcome.after[key] = std::move(value);
        }
        outcome.after = withAccountDefaults(std::move(outcome.after));
        // Read back rather than computed, because a newly sealed secret has a text known only from
        // its row.
        outcome.stamp = stampOf(storedRows(transaction));
    });
    return outcome;
}

std::optional<std::string> getSetting(const Database& db, std::string_view key) {
    auto stored = storedValue(db, key);
    if (!stored) {
        return std::nullopt;
    }
    return readStored(db, key, std::move(*stored));
}

// None deletes the row, while an empty text is stored as such. The value is not trimmed here,
// unlike in saveSettings and updateSettings.
void setSetting(const Database& db, std::string_view key, const std::optional<std::string>& value) {
    if (!value) {
        db.execute("DELETE FROM settings WHERE key = ?", {std::string(key)});
        if (isProtectedKey(key)) {
            unreadableKeys().mark(db, key, false);
        }
        return;
    }
    // The stored text matters only for secrets, where an unchanged one is kept, so other keys are
    // spared the query.
    writeSetting(db, db, key, *value, isProtectedKey(key) ? storedValue(db, key) : std::nullopt);
}

std::map<std::string, std::string> validateSettings(const SettingsMap& settings) {
    std::map<std::string, std::string> errors;
    for (const auto& key : settingKeysOf(settings)) {
        // Fixed keys missing from the map are checked as empty texts, so a map without its minutes
        // or durations gets errors for them. The dereference relies on settingKeysOf giving only
        // keys that settingField knows.
        if (auto message = invalidValueMessage(*settingField(key), settingOf(settings, key))) {
            errors.emplace(key, *message);
        }
    }
    return errors;
}

bool isSourceConfigured(const SourceSettings& source, const Settings& settings) {
    auto filled = [&](const SettingField* field) { return settings.isFilled(*field); };
    const auto& rule = source.configured;
    // `alsoNeeded` is waived when another field has a particular value; it is tested before, and
    // on top of, the rule for `fields`.
    if (rule.alsoNeeded && !filled(rule.alsoNeeded) &&
        !(rule.unlessField && settings.text(*rule.unlessField) == rule.unlessValue)) {
        return false;
    }
    return rule.needed == Needed::all ? std::ranges::all_of(rule.fields, filled)
                                      : std::ranges::any_of(rule.fields, filled);
}

// A name that does not parse counts as not configured. The account's values are laid over the
// plain ones first, so the same rule serves every account.
bool isSourceConfigured(std::string_view source, const Settings& settings) {
    auto account = parseAccountName(source);
    return account && isSourceConfigured(*account->source,
                                         settingsOfAccount(settings, *account->source, account->label));
}

bool anySourceConfigured(const Settings& settings) {
    return std::ranges::any_of(sourceSettings, [&](const SourceSettings* source) {
        return std::ranges::any_of(accountsOf(settings.map, *source), [&](const std::string& label) {
            return isSourceConfigured(*source, settingsOfAccount(settings, *source, label));
        });
    });
}

std::vector<std::pair<std::string, std::string>> settingsFromEnvText(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> found;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Done before any `continue` below, so each pass shortens the text and the loop ends, with
        // or without a final newline.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        auto assignment = assignmentOf(line);
        if (!assignment) {
            continue;
        }
        auto key = keyOfEnvName(assignment->first);
        auto value = unquotedValue(assignment->second);
        // These are skipped before the search for duplicates, so "A=x" followed by "A=" keeps x.
        // Quotes are already gone, so a quoted null is skipped too.
        if (key.empty() || value.empty() || value == "null") {
            continue;
        }
        auto same =
            std::find_if(found.begin(), found.end(), [&](const auto& entry) { return entry.first == key; });
        if (same != found.end()) {
            // The last usable assignment wins but keeps the place of the first.
            same->second = value;
        } else {
            found.emplace_back(key, value);
        }
    }
    return found;
}

}  // namespace mirelda::store

/*
 * Turns the text of setting keys and account names into entries of the constant tables, and builds
 * such text back from those entries. A lookup tries the bare key first; a key with an "@" is then
 * split into source, label and field, and leads to the same SettingField as the first account's
 * key, so accounts share its secrecy, label and variable name. The functions for messages and
 * secrets build on that parsing. Nothing here keeps state, and the returned pointers refer to
 * constants that live as long as the program.
 */
#include "store/setting_catalogue.h"

namespace mirelda::store {

namespace {

// "token" for "github.token".
std::string_view fieldNameOf(const SettingField& field, const SourceSettings& source) {
    // Cuts by length alone, so the field's key must start with the source's name and a dot;
    // "timezone" would not do.
    return field.key.substr(source.name.size() + 1);
}

const SettingField* accountFieldNamed(const SourceSettings& source, std::string_view name) {
    for (const SettingField* field : source.accountFields) {
        if (fieldNameOf(*field, source) == name) {
            return field;
        }
    }
    return nullptr;
}

// Leaves out "@" and ".", the separators of an account key, so a valid label cannot blur where the
// key is split.
bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

const SettingField* settingField(std::string_view key) {
    auto found = std::ranges::find(settingFields, key, &SettingField::key);
    if (found != std::end(settingFields)) {
        return *found;
    }
    auto account = parseAccountKey(key);
    return account ? account->field : nullptr;
}

bool isSettingKey(std::string_view key) {
    return settingField(key) != nullptr;
}

bool isAccountLabel(std::string_view label) {
    // The test for an empty label comes first because front() needs a character.
    return !label.empty() && label.size() <= accountLabelLimit && label.front() != '-' &&
           label.front() != '_' && std::ranges::all_of(label, isLabelCharacter);
}

std::string_view accountLabelRule() {
    // The 20 is written out here, so it has to change together with accountLabelLimit.
    return "A label is 1 to 20 lower-case letters, digits, - or _, starting with a letter or a digit.";
}

std::string accountKey(const SettingField& field, std::string_view label) {
    if (label.empty()) {
        return std::string(field.key);
    }
    // With a label, the key must contain a dot: "jira.url" is cut into "jira" and ".url", and the
    // label goes between them.
    auto dot = field.key.find('.');
    return std::string(field.key.substr(0, dot)) + "@" + std::string(label) +
           std::string(field.key.substr(dot));
}

std::string accountName(const SourceSettings& source, std::string_view label) {
    return label.empty() ? std::string(source.name) : std::string(source.name) + "@" + std::string(label);
}

std::optional<AccountRef> parseAccountName(std::string_view name) {
    auto at = name.find('@');
    // Without an "@", the position is npos and substr takes the whole name.
    const SourceSettings* source = sourceSettingsNamed(name.substr(0, at));
    if (!source) {
        return std::nullopt;
    }
    if (at == std::string_view::npos) {
        return AccountRef{source, {}};
    }
    auto label = name.substr(at + 1);
    if (source->accountFields.empty() || !isAccountLabel(label)) {
        return std::nullopt;
    }
    return AccountRef{source, std::string(label)};
}

std::optional<AccountSettingKey> parseAccountKey(std::string_view key) {
    auto at = key.find('@');
    // The search starts at the "@", so the first dot after the label ends the account's name; with
    // no "@" it finds nothing.
    auto dot = key.find('.', at);
    if (at == std::string_view::npos || dot == std::string_view::npos) {
        return std::nullopt;
    }
    auto account = parseAccountName(key.substr(0, dot));
    if (!account || account->label.empty()) {
        return std::nullopt;
    }
    const SettingField* field = accountFieldNamed(*account->source, key.substr(dot + 1));
    if (!field) {
        return std::nullopt;
    }
    return AccountSettingKey{account->source, std::move(account->label), field};
}

std::optional<std::string> accountKeyProblem(std::string_view key) {
    auto at = key.find('@');
    if (at == std::string_view::npos || parseAccountKey(key)) {
        return std::nullopt;
    }
    const std::string sourceName(key.substr(0, at));
    const SourceSettings* source = sourceSettingsNamed(sourceName);
    if (!source) {
        return "\"" + sourceName + "\" is no source: an account belongs to github, gitlab or jira.";
    }
    if (source->accountFields.empty()) {
        return std::string(source->label) + " has one account only: its settings are the " +
               std::string(source->name) + ".* ones.";
    }
    // The source is known and takes labels by now, so the label is checked next. "github@oss" has
    // no dot: the rest of the text is the label, and the message below lists the fields to choose
    // from.
    auto dot = key.find('.', at);
    auto label = key.substr(at + 1, dot == std::string_view::npos ? std::string_view::npos : dot - at - 1);
    if (!isAccountLabel(label)) {
        return "\"" + std::string(label) + "\" cannot label an account. " + std::string(accountLabelRule());
    }
    std::string fields;
    for (const SettingField* field : source->accountFields) {
        fields += (fields.empty() ? "" : ", ") + std::string(fieldNameOf(*field, *source));
    }
    return "An account of " + std::string(source->label) + " has the fields " + fields + ": write " +
           std::string(source->name) + "@" + std::string(label) + ".FIELD.";
}

const SourceSettings* sourceSettingsNamed(std::string_view name) {
    auto found = std::ranges::find(sourceSettings, name, &SourceSettings::name);
    return found == std::end(sourceSettings) ? nullptr : *found;
}

std::string_view settingEnvName(std::string_view key) {
    const SettingField* field = settingField(key);
    return field ? field->envName : std::string_view();
}

std::string_view settingLabel(std::string_view key) {
    const SettingField* field = settingField(key);
    // For an unknown key the result views the caller's own text and is valid only as long as that
    // text.
    return field ? field->label : key;
}

std::string protectedKeyLabel(std::string_view key) {
    if (const SettingField* field = settingField(key); field && field->secrecy == Secrecy::secret) {
        std::string label(field->name.empty() ? field->label : field->name);
        auto account = parseAccountKey(key);
        return account ? label + " of the account " + account->label : label;
    }
    for (const SourceSettings* source : sourceSettings) {
        if (!source->signInKey.empty() && source->signInKey == key) {
            return std::string(source->signInName);
        }
    }
    return std::string(key);
}

std::vector<std::string> sourceSecretKeys(std::string_view source) {
    std::vector<std::string> keys;
    auto account = parseAccountName(source);
    if (!account) {
        return keys;
    }
    const SourceSettings& settings = *account->source;
    for (const SettingField* field : account->label.empty() ? settings.fields : settings.accountFields) {
        if (field->secrecy == Secrecy::secret) {
            keys.push_back(accountKey(*field, account->label));
        }
    }
    if (!settings.signInKey.empty() && account->label.empty()) {
        keys.emplace_back(settings.signInKey);
    }
    return keys;
}

bool isProtectedKey(std::string_view key) {
    if (const SettingField* field = settingField(key); field && field->secrecy == Secrecy::secret) {
        return true;
    }
    return std::ranges::any_of(sourceSettings, [&](const SourceSettings* source) {
        // Sources without a sign-in record have an empty signInKey, which an empty key would
        // otherwise match.
        return !source->signInKey.empty() && source->signInKey == key;
    });
}

}  // namespace mirelda::store

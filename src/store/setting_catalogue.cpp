#include "store/setting_catalogue.h"

namespace mirelda::store {

const SettingField* settingField(std::string_view key) {
    auto found = std::ranges::find(settingFields, key, &SettingField::key);
    return found == std::end(settingFields) ? nullptr : *found;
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
    return field ? field->label : key;
}

std::string_view protectedKeyLabel(std::string_view key) {
    if (const SettingField* field = settingField(key); field && field->secrecy == Secrecy::secret) {
        return field->name.empty() ? field->label : field->name;
    }
    for (const SourceSettings* source : sourceSettings) {
        if (!source->signInKey.empty() && source->signInKey == key) {
            return source->signInName;
        }
    }
    return key;
}

std::vector<std::string_view> sourceSecretKeys(std::string_view source) {
    std::vector<std::string_view> keys;
    const SourceSettings* settings = sourceSettingsNamed(source);
    if (!settings) {
        return keys;
    }
    for (const SettingField* field : settings->fields) {
        if (field->secrecy == Secrecy::secret) {
            keys.push_back(field->key);
        }
    }
    if (!settings->signInKey.empty()) {
        keys.push_back(settings->signInKey);
    }
    return keys;
}

bool isProtectedKey(std::string_view key) {
    if (std::ranges::find(secretSettingKeys, key) != secretSettingKeys.end()) {
        return true;
    }
    return std::ranges::any_of(sourceSettings, [&](const SourceSettings* source) {
        return !source->signInKey.empty() && source->signInKey == key;
    });
}

}  // namespace mirelda::store

#include "app/config_command.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/settings_save.h"
#include "base/errors.h"
#include "store/migrations.h"
#include "store/secret_protection.h"

namespace mirelda::app {
namespace {

using base::UsageError;

bool isSecret(std::string_view key) {
    return std::find(store::secretSettingKeys.begin(), store::secretSettingKeys.end(), key) !=
           store::secretSettingKeys.end();
}

bool isUnreadable(const store::Database& db, std::string_view key) {
    auto keys = store::unreadableSecretKeys(db);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string_view settingKeyNamed(std::string_view name) {
    auto found = std::find(store::settingKeys.begin(), store::settingKeys.end(), name);
    if (found == store::settingKeys.end()) {
        throw UsageError("Unknown setting \"" + std::string(name) + "\": mirelda config lists them.");
    }
    return *found;
}

// "-" reads standard input: the way to give a secret without leaving it in the shell history or in
// the list of processes.
std::string readInput(const std::string& source) {
    std::stringstream buffer;
    if (source == "-") {
        buffer << std::cin.rdbuf();
        return buffer.str();
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open " + source + ".");
    }
    buffer << in.rdbuf();
    return buffer.str();
}

// Saves what `submitted` changes of `previous` (the settings just read) as the settings page does,
// whatever a window saved meanwhile: the user named these settings. A refusal prints every message and
// stores nothing.
int save(CommandContext& context, const store::Database& db, const store::SettingsMap& previous,
         const store::SettingsMap& submitted, const std::vector<std::string>& clearing) {
    auto outcome = saveSubmittedSettings(db, previous, submitted, ChangedElsewhere::overwrite, clearing);
    if (!outcome.errors.empty()) {
        for (auto key : store::settingKeys) {
            if (auto error = outcome.errors.find(std::string(key)); error != outcome.errors.end()) {
                context.err << key << ": " << error->second << "\n";
            }
        }
        return exitRefused;
    }
    if (outcome.signedOut) {
        context.out << "Signed out of Microsoft: the client ID or the tenant changed. Sign in again from "
                       "the settings page.\n";
    }
    return exitSuccess;
}

int listSettings(CommandContext& context) {
    auto db = openProgramDatabase(context);
    auto settings = store::loadSettings(db);
    const bool locked = store::unavailableSecretKeyMessage().has_value();
    for (auto key : store::settingKeys) {
        std::string value = store::settingOf(settings, key);
        if (isSecret(key)) {
            const bool unreachable =
                store::secretKeyStoreInUse() == store::SecretKeyStore::keyringUnreachable;
            value = isUnreadable(db, key) ? (!locked       ? "(cannot be unsealed: set it again)"
                                             : unreachable ? "(sealed: the keyring cannot be reached)"
                                                           : "(sealed: the keyring is locked)")
                    : value.empty()       ? "(empty)"
                                          : "(set)";
        }
        context.out << key << " = " << value << "\n";
    }
    return exitSuccess;
}

int getSetting(CommandContext& context) {
    if (context.args.size() != 2) {
        throw UsageError("Write it as mirelda config get KEY.");
    }
    auto key = settingKeyNamed(context.args[1]);
    auto db = openProgramDatabase(context);
    auto settings = store::loadSettings(db);
    if (isUnreadable(db, key)) {
        if (auto keyring = store::unavailableSecretKeyMessage()) {
            context.err << "The stored " << protectedKeyLabel(key) << " cannot be unsealed now. " << *keyring
                        << "\n";
        } else {
            context.err << "The stored " << protectedKeyLabel(key)
                        << " cannot be unsealed with this user's key: set it again.\n";
        }
        return exitFailure;
    }
    context.out << store::settingOf(settings, key) << "\n";
    return exitSuccess;
}

int setSetting(CommandContext& context) {
    if (context.args.size() != 3) {
        throw UsageError(
            "Write it as mirelda config set KEY VALUE, or mirelda config set KEY - to read the "
            "value from standard input.");
    }
    auto key = settingKeyNamed(context.args[1]);
    std::string value = context.args[2] == "-" ? readInput("-") : context.args[2];
    auto db = openProgramDatabase(context);
    auto previous = store::loadSettings(db);
    auto submitted = previous;
    submitted[std::string(key)] = value;
    return save(context, db, previous, submitted, {std::string(key)});
}

int fillFromEnv(CommandContext& context) {
    if (context.args.size() != 2) {
        throw UsageError(
            "Write it as mirelda config fill-env FILE, or mirelda config fill-env - to read "
            "standard input.");
    }
    auto found = store::settingsFromEnvText(readInput(context.args[1]));
    if (found.empty()) {
        std::string known;
        for (auto key : store::settingKeys) {
            known += (known.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
        }
        context.err << "No known variable found. Write each setting as NAME=VALUE on a line of its own, "
                       "NAME being one of: "
                    << known << ".\n";
        return exitFailure;
    }
    auto db = openProgramDatabase(context);
    auto previous = store::loadSettings(db);
    auto submitted = previous;
    std::string names;
    for (const auto& [key, value] : found) {
        submitted[key] = value;
        names += (names.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
    }
    int status = save(context, db, previous, submitted, {});
    if (status == exitSuccess) {
        context.out << "Filled: " << names << ".\n";
    }
    return status;
}

}  // namespace

int configCommand(CommandContext& context) {
    if (context.args.empty()) {
        return listSettings(context);
    }
    const std::string& action = context.args.front();
    if (action == "get") {
        return getSetting(context);
    }
    if (action == "set") {
        return setSetting(context);
    }
    if (action == "fill-env") {
        return fillFromEnv(context);
    }
    throw UsageError("Unknown config action \"" + action + "\": use get, set or fill-env.");
}

}  // namespace mirelda::app

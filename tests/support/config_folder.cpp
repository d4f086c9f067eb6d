/*
 * Runs a callback on a test folder's database by pointing the store's configuration directory at
 * that folder first and clearing the setting afterwards; saving settings goes through the same
 * steps.
 */
#include "support/config_folder.h"

#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"

namespace mirelda::testing {

void withConfigDatabase(const TempDir& config, const std::function<void(const store::Database&)>& use) {
    store::setConfigDirectory(config.path());
    store::resetSecretKeys();  // the key of another test's folder must not seal these values
    auto db = store::openDatabase();
    store::runMigrations(db);
    use(db);
    db.close();
    store::setConfigDirectory(std::nullopt);
}

void saveSettingsIn(const TempDir& config, const std::vector<std::pair<std::string, std::string>>& changes) {
    withConfigDatabase(config, [&](const store::Database& db) {
        // Starts from the defaults, not from what the folder already holds; for a repeated key the
        // last pair wins.
        auto settings = store::defaultSettings();
        for (const auto& [key, value] : changes) {
            settings[key] = value;
        }
        store::saveSettings(db, settings);
    });
}

}  // namespace mirelda::testing

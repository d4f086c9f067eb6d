/*
 * Checks how app::saveSubmittedSettings turns a submitted map of settings into stored rows, using
 * a real database in a temporary configuration folder. Each call gets two maps: the settings as
 * the caller last knew them, and a copy with some values changed. The difference between the two
 * decides what is written, and the rows stored in the meantime decide whether a change is a
 * conflict, which the last argument refuses or overwrites. The tests then compare the returned
 * outcome with the database, read through the settings functions or, for sealed text, as raw rows.
 */
#include "app/settings_save.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "store/migrations.h"
#include "store/secret_protection.h"
#include "support/temp_dir.h"

using namespace mirelda;
using mirelda::testing::TempConfigDir;

namespace {

class SettingsSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The key store is chosen before the test seals or unseals anything. TearDown resets it
        // without this choice, so later tests do not inherit it.
        store::resetSecretKeys({.only = store::SecretKeyStore::keyFile});
        store::runMigrations(db);
    }
    void TearDown() override { store::resetSecretKeys(); }

    // Reads the column as stored, without unsealing a secret, so a test can tell an untouched row
    // from a rewritten one. A key without a row gives nullopt, which is distinct from a stored
    // empty value.
    std::optional<std::string> raw(const std::string& key) const {
        auto rows = db.select("SELECT value FROM settings WHERE key = ?", {key});
        return rows.empty() ? std::nullopt : store::textOf(rows.front().at(0));
    }
    // Writes the value exactly as given, bypassing setSetting, so a test can plant text sealed
    // under another key. The upsert lets the same key be planted again, as the sign-in test does
    // for each case.
    void storeRaw(const std::string& key, const std::string& value) const {
        db.execute(
            "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
            "excluded.value",
            {key, value});
    }

    // Must stay declared before db: members are built in this order and destroyed in reverse, so
    // the folder is there before the database opens and outlasts its connection.
    TempConfigDir config;
    store::Database db = store::openDatabase();
};

}  // namespace

TEST_F(SettingsSaveTest, ARefusedSaveStoresNothing) {
    auto submitted = store::defaultSettings();
    // One minute past the highest accepted value, 1440. The valid user name submitted beside it
    // must not be stored either: one bad field stops the whole save.
    submitted["auto_collect_minutes"] = "1441";
    submitted["github.username"] = "octo";
    auto outcome =
        app::saveSubmittedSettings(db, store::defaultSettings(), submitted, app::ChangedElsewhere::refuse);
    EXPECT_EQ(outcome.errors,
              (std::map<std::string, std::string>{
                  {"auto_collect_minutes", "A number of minutes between 0 (off) and 1440."}}));
    EXPECT_TRUE(db.select("SELECT key FROM settings").empty());
}

// A token pasted with a line break inside would only fail at the next collection: the page says so at
// the field, as the command line does.
TEST_F(SettingsSaveTest, ATokenWithALineBreakIsRefusedAtItsField) {
    auto submitted = store::defaultSettings();
    submitted["github.username"] = "octo";
    // The break sits between two non-blank parts, so trimming the ends cannot remove it and the
    // value has to be refused.
    submitted["github.token"] = "ghp_first\nghp_second";
    auto outcome =
        app::saveSubmittedSettings(db, store::defaultSettings(), submitted, app::ChangedElsewhere::refuse);
    EXPECT_EQ(
        outcome.errors,
        (std::map<std::string, std::string>{
            {"github.token", "It must be one line, without line breaks or other control characters."}}));
    EXPECT_TRUE(db.select("SELECT key FROM settings").empty());
}

TEST_F(SettingsSaveTest, SavesTrimmedValuesAndSignsOutOnlyWhenTheMicrosoftAppChanges) {
    struct Case {
        std::string name;
        std::string key;
        std::string value;
        bool signsOut;
    };
    const Case cases[] = {
        {"another setting keeps the sign-in", "github.username", " octo ", false},
        {"the same tenant with blanks keeps it", "teams.tenant", "  common ", false},
        {"a new tenant signs out", "teams.tenant", "contoso.onmicrosoft.com", true},
        {"a new client id signs out", "teams.client_id", "1111-2222", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows pile up from one case to the next, but the comparison starts from the defaults each
        // time. In the client id case the tenant row still holds the value saved just before, yet
        // the tenant is submitted as it was in previous, so it counts as unchanged.
        auto previous = store::defaultSettings();
        // Planted again for each case, because a case that signs out leaves no sign-in for the
        // next one to keep or lose.
        storeRaw(std::string(store::oauthTokenKey), "{\"access_token\":\"t\"}");
        auto submitted = previous;
        submitted[c.key] = c.value;
        auto outcome = app::saveSubmittedSettings(db, previous, submitted, app::ChangedElsewhere::refuse);
        ASSERT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.saved[c.key], mirelda::base::trim(c.value));
        EXPECT_EQ(store::loadSettings(db)[c.key], mirelda::base::trim(c.value));
        EXPECT_EQ(outcome.signedOut, c.signsOut);
        EXPECT_EQ(app::isSignedInToMicrosoft(db), !c.signsOut);
    }
}

TEST_F(SettingsSaveTest, ATokenThatCannotBeUnsealedSurvivesASaveThatLeavesItBlank) {
    // Sealed under a random key that is not kept, so this installation cannot unseal it: the
    // setting loads as blank and is listed as unreadable.
    const auto foreign = store::sealSecret("a token sealed elsewhere", store::randomSecretKey());
    storeRaw("gitlab.token", foreign);
    auto loaded = store::loadSettings(db);
    ASSERT_EQ(loaded["gitlab.token"], "");
    ASSERT_EQ(store::unreadableSecretKeys(db), std::vector<std::string>{"gitlab.token"});

    auto submitted = loaded;
    submitted["github.username"] = "octo";
    ASSERT_TRUE(
        app::saveSubmittedSettings(db, loaded, submitted, app::ChangedElsewhere::refuse).errors.empty());
    // The blank equals what was loaded, so it is no change and the row is not written. Writing it
    // would have destroyed a token that its own key can still open.
    EXPECT_EQ(raw("gitlab.token"), foreign);
    EXPECT_EQ(store::unreadableSecretKeys(db), std::vector<std::string>{"gitlab.token"})
        << "the page still asks for it";

    // Now the field differs from the loaded blank, so it is sealed and stored in place of the
    // foreign text. The user name still differs from loaded too, but the database already holds
    // the same value, so there is no conflict.
    submitted["gitlab.token"] = "glpat-new";
    ASSERT_TRUE(
        app::saveSubmittedSettings(db, loaded, submitted, app::ChangedElsewhere::refuse).errors.empty());
    EXPECT_EQ(store::getSetting(db, "gitlab.token"), "glpat-new");
    EXPECT_TRUE(store::unreadableSecretKeys(db).empty());
}

TEST_F(SettingsSaveTest, APageSaveWritesOnlyTheFieldsChangedSinceItWasDrawnAndRefusesOnesSavedElsewhere) {
    auto refusal = [](const std::string& label) {
        return label +
               " was changed elsewhere since this page was opened: reload the page to see the new value, "
               "then save again.";
    };
    struct Case {
        std::string name;
        // Saved by another process once the page was drawn.
        store::SettingsMap elsewhere;
        // Typed on the page.
        store::SettingsMap typed;
        // Expected messages by setting key; empty when the save must go through.
        std::map<std::string, std::string> errors;
        // What is stored afterwards.
        store::SettingsMap stored;
    };
    const Case cases[] = {
        {"a field left as drawn keeps what was saved elsewhere",
         {{"jira.project_keys", "QWTR, OPS"}},
         {{"github.username", "octo"}},
         {},
         {{"jira.project_keys", "QWTR, OPS"}, {"github.username", "octo"}, {"github.token", "ghp_drawn"}}},
        {"a masked secret left as drawn keeps the secret saved elsewhere",
         {{"github.token", "ghp_elsewhere"}},
         {{"github.username", "octo"}},
         {},
         {{"github.token", "ghp_elsewhere"}, {"github.username", "octo"}}},
        {"a field changed on the page and elsewhere refuses the whole save",
         {{"jira.project_keys", "QWTR, OPS"}},
         {{"jira.project_keys", "QWTR, WEB"}, {"github.username", "octo"}},
         {{"jira.project_keys", refusal("Jira project keys")}},
         {{"jira.project_keys", "QWTR, OPS"}, {"github.username", ""}}},
        {"a secret changed on the page and elsewhere is refused under its field's label",
         {{"github.token", "ghp_elsewhere"}},
         {{"github.token", "ghp_typed"}},
         {{"github.token", refusal("Token")}},
         {{"github.token", "ghp_elsewhere"}}},
        {"the value typed, saved elsewhere too, is no conflict",
         {{"jira.project_keys", "QWTR, WEB"}},
         {{"jira.project_keys", " QWTR, WEB "}},
         {},
         {{"jira.project_keys", "QWTR, WEB"}}},
        {"blanks typed around the drawn value are no change",
         {{"jira.project_keys", "QWTR, OPS"}},
         {{"jira.project_keys", " QWTR "}},
         {},
         {{"jira.project_keys", "QWTR, OPS"}}},
        {"a secret emptied on the page is emptied", {}, {{"github.token", ""}}, {}, {{"github.token", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without rows, so a setting other than the token is drawn with its
        // default, such as QWTR for the project keys.
        db.execute("DELETE FROM settings");
        store::setSetting(db, "github.token", "ghp_drawn");
        // Taken before the changes made elsewhere, so it plays the page that has gone out of date.
        const auto drawn = store::loadSettings(db);
        for (const auto& [key, value] : c.elsewhere) {
            store::setSetting(db, key, value);
        }
        // Read after the changes made elsewhere, so the check at the end compares with the row the
        // save actually found.
        const auto untouchedSecret = raw("github.token");

        auto submitted = drawn;
        for (const auto& [key, value] : c.typed) {
            submitted[key] = value;
        }
        auto outcome = app::saveSubmittedSettings(db, drawn, submitted, app::ChangedElsewhere::refuse);
        EXPECT_EQ(outcome.errors, c.errors);
        auto now = store::loadSettings(db);
        for (const auto& [key, value] : c.stored) {
            EXPECT_EQ(now[key], value) << key;
            // A refused save has no new runtime settings to check. After an accepted one they must
            // include what was saved elsewhere: in the first case the page submits the drawn QWTR,
            // but saved holds "QWTR, OPS".
            if (c.errors.empty()) {
                EXPECT_EQ(outcome.saved[key], value) << key << " in the runtime settings";
            }
        }
        if (!c.typed.contains("github.token")) {
            EXPECT_EQ(raw("github.token"), untouchedSecret) << "the sealed row is left as it was";
        }
    }
}

TEST_F(SettingsSaveTest, TheCommandLineOverwritesTheSettingItNamesAndNoOther) {
    const auto read = store::loadSettings(db);
    store::setSetting(db, "jira.project_keys", "QWTR, OPS");
    store::setSetting(db, "github.username", "octo");
    auto submitted = read;
    // The stored value has moved from what was read to "QWTR, OPS", so refuse would report a
    // conflict here; overwrite stores DEVOPS. The user name is submitted as read, hence unchanged,
    // and the newer "octo" stays.
    submitted["jira.project_keys"] = "DEVOPS";
    auto outcome = app::saveSubmittedSettings(db, read, submitted, app::ChangedElsewhere::overwrite);
    ASSERT_TRUE(outcome.errors.empty());
    EXPECT_EQ(store::getSetting(db, "jira.project_keys"), "DEVOPS");
    EXPECT_EQ(store::getSetting(db, "github.username"), "octo");
    EXPECT_EQ(outcome.saved["github.username"], "octo");
    // The stamp returned must be the one the database has after the save; a stamp taken before the
    // write would not match.
    EXPECT_EQ(outcome.stamp, store::settingsStamp(db));
}

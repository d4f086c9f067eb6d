/*
 * Submits settings to app::saveSubmittedSettings against a migrated database in a temporary
 * configuration folder, then compares the returned outcome with the rows actually stored. A
 * submission is judged against the previous settings passed with it, so each test builds both maps
 * and changes a key or two. The fixture's raw helpers go around the settings functions, which lets
 * a test see or plant a sealed value exactly as the table holds it.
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
    // The members are built before SetUp runs, so the database is already open here. The
    // migrations must come before any test body, because they create the settings table the
    // helpers query.
    void SetUp() override {
        store::resetSecretKeys({.only = store::SecretKeyStore::keyFile});
        store::runMigrations(db);
    }
    void TearDown() override { store::resetSecretKeys(); }

    std::optional<std::string> raw(const std::string& key) const {
        auto rows = db.select("SELECT value FROM settings WHERE key = ?", {key});
        return rows.empty() ? std::nullopt : store::textOf(rows.front().at(0));
    }
    void storeRaw(const std::string& key, const std::string& value) const {
        db.execute(
            "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
            "excluded.value",
            {key, value});
    }

    // Declared before db on purpose: the folder has to exist when openDatabase runs, and reverse
    // destruction closes the database before the folder goes.
    TempConfigDir config;
    store::Database db = store::openDatabase();
};

}  // namespace

TEST_F(SettingsSaveTest, ARefusedSaveStoresNothing) {
    auto submitted = store::defaultSettings();
    // One above the upper limit of 1440. The user name beside it is valid, yet must not be stored
    // either: one error refuses the whole submission.
    submitted["auto_collect_minutes"] = "1441";
    submitted["github.username"] = "octo";
    auto outcome = app::saveSubmittedSettings(db, store::defaultSettings(), submitted);
    EXPECT_EQ(outcome.errors,
              (std::map<std::string, std::string>{
                  {"auto_collect_minutes", "A number of minutes between 0 (off) and 1440."}}));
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
        auto previous = store::defaultSettings();
        // Planted anew for each case, since a case that signs out leaves no sign-in for the next
        // one.
        storeRaw(std::string(store::oauthTokenKey), "{\"access_token\":\"t\"}");
        auto submitted = previous;
        submitted[c.key] = c.value;
        auto outcome = app::saveSubmittedSettings(db, previous, submitted);
        ASSERT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.saved[c.key], mirelda::base::trim(c.value));
        EXPECT_EQ(raw(c.key), mirelda::base::trim(c.value));
        EXPECT_EQ(outcome.signedOut, c.signsOut);
        EXPECT_EQ(app::isSignedInToMicrosoft(db), !c.signsOut);
    }
}

TEST_F(SettingsSaveTest, ATokenThatCannotBeUnsealedSurvivesASaveThatLeavesItBlank) {
    // Sealed under a random key that is not kept, so the store's own key cannot open it.
    const auto foreign = store::sealSecret("a token sealed elsewhere", store::randomSecretKey());
    storeRaw("gitlab.token", foreign);
    auto loaded = store::loadSettings(db);
    ASSERT_EQ(loaded["gitlab.token"], "");
    ASSERT_EQ(store::unreadableSecretKeys(db), std::vector<std::string>{"gitlab.token"});

    auto submitted = loaded;
    submitted["github.username"] = "octo";
    ASSERT_TRUE(app::saveSubmittedSettings(db, loaded, submitted).errors.empty());
    // The stored text must be unchanged, not merely present: writing the blank from the form would
    // destroy a token that its own key could still open.
    EXPECT_EQ(raw("gitlab.token"), foreign);
    EXPECT_EQ(store::unreadableSecretKeys(db), std::vector<std::string>{"gitlab.token"})
        << "the page still asks for it";

    submitted["gitlab.token"] = "glpat-new";
    ASSERT_TRUE(app::saveSubmittedSettings(db, loaded, submitted).errors.empty());
    EXPECT_EQ(store::getSetting(db, "gitlab.token"), "glpat-new");
    EXPECT_TRUE(store::unreadableSecretKeys(db).empty());
}

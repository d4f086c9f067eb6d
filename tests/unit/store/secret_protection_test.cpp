/*
 * Checks how secret settings are sealed before they reach the database and where the sealing key
 * is kept: in the desktop keyring, or in a secret.key file in the config folder. The chosen key is
 * state of the whole process, so tests call resetSecretKeys to act out a new start, optionally
 * limited to one store. Values then go in through setSetting or saveSettings and come back through
 * getSetting or loadSettings, which shows whether the key found after the reset still opens them.
 * Keyring tests are skipped when no D-Bus session is present.
 */
#include "store/secret_protection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "store/migrations.h"
#include "store/settings.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::testing::TempConfigDir;

namespace {

std::filesystem::path keyFileIn(const std::filesystem::path& folder) {
    return folder / "secret.key";
}

// A keyring entry of this test alone: tests run side by side against one keyring daemon.
std::string ownKeyringEntry() {
    // current_test_info() is null outside a running test, so this must be called from within one.
    // The process id keeps two runs of the same test apart.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("test-") + std::to_string(::getpid()) + "-" + test->name();
}

// Gives each test its own config folder, migrated database and, on request, keyring entry.
class SecretProtectionTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // An empty name means the test did not turn to the keyring, so there is no entry to
        // remove. The reset afterwards runs in both cases, so the next test in this process does
        // not inherit the store.
        if (!entry_.empty()) {
            removeKeyringKey(entry_);
        }
        resetSecretKeys();
    }

    // The keyring, for real: skipped only when there is no D-Bus session to reach it.
    bool useKeyring(std::optional<SecretKeyStore> only = SecretKeyStore::secretService) {
        if (!sessionBusPresent()) {
            return false;
        }
        // The name stays the same for the whole test, so a second call finds the key that the
        // first one left, and TearDown knows what to remove.
        if (entry_.empty()) {
            entry_ = ownKeyringEntry();
        }
        // Passing nullopt as the store lifts the limit, so the lookup may use the keyring and the
        // key file together. The key-move tests depend on that.
        resetSecretKeys({.only = only, .keyringEntry = entry_});
        return true;
    }

    // Returns the column as stored, read around getSetting, so a test can see the sealed form and
    // not the opened value.
    std::string protectedSetting(const std::string& key, const std::string& value) {
        setSetting(db, key, value);
        return *textOf(db.select("SELECT value FROM settings WHERE key = ?", {key}).at(0).at(0));
    }

    // Declared before db so that the temporary config folder is in place when openDatabase() runs.
    TempConfigDir config;
    Database db = [] {
        auto opened = openDatabase();
        runMigrations(opened);
        return opened;
    }();
    std::string entry_;
};

// A macro because GTEST_SKIP returns from the function it stands in, and a helper would end just
// itself. When the bus is present it also has an effect: the keyring is now the selected store.
#define SKIP_WITHOUT_SESSION_BUS()                                                                      \
    if (!useKeyring()) {                                                                                \
        GTEST_SKIP()                                                                                    \
            << "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus): scripts/test " \
               "runs the tests inside dbus-run-session with an unlocked gnome-keyring";                 \
    }

}  // namespace

TEST(SealedSecret, OpensOnlyWithItsKeyAndUntouched) {
    auto key = randomSecretKey();
    // The explicit length of 14 carries the third string past its NUL byte, where construction
    // from a bare literal would stop. Empty and 10,000-character values cover both ends of the
    // size range.
    for (std::string plain : {std::string("ghp_token"), std::string(), std::string("été ✓ \0 nul", 14),
                              std::string(10000, 'x')}) {
        SCOPED_TRACE(plain.substr(0, 20));
        auto sealed = sealSecret(plain, key);
        EXPECT_TRUE(sealed.starts_with("mirelda-sealed:v1:"));
        EXPECT_EQ(openSealedSecret(sealed, key), plain);
        EXPECT_NE(sealSecret(plain, key), sealed) << "a fresh nonce each time";
        // A wrong key gives nullopt, not garbled text, so callers can tell failure from an empty
        // secret.
        EXPECT_EQ(openSealedSecret(sealed, randomSecretKey()), std::nullopt);
    }

    auto sealed = sealSecret("ghp_token", key);
    struct Case {
        std::string name;
        std::string text;
    };
    auto flipped = sealed;
    // The prefix takes 18 characters, so index 30 falls inside the base64 part. Choosing between A
    // and B makes sure that the character really changes.
    flipped[30] = flipped[30] == 'A' ? 'B' : 'A';
    // Dropping 4 characters removes a whole base64 group, so the shortened text fails for its
    // missing bytes and not for its encoding. substr(18) strips the v1 prefix, which leaves the
    // version as the sole difference in the v9 case.
    const Case cases[] = {
        {"one character altered", flipped},
        {"cut short", sealed.substr(0, sealed.size() - 4)},
        {"shorter than a nonce", "mirelda-sealed:v1:AAAA"},
        {"not base64", "mirelda-sealed:v1:*not*base64*"},
        {"an unknown version", "mirelda-sealed:v9:" + sealed.substr(18)},
        {"a plain value", "ghp_token"},
        {"empty", ""},
    };
    // Every malformed input gives nullopt without throwing, and so does a value that was not
    // sealed at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openSealedSecret(c.text, key), std::nullopt);
    }
}

TEST_F(SecretProtectionTest, KeyFileIsMadeForTheOwnerOnlyAndKeepsValuesReadable) {
    // Limits the lookup to the key file, so the result does not depend on a keyring running on the
    // machine.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    auto sealed = protectedSetting("github.token", "ghp_file");
    EXPECT_TRUE(sealed.starts_with("mirelda-sealed:v1:"));

    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyFile);
    auto path = keyFileIn(config.path());
    EXPECT_NE(secretStorageDescription().find(path.string()), std::string::npos)
        << secretStorageDescription();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving read and write for the
    // owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    for (const auto& entry : std::filesystem::directory_iterator(config.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("secret.key.")) << "temporary file left";
    }

    // Drops the key held in memory. A newly made key could not open the value sealed above, so
    // reading it back proves that the file was used.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_file") << "a later start reads the same key";
}

TEST_F(SecretProtectionTest, WithoutSessionBusTheKeyringIsNotAskedAndTheFallbackIsSaid) {
    // The optional tells a variable that was unset from one set to an empty string, so that each
    // can be put back as it was.
    struct SavedEnv {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<SavedEnv> saved;
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        // The value is copied before unsetenv, after which the pointer from getenv may no longer
        // be valid.
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        ::unsetenv(name);
    }
    resetSecretKeys();
    // Results are gathered while the variables are cleared and checked after they are restored,
    // since the environment is shared with the later tests in this process.
    auto store = secretKeyStoreInUse();
    auto description = secretStorageDescription();
    auto sealed = protectedSetting("gitlab.token", "glpat-nobus");
    for (const auto& env : saved) {
        if (env.value) {
            ::setenv(env.name.c_str(), env.value->c_str(), 1);
        }
    }

    EXPECT_EQ(store, SecretKeyStore::keyFile);
    EXPECT_NE(description.find("no D-Bus session is running"), std::string::npos) << description;
    EXPECT_NE(description.find(keyFileIn(config.path()).string()), std::string::npos) << description;
    EXPECT_TRUE(sealed.starts_with("mirelda-sealed:v1:"));
    EXPECT_EQ(getSetting(db, "gitlab.token"), "glpat-nobus");
}

TEST_F(SecretProtectionTest, DamagedKeyFileIsLeftAloneAndSecretsCannotBeSaved) {
    // The temporary stream closes at the end of the statement, so the 5 bytes are on disk before
    // the lookup. A real key file holds 32.
    std::ofstream(keyFileIn(config.path())) << "short";
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // The damaged file is not replaced by a new key; the store is reported as unavailable instead.
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::unavailable);
    EXPECT_NE(secretStorageDescription().find("does not hold a key"), std::string::npos)
        << secretStorageDescription();
    EXPECT_THROW(setSetting(db, "jira.token", "jt"), std::runtime_error);
    // The failed save leaves no row behind, so the token was not written unsealed. The unchanged
    // size of 5 bytes confirms that the key file was not rewritten.
    EXPECT_EQ(db.select("SELECT value FROM settings WHERE key = 'jira.token'").size(), 0u);
    EXPECT_EQ(std::filesystem::file_size(keyFileIn(config.path())), 5u);
}

TEST_F(SecretProtectionTest, SecretServiceKeepsTheKeyAndValuesRoundTrip) {
    SKIP_WITHOUT_SESSION_BUS();
    ASSERT_EQ(secretKeyStoreInUse(), SecretKeyStore::secretService) << secretStorageDescription();
    EXPECT_NE(secretStorageDescription().find("keyring"), std::string::npos);

    // Starts from the defaults and changes two secrets, so saveSettings receives a full set of
    // settings.
    saveSettings(db, [] {
        auto settings = defaultSettings();
        settings["github.token"] = "ghp_keyring";
        settings["teams.ics_url"] = "https://host/owa/calendar/k/calendar.ics";
        return settings;
    }());
    setSetting(db, "teams.oauth_token", "{\"access_token\":\"kr\"}");
    EXPECT_FALSE(std::filesystem::exists(keyFileIn(config.path()))) << "no key on disk";

    // A new start finds the same key in the keyring.
    useKeyring();
    auto settings = loadSettings(db);
    EXPECT_EQ(settings["github.token"], "ghp_keyring");
    EXPECT_EQ(settings["teams.ics_url"], "https://host/owa/calendar/k/calendar.ics");
    EXPECT_EQ(getSetting(db, "teams.oauth_token"), "{\"access_token\":\"kr\"}");
    EXPECT_TRUE(unreadableSecretKeys(db).empty());

    // Without the keyring (another machine, a lost keyring) the values cannot be opened.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // A value that cannot be opened loads as an empty string, and loading does not fail.
    // unreadableSecretKeys is what tells it from a setting that was left empty.
    EXPECT_EQ(loadSettings(db)["github.token"], "");
    // teams.oauth_token was sealed with the same lost key but is not part of this list.
    EXPECT_EQ(unreadableSecretKeys(db), (std::vector<std::string>{"github.token", "teams.ics_url"}));
}

TEST_F(SecretProtectionTest, KeyFileKeyMovesIntoAnEmptyKeyring) {
    SKIP_WITHOUT_SESSION_BUS();
    // Undoes the choice of the keyring made by the skip macro, so that the first value is sealed
    // with a key from the file while the keyring entry is still empty.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    protectedSetting("jira.token", "jt_before_keyring");
    ASSERT_TRUE(std::filesystem::exists(keyFileIn(config.path())));

    useKeyring(std::nullopt);
    // The file is gone once the value has been read, and the value still opens because the key
    // itself moved and nothing had to be sealed again.
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_before_keyring");
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::secretService) << secretStorageDescription();
    EXPECT_FALSE(std::filesystem::exists(keyFileIn(config.path()))) << "the key left the disk";

    // With the key file ruled out, this read can succeed only through the key now held in the
    // keyring.
    useKeyring(SecretKeyStore::secretService);
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_before_keyring");
}

// Here two different keys exist, each needed for one value, unlike the move into an empty keyring.
TEST_F(SecretProtectionTest, KeyFileLeftFromAnOutageStillOpensWhatItSealed) {
    SKIP_WITHOUT_SESSION_BUS();
    protectedSetting("github.token", "ghp_sealed_by_keyring");
    // The keyring could not be used for a while: a key file was made and a value sealed with it.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // Shows that the file holds another key: the token sealed under the keyring's key reads as
    // empty.
    EXPECT_EQ(getSetting(db, "github.token"), "");
    protectedSetting("gitlab.token", "glpat_sealed_by_file");

    useKeyring(std::nullopt);
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::secretService);
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_sealed_by_keyring");
    EXPECT_EQ(getSetting(db, "gitlab.token"), "glpat_sealed_by_file");
    // Reading single settings opens values from both keys but does not retire the file.
    EXPECT_TRUE(std::filesystem::exists(keyFileIn(config.path()))) << "still needed for the values it sealed";
    EXPECT_TRUE(unreadableSecretKeys(db).empty());

    // Reading the settings seals the file's values again under the keyring's key, then the file goes.
    auto settings = loadSettings(db);
    EXPECT_EQ(settings["gitlab.token"], "glpat_sealed_by_file");
    EXPECT_FALSE(std::filesystem::exists(keyFileIn(config.path())));
    // Limited to the keyring again, so both values must now be sealed under its key.
    useKeyring(SecretKeyStore::secretService);
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_sealed_by_keyring");
    EXPECT_EQ(getSetting(db, "gitlab.token"), "glpat_sealed_by_file");
}

TEST_F(SecretProtectionTest, KeyFileMadeWhileTheKeyringWasAwayIsRetiredWhenItSealedNothing) {
    SKIP_WITHOUT_SESSION_BUS();
    protectedSetting("github.token", "ghp_sealed_by_keyring");
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // Asking for the store is enough to create the key file, so one exists here without any value
    // sealed by it.
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyFile);
    ASSERT_TRUE(std::filesystem::exists(keyFileIn(config.path())));

    useKeyring(std::nullopt);
    // Loading all settings is the step that retires the file; no value needs its key.
    EXPECT_EQ(loadSettings(db)["github.token"], "ghp_sealed_by_keyring");
    EXPECT_FALSE(std::filesystem::exists(keyFileIn(config.path())));
}

// A bus that accepts the connection and then never says a word: the lookup must give up on its own.
// Run in a fresh process (death-test style "threadsafe"), as GLib keeps the first session bus it
// connected to for the life of the process.
TEST(SecretKeyLookup, SilentBusCostsAtMostTheTimeBoxAndFallsBackToTheKeyFile) {
    // The child must exit with 0 and print the reason for the fallback to stderr, which the
    // pattern looks for. Exit code 1 means the wrong store or a lookup of 1,500 ms or more.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempConfigDir config;
            mirelda::testing::TempDir socketDir;
            auto socketPath = socketDir / "bus";
            int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                ::listen(listener, 8) != 0) {
                // Exit code 2 keeps a failed socket setup apart from a failed lookup.
                std::fprintf(stderr, "cannot listen\n");
                std::exit(2);
            }
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath.string()).c_str(), 1);
            resetSecretKeys();
            auto started = std::chrono::steady_clock::now();
            auto store = secretKeyStoreInUse();
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            std::fprintf(stderr, "store %d after %lld ms: %s\n", static_cast<int>(store),
                         static_cast<long long>(took.count()), secretStorageDescription().c_str());
            std::exit(store == SecretKeyStore::keyFile && took < std::chrono::milliseconds(1500) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "did not answer in time");
}

TEST_F(SecretProtectionTest, KeyFoundAheadInTheBackgroundServesTheFirstRead) {
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // Nothing here waits for the search to finish, so the write that follows may arrive while it
    // is still running.
    findSecretKeyInBackground();
    setSetting(db, "jira.token", "jt_ahead");
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_ahead");
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyFile);
}

/*
 * Checks how secret settings are sealed before they reach the database, and where the sealing key
 * is kept: in the desktop keyring, in a key file, or in both. The fixture gives each test its own
 * folder, database and keyring entry, and resetSecretKeys stands for a new program start,
 * optionally limited to one store. The choice of key is shared by the whole process, so it is
 * reset between the stages of a test and at its end. Several tests write values under one store,
 * start again with another, and check which values still open and whether the key file stays or
 * goes.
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

#include "base/encoding.h"
#include "store/migrations.h"
#include "store/secret_key_file.h"
#include "store/secret_key_record.h"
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
    // There is a current test only while one is running, so this must be called from inside a
    // test. The process id separates parallel runs, the test name separates tests within one
    // process.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("test-") + std::to_string(::getpid()) + "-" + test->name();
}

// Tests see a setting in two ways: getSetting gives the opened value, storedRow the text that is
// really in the table.
class SecretProtectionTest : public ::testing::Test {
  protected:
    // The real keyring outlives the test, so its entry is removed here. The name is empty in tests
    // that did not reach the keyring. The reset keeps the next test from starting with this one's
    // key.
    void TearDown() override {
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
        // The name is made once per test, so that a second call acts as a later start that finds
        // the key of the first.
        if (entry_.empty()) {
            entry_ = ownKeyringEntry();
        }
        resetSecretKeys({.only = only, .keyringEntry = entry_});
        return true;
    }

    // Stores the value through the normal path, then returns the raw row, so that a caller can see
    // whether it was sealed.
    std::string protectedSetting(const std::string& key, const std::string& value) {
        setSetting(db, key, value);
        return storedRow(key).value_or("(no row)");
    }

    std::optional<std::string> storedRow(const std::string& key) {
        auto rows = db.select("SELECT value FROM settings WHERE key = ?", {key});
        return rows.empty() ? std::nullopt : textOf(rows.at(0).at(0));
    }

    // As a version that kept no record of where the key lives left the database.
    void forgetWhereTheKeyLives() { db.execute("DELETE FROM settings WHERE key = 'secrets.key_record'"); }

    // Declared before the database, which is opened without a path and must find this folder in
    // place; key files are looked for in it as well.
    TempConfigDir config;
    Database db = [] {
        auto opened = openDatabase();
        runMigrations(opened);
        return opened;
    }();
    std::string entry_;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so in a helper it
// would leave only the helper. When the test goes on, useKeyring has already selected the keyring.
#define SKIP_WITHOUT_SESSION_BUS()                                                                      \
    if (!useKeyring()) {                                                                                \
        GTEST_SKIP()                                                                                    \
            << "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus): scripts/test " \
               "runs the tests inside dbus-run-session with an unlocked gnome-keyring";                 \
    }

}  // namespace

// Uses the sealing functions alone, without a database or a key store. Whatever cannot be opened
// must give std::nullopt, which keeps it distinct from a sealed empty string.
TEST(SealedSecret, OpensOnlyWithItsKeyAndUntouched) {
    // The explicit length of 14 carries the text past its NUL byte, which stands at offset 10 in
    // UTF-8; built from the bare literal, the string would end there and the case would test
    // nothing new.
    auto key = randomSecretKey();
    for (std::string plain : {std::string("ghp_token"), std::string(), std::string("été ✓ \0 nul", 14),
                              std::string(10000, 'x')}) {
        SCOPED_TRACE(plain.substr(0, 20));
        auto sealed = sealSecret(plain, key);
        EXPECT_TRUE(sealed.starts_with("mirelda-sealed:v1:"));
        EXPECT_EQ(openSealedSecret(sealed, key), plain);
        EXPECT_NE(sealSecret(plain, key), sealed) << "a fresh nonce each time";
        EXPECT_EQ(openSealedSecret(sealed, randomSecretKey()), std::nullopt);
    }

    auto sealed = sealSecret("ghp_token", key);
    struct Case {
        std::string name;
        std::string text;
    };
    auto flipped = sealed;
    // The prefix is 18 characters long, so index 30 lies within the encoded part. Swapping A and B
    // keeps the text valid base64, so the refusal has to come from the check of the content and
    // not from the decoding.
    flipped[30] = flipped[30] == 'A' ? 'B' : 'A';
    // Cutting 4 characters removes one whole base64 group, so what is left still decodes. AAAA
    // decodes to just 3 bytes. substr(18) drops the old prefix, so the version is the only
    // difference in that case.
    const Case cases[] = {
        {"one character altered", flipped},
        {"cut short", sealed.substr(0, sealed.size() - 4)},
        {"shorter than a nonce", "mirelda-sealed:v1:AAAA"},
        {"not base64", "mirelda-sealed:v1:*not*base64*"},
        {"an unknown version", "mirelda-sealed:v9:" + sealed.substr(18)},
        {"a plain value", "ghp_token"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openSealedSecret(c.text, key), std::nullopt);
    }
}

TEST_F(SecretProtectionTest, KeyFileIsMadeForTheOwnerOnlyAndKeepsValuesReadable) {
    // Limiting the lookup to the key file keeps the test independent of whether the machine has a
    // keyring.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    auto sealed = protectedSetting("github.token", "ghp_file");
    EXPECT_TRUE(sealed.starts_with("mirelda-sealed:v1:"));

    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyFile);
    auto path = keyFileIn(config.path());
    EXPECT_NE(secretStorageDescription().find(path.string()), std::string::npos)
        << secretStorageDescription();
    // The mask leaves the permission bits, which must be read and write for the owner alone. The
    // size shows that the file holds the 32 bytes of the key and nothing else.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    // The trailing dot in the prefix lets secret.key itself pass and catches just names that
    // continue after it.
    for (const auto& entry : std::filesystem::directory_iterator(config.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("secret.key.")) << "temporary file left";
    }

    resetSecretKeys({.only = SecretKeyStore::keyFile});
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_file") << "a later start reads the same key";
}

TEST_F(SecretProtectionTest, WithoutSessionBusTheKeyringIsNotAskedAndTheFallbackIsSaid) {
    struct SavedEnv {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<SavedEnv> saved;
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        // The value is copied into a string before the variable is unset, as the pointer from
        // getenv need not stay valid after that.
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        ::unsetenv(name);
    }
    // No store is forced here, so the lookup itself must notice that there is no bus and turn to
    // the key file.
    resetSecretKeys();
    auto store = secretKeyStoreInUse();
    auto description = secretStorageDescription();
    auto sealed = protectedSetting("gitlab.token", "glpat-nobus");
    // The environment belongs to the whole process, so it is restored before the checks. A
    // variable that was not set before stays unset.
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
    // The stream is a temporary, closed at the end of the statement, so the 5 bytes are on disk
    // before the lookup reads them. A key takes 32.
    std::ofstream(keyFileIn(config.path())) << "short";
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::unavailable);
    EXPECT_NE(secretStorageDescription().find("does not hold a key"), std::string::npos)
        << secretStorageDescription();
    // A secret that cannot be sealed is refused with an exception, and no row is left behind,
    // neither plain nor empty.
    EXPECT_THROW(setSetting(db, "jira.token", "jt"), std::runtime_error);
    EXPECT_EQ(db.select("SELECT value FROM settings WHERE key = 'jira.token'").size(), 0u);
    // The size is still 5, so the file was not overwritten with a new key, which would have
    // destroyed whatever could be recovered from it.
    EXPECT_EQ(std::filesystem::file_size(keyFileIn(config.path())), 5u);
}

TEST_F(SecretProtectionTest, SecretServiceKeepsTheKeyAndValuesRoundTrip) {
    SKIP_WITHOUT_SESSION_BUS();
    ASSERT_EQ(secretKeyStoreInUse(), SecretKeyStore::secretService) << secretStorageDescription();
    EXPECT_NE(secretStorageDescription().find("keyring"), std::string::npos);

    // Starts from the defaults so that the whole set of settings is saved in one call, two secrets
    // among them; the OAuth token below goes through setSetting instead.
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
    // A value that cannot be opened is read as an empty string and not as an error, so
    // unreadableSecretKeys is what tells it from a setting that was never filled in.
    EXPECT_EQ(loadSettings(db)["github.token"], "");
    EXPECT_EQ(unreadableSecretKeys(db), (std::vector<std::string>{"github.token", "teams.ics_url"}));
}

TEST_F(SecretProtectionTest, KeyFileKeyMovesIntoAnEmptyKeyring) {
    SKIP_WITHOUT_SESSION_BUS();
    // Overrides the keyring selected by the macro, so the first key is made in the file while the
    // keyring entry is still empty.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    protectedSetting("jira.token", "jt_before_keyring");
    ASSERT_TRUE(std::filesystem::exists(keyFileIn(config.path())));

    // With both stores allowed, the lookup finds a key in the file and none in the keyring, and
    // moves it across. The old value must still open, which it could not under a newly made key.
    useKeyring(std::nullopt);
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_before_keyring");
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::secretService) << secretStorageDescription();
    EXPECT_FALSE(std::filesystem::exists(keyFileIn(config.path()))) << "the key left the disk";

    // A start limited to the keyring proves that the key really arrived there and was not just
    // remembered from the file.
    useKeyring(SecretKeyStore::secretService);
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_before_keyring");
}

TEST_F(SecretProtectionTest, KeyFileLeftFromAnOutageStillOpensWhatItSealed) {
    SKIP_WITHOUT_SESSION_BUS();
    protectedSetting("github.token", "ghp_sealed_by_keyring");
    // The keyring could not be used for a while, by a version that did not record the key's place: a
    // key file was made and a value sealed with it.
    forgetWhereTheKeyLives();
    // With its record gone, this start knows of no key in the keyring and makes one in the file.
    // Had the record stayed, the lookup would report the keyring as unreachable and refuse to
    // seal.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // The file's key is a different one, so the value sealed under the keyring's key reads as
    // empty.
    EXPECT_EQ(getSetting(db, "github.token"), "");
    protectedSetting("gitlab.token", "glpat_sealed_by_file");

    useKeyring(std::nullopt);
    // Both keys exist now: the keyring's is the one in use, and the file's serves only to open
    // what it sealed.
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::secretService);
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_sealed_by_keyring");
    EXPECT_EQ(getSetting(db, "gitlab.token"), "glpat_sealed_by_file");
    EXPECT_TRUE(std::filesystem::exists(keyFileIn(config.path()))) << "still needed for the values it sealed";
    EXPECT_TRUE(unreadableSecretKeys(db).empty());

    // Reading the settings seals the file's values again under the keyring's key, then the file goes.
    auto settings = loadSettings(db);
    EXPECT_EQ(settings["gitlab.token"], "glpat_sealed_by_file");
    EXPECT_FALSE(std::filesystem::exists(keyFileIn(config.path())));
    // Limited to the keyring and with the file gone, both values open, so the second one was
    // sealed again under the keyring's key.
    useKeyring(SecretKeyStore::secretService);
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_sealed_by_keyring");
    EXPECT_EQ(getSetting(db, "gitlab.token"), "glpat_sealed_by_file");
}

TEST_F(SecretProtectionTest, KeyFileMadeWhileTheKeyringWasAwayIsRetiredWhenItSealedNothing) {
    SKIP_WITHOUT_SESSION_BUS();
    protectedSetting("github.token", "ghp_sealed_by_keyring");
    forgetWhereTheKeyLives();
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // Asking for the store is enough to make the key file, even though no value has been sealed
    // with it.
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyFile);
    ASSERT_TRUE(std::filesystem::exists(keyFileIn(config.path())));

    useKeyring(std::nullopt);
    // No value needs the file's key, so the load has nothing to seal again and can remove the file
    // at once.
    EXPECT_EQ(loadSettings(db)["github.token"], "ghp_sealed_by_keyring");
    EXPECT_FALSE(std::filesystem::exists(keyFileIn(config.path())));
}

// A bus that accepts the connection and then never says a word: the lookup must give up on its own.
// Run in a fresh process (death-test style "threadsafe"), as GLib keeps the first session bus it
// connected to for the life of the process.
TEST(SecretKeyLookup, SilentBusCostsAtMostTheTimeBoxAndFallsBackToTheKeyFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process must exit with 0 and its error output must contain the given text, which
    // comes from the storage description printed there. The socket listens but nothing accepts or
    // answers, so a client can connect and then waits. The child exits with 0 only if the key file
    // was chosen in less than 1,500 ms.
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
                std::fprintf(stderr, "cannot listen\n");
                // Any code but 0 fails the test, so a socket that could not be set up is not
                // mistaken for a lookup that gave up in time.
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
    // The write follows at once, so it must work whether the background lookup has finished or is
    // still running, and the value must be readable with the same key afterwards.
    findSecretKeyInBackground();
    setSetting(db, "jira.token", "jt_ahead");
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_ahead");
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyFile);
}

TEST_F(SecretProtectionTest,
       KeyInTheKeyringIsRecordedWithItsFingerprintAndASessionWithoutItMakesNoSecondKey) {
    SKIP_WITHOUT_SESSION_BUS();
    // The sealed text is kept for the end of the test: sealing uses a fresh nonce, so an unchanged
    // row proves that the value was not sealed again.
    const auto sealedByKeyring = protectedSetting("github.token", "ghp_keyring");
    auto record = storedRow("secrets.key_record");
    // The record names the keyring as the key's place, and later starts go by it when the keyring
    // cannot be reached.
    ASSERT_TRUE(record && record->starts_with("keyring:")) << record.value_or("(no row)");

    // A key file of another key, left from before the record (a value sealed with it still opens).
    const auto leftover = randomSecretKey();
    createKeyFile(keyFileIn(config.path()), leftover);
    // The row is inserted directly, as setSetting would seal the value with the keyring's key and
    // not with the leftover one.
    db.execute("INSERT INTO settings (key, value) VALUES ('jira.token', ?)",
               {sealSecret("jt_leftover", leftover)});

    // As from cron: no keyring to reach, the record says where the key is.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // The file does hold a key, but the record points to the keyring, so the file's key is not
    // taken for new values. It still opens what it once sealed, as the jira.token check below
    // shows.
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyringUnreachable);
    auto why = unavailableSecretKeyMessage();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("the key is in your desktop keyring, which this session cannot reach"),
              std::string::npos)
        << *why;
    EXPECT_NE(why->find("secrets.key_file_copy"), std::string::npos) << *why;
    EXPECT_NE(secretStorageDescription().find(*why), std::string::npos) << secretStorageDescription();
    EXPECT_EQ(getSetting(db, "github.token"), "");
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_leftover");
    try {
        setSetting(db, "gitlab.token", "glpat_cron");
        // FAIL records the failure and returns; it does not throw, so the handler below cannot
        // swallow it.
        FAIL() << "sealed with a second key";
    } catch (const std::runtime_error& refusal) {
        // The refusal carries the same words as the status message, so the user reads one
        // explanation wherever the problem appears.
        EXPECT_EQ(refusal.what(), *why);
    }
    // The refused write must leave everything as it was: no new row, the same sealed value, the
    // same key file and the same record.
    EXPECT_EQ(storedRow("gitlab.token"), std::nullopt);
    EXPECT_EQ(storedRow("github.token"), sealedByKeyring);
    EXPECT_EQ(readKeyFile(keyFileIn(config.path())), leftover) << "the leftover is never replaced";
    EXPECT_EQ(storedRow("secrets.key_record"), record);
}

TEST_F(SecretProtectionTest, CopyOfTheKeyringsKeyInTheKeyFileFollowsTheSetting) {
    SKIP_WITHOUT_SESSION_BUS();
    const auto keyFile = keyFileIn(config.path());
    // Turned on before there is any key: the first key made gets its copy.
    setSetting(db, "secrets.key_file_copy", "yes");
    // The setting alone makes no key; the first secret saved below makes the key and its copy
    // together.
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    protectedSetting("github.token", "ghp_desk");
    ASSERT_EQ(secretKeyStoreInUse(), SecretKeyStore::secretService);
    auto copy = readKeyFile(keyFile);
    ASSERT_TRUE(copy.has_value()) << "the copy is written with the key";
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The record holds a fingerprint, by which a key can be recognised, and the next check makes
    // sure that the key itself is not written there in base64.
    EXPECT_EQ(storedRow("secrets.key_record"), "keyring:" + secretKeyFingerprint(*copy));
    EXPECT_EQ(storedRow("secrets.key_record")->find(mirelda::base::toBase64(*copy)), std::string::npos);
    EXPECT_NE(secretStorageDescription().find("A copy of the key is kept in the file " + keyFile.string()),
              std::string::npos)
        << secretStorageDescription();

    // Without the keyring the copy seals and opens, under the same key.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    // The file's key matches the recorded fingerprint, so it counts as a copy of the keyring's key
    // and may seal new values, unlike the leftover key in the test before.
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::keyFileCopy);
    EXPECT_EQ(unavailableSecretKeyMessage(), std::nullopt);
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_desk");
    // Sealed with the copy while the keyring is out of reach; that it opens from the keyring later
    // shows that both hold the same key.
    protectedSetting("jira.token", "jt_cron");
    // Turning it off where the keyring cannot be reached keeps the copy: it is this session's only key.
    setSetting(db, "secrets.key_file_copy", "no");
    EXPECT_TRUE(std::filesystem::exists(keyFile));

    // A later desktop start reads both, and removes the copy, the setting being off.
    useKeyring();
    // This read triggers the key lookup of the new start, and with it the removal of the copy, so
    // it has to come before the check that the file is gone.
    EXPECT_EQ(getSetting(db, "jira.token"), "jt_cron");
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    // On again: written at once; off again: removed at once.
    setSetting(db, "secrets.key_file_copy", "yes");
    // The file must hold the same key as the first copy; a new key there could not open the values
    // already stored.
    EXPECT_EQ(readKeyFile(keyFile), copy);
    setSetting(db, "secrets.key_file_copy", "no");
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    // Removing the copy leaves the key in the keyring untouched, so the first value still opens.
    EXPECT_EQ(getSetting(db, "github.token"), "ghp_desk");
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "store/database.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;

namespace {

// Each daemon is started with this password, so a replacing one can open the login keyring that
// the first one made. It goes unquoted into a shell command and must stay free of spaces and shell
// characters.
constexpr const char* keyringPassword = "mirelda-test";

// A session bus and a gnome-keyring of this test alone, for the programs it starts: locking the
// keyring shared by the other tests would make them fail beside this one.
class PrivateKeyring {
  public:
    // The bus comes first because the keyring daemon and the programs find each other through its
    // address. The environment has to be complete before startDaemon, since the daemon inherits
    // it.
    PrivateKeyring() {
        bus_ = std::make_unique<support::RunningProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
        // Waits for the address that --print-address=1 writes to standard output. The bus chooses
        // it, so it cannot be known beforehand.
        auto address = bus_->readLine();
        if (!address || address->empty()) {
            throw std::runtime_error("dbus-daemon gave no address");
        }
        // The XDG rules want the runtime folder to be open to its owner alone, hence mode 0700.
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        setEnv("DBUS_SESSION_BUS_ADDRESS", *address);
        setEnv("XDG_RUNTIME_DIR", runtime_.path().string());
        // The daemon keeps its keyring files under the data folder, so this and HOME keep the test
        // away from the keyrings of the person running it.
        setEnv("XDG_DATA_HOME", (home_ / "data").string());
        setEnv("HOME", home_.path().string());
        // With a display, a store into a locked keyring would wait for a prompt nobody answers.
        setEnv("DISPLAY", std::nullopt);
        startDaemon({});
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // The daemons end before the bus they are connected to. The environment is restored last, so
    // that later tests in this process find what was there before.
    ~PrivateKeyring() {
        daemons_.clear();
        bus_.reset();
        for (const auto& [name, value] : savedEnv_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // With --print-reply, dbus-send waits for the answer, so the lock request has been handled
    // when this returns, and a refused call shows as a non-zero exit code.
    void lock() {
        auto result = support::runProcess("/usr/bin/dbus-send",
                                          {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                           "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                           "array:objpath:/org/freedesktop/secrets/collection/login"});
        if (result.exitCode != 0) {
            throw std::runtime_error("cannot lock the keyring: " + result.err);
        }
    }

    // As logging in would: a new daemon takes over and opens the login keyring with the password.
    void unlock() { startDaemon({"--replace"}); }

  private:
    // Starts a daemon that reads the password from standard input, then returns once the login
    // keyring is open. It serves both the first start and, with --replace, the unlocking. printf
    // %s adds no newline, which would count as part of the password. --foreground keeps the daemon
    // a child that can be ended with the test.
    void startDaemon(const std::vector<std::string>& extra) {
        std::string command =
            std::string("printf %s ") + keyringPassword +
            " | exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets";
        for (const auto& option : extra) {
            command += " " + option;
        }
        // A replaced daemon stays in the list and is cleaned up with the others on destruction.
        daemons_.push_back(
            std::make_unique<support::RunningProcess>("/bin/sh", std::vector<std::string>{"-c", command}));
        // A replacing daemon takes the bus name over some time after it starts: wait for what the
        // programs need, an open login keyring.
        for (int attempt = 0; attempt < 200; ++attempt) {
            // A failed call only means that no daemon answers yet. After lock() the old daemon
            // still reports true, so the false awaited here comes from the one that replaced it.
            auto answer = support::runProcess(
                "/usr/bin/dbus-send",
                {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                 "/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                 "string:org.freedesktop.Secret.Collection", "string:Locked"});
            if (answer.exitCode == 0 && answer.out.find("boolean false") != std::string::npos) {
                return;
            }
            // The daemon runs on the real clock: wait for it on that clock.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the login keyring did not open");
    }

    void setEnv(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a variable saves its value; a second one would otherwise record
        // the test's own value as the original.
        if (!savedEnv_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            // nullopt stands for a variable that was not set, which the destructor unsets again
            // instead of leaving it empty.
            savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    support::TempDir runtime_;
    support::TempDir home_;
    std::map<std::string, std::optional<std::string>> savedEnv_;
    std::unique_ptr<support::RunningProcess> bus_;
    std::vector<std::unique_ptr<support::RunningProcess>> daemons_;
};

// Inherits the bus address that PrivateKeyring set, so it reaches the test's keyring, locked or
// not.
support::ProcessResult runMirelda(const support::TempDir& config, std::vector<std::string> args) {
    std::vector<std::string> all{"--config-dir", config.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    return support::runProcess(MIRELDA_BINARY, all);
}

// The same, as on a machine without a session bus.
support::ProcessResult mireldaWithoutBus(const support::TempDir& config, std::vector<std::string> args) {
    // Removing the address is not enough: D-Bus clients also look for a socket named bus in
    // XDG_RUNTIME_DIR. Pointing that at the configuration folder, which has none, closes this way
    // too. env replaces itself with the program, so the exit code is the program's own.
    std::vector<std::string> all{"-u",
                                 "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_RUNTIME_DIR=" + config.path().string(),
                                 MIRELDA_BINARY,
                                 "--config-dir",
                                 config.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    return support::runProcess("/usr/bin/env", all);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

constexpr const char* outOfReach = "the key is in your desktop keyring, which this session cannot reach";

// A collection of one GitHub day against a stand-in, with the settings it needs saved first.
class GithubDay {
  public:
    // Both routes answer with nothing found, so a collection that gets as far as GitHub succeeds
    // with 0 events. The settings are not saved here: each test does that itself, with or without
    // the bus.
    GithubDay() {
        github_.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
        github_.on("GET", "/users/ada/events", Reply::json(json::array()));
    }
    std::vector<std::string> collect() const {
        return {"--endpoint", "github-api=" + github_.url(), "collect", "--date", "2025-03-04"};
    }
    const support::StandInServer& github() const { return github_; }

  private:
    support::StandInServer github_;
};

// Reads the value as it lies in the database, still sealed for a token. "(no row)" and "(null)"
// keep a setting that was never saved apart from one saved without a value.
std::string storedValue(const support::TempDir& config, const std::string& key) {
    auto db = store::openDatabase((config.path() / "mirelda.db").string());
    auto rows = db.select("SELECT value FROM settings WHERE key = ?", {key});
    db.close();
    return rows.empty() ? "(no row)" : store::textOf(rows.front().at(0)).value_or("(null)");
}

}  // namespace

TEST(Keyring, LockedKeyringFailsTheSourceInsteadOfSkippingItAndMakesNoKeyFile) {
    PrivateKeyring keyring;
    support::TempDir config;
    support::StandInServer github;
    github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
    github.on("GET", "/users/ada/events", Reply::json(json::array()));
    const std::vector<std::string> collect{"--endpoint", "github-api=" + github.url(), "collect", "--date",
                                           "2025-03-04"};
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"timezone", "Europe/Paris"}, {"github.username", "ada"}, {"github.token", "ghp_sealed"}}) {
        auto set = runMirelda(config, {"config", "set", key, value});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    const auto keyFile = config.path() / "secret.key";
    // An assertion, because the later checks for a key file prove something only if saving through
    // the open keyring made none.
    ASSERT_FALSE(std::filesystem::exists(keyFile));

    keyring.lock();
    auto locked = runMirelda(config, collect);
    EXPECT_EQ(locked.exitCode, 1) << locked.out << locked.err;
    EXPECT_TRUE(contains(locked.out,
                         "[github] the saved github.token cannot be unsealed. The keyring is locked: "
                         "unlock it and try again.\n"))
        << locked.out;
    EXPECT_FALSE(contains(locked.out, "[github] not configured")) << locked.out;
    // The source fails before anything is sent, so no request goes out without its token.
    EXPECT_EQ(github.requestCount(), 0u);

    // Saving gives two messages: the warning about a secret on the command line, then the refusal.
    // Reading gives the refusal alone.
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {"saving a secret",
         {"config", "set", "gitlab.token", "glpat_new"},
         "Warning: gitlab.token was given on the command line, which keeps it in the shell's history and "
         "shows it to other users while the command runs. Give - instead to type it or pipe it on standard "
         "input.\nThe keyring is locked: unlock it and try again.\n"},
        {"reading a secret",
         {"config", "get", "github.token"},
         "The stored GitHub token cannot be unsealed now. The keyring is locked: unlock it and try again.\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto result = runMirelda(config, c.args);
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_EQ(result.err, c.err);
    }
    // The listing still prints the setting and gives the reason in place of its value.
    auto listed = runMirelda(config, {"config"});
    EXPECT_TRUE(contains(listed.out, "github.token = (sealed: the keyring is locked)\n")) << listed.out;
    EXPECT_FALSE(std::filesystem::exists(keyFile)) << "a key file would outlive the lock";

    keyring.unlock();
    auto unlocked = runMirelda(config, collect);
    EXPECT_EQ(unlocked.exitCode, 0) << unlocked.out << unlocked.err;
    EXPECT_TRUE(contains(unlocked.out, "[github] 0 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"))
        << unlocked.out;
    // The header carries the token saved before the lock, so locking and unlocking left the sealed
    // value readable.
    EXPECT_EQ(github.lastRequest().header("Authorization"), "Bearer ghp_sealed");
    EXPECT_FALSE(std::filesystem::exists(keyFile));
}

TEST(Keyring, KeyFileLeftFromATimeWithoutKeyringIsRetiredOnceItsValuesAreSealedAgain) {
    PrivateKeyring keyring;
    support::TempDir config;
    ASSERT_EQ(runMirelda(config, {"config", "set", "github.token", "ghp_keyring"}).exitCode, 0);
    // As a version that kept no record of the key's place left the database.
    {
        auto db = store::openDatabase((config.path() / "mirelda.db").string());
        // Exactly one row must go. With the record still there, the save without a bus below would
        // be refused, as the next test shows, and no key file would appear.
        ASSERT_EQ(db.execute("DELETE FROM settings WHERE key = 'secrets.key_record'").rowsAffected, 1);
        db.close();
    }

    // Without a session bus the key file is the fallback, and seals what is saved then.
    auto offline = mireldaWithoutBus(config, {"config", "set", "gitlab.token", "glpat_file"});
    // The database now holds two tokens under two keys: github.token under the keyring's and
    // gitlab.token under the file's.
    ASSERT_EQ(offline.exitCode, 0) << offline.err;
    const auto keyFile = config.path() / "secret.key";
    ASSERT_TRUE(std::filesystem::exists(keyFile));

    // Back with the keyring: reading the settings seals the file's values under the keyring's key.
    auto gitlab = runMirelda(config, {"config", "get", "gitlab.token"});
    EXPECT_EQ(gitlab.out, "glpat_file\n") << gitlab.err;
    EXPECT_FALSE(std::filesystem::exists(keyFile)) << "the file's values are sealed under the keyring's key";

    // The key file is gone by now, so both values can only be opened with the key in the keyring.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"gitlab.token", "glpat_file"}, {"github.token", "ghp_keyring"}}) {
        SCOPED_TRACE(key);
        auto read = runMirelda(config, {"config", "get", key});
        EXPECT_EQ(read.out, value + "\n") << read.err;
    }
    // Without the keyring the values stay sealed: nothing fell back to the clear, and the key's place
    // is recorded again.
    auto withoutKeyring = mireldaWithoutBus(config, {"config", "get", "gitlab.token"});
    // Failing here, rather than making a new key file as the first save without a bus did, shows
    // that the program again knows where its key is.
    EXPECT_EQ(withoutKeyring.exitCode, 1);
    EXPECT_TRUE(contains(withoutKeyring.err, outOfReach)) << withoutKeyring.err;
}

TEST(Keyring, WithoutABusTheKeyInTheKeyringIsSaidToBeOutOfReachAndNoSecondKeyIsMade) {
    const struct Case {
        const char* name;
        // Saves the tokens and leaves their key in the keyring.
        std::function<void(const support::TempDir&)> save;
    } cases[] = {
        {"saved in a desktop session",
         [](const support::TempDir& config) {
             // The token is saved with the keyring in reach from the start, so no key file is ever
             // made.
             for (const auto& [key, value] :
                  std::vector<std::pair<std::string, std::string>>{{"timezone", "Europe/Paris"},
                                                                   {"github.username", "ada"},
                                                                   {"github.token", "ghp_desk"}}) {
                 ASSERT_EQ(runMirelda(config, {"config", "set", key, value}).exitCode, 0);
             }
         }},
        {"saved without a bus, then moved into the keyring by a desktop session",
         [](const support::TempDir& config) {
             for (const auto& [key, value] :
                  std::vector<std::pair<std::string, std::string>>{{"timezone", "Europe/Paris"},
                                                                   {"github.username", "ada"},
                                                                   {"github.token", "ghp_desk"}}) {
                 // Without a bus and without a recorded key, the first token saved creates
                 // secret.key.
                 ASSERT_EQ(mireldaWithoutBus(config, {"config", "set", key, value}).exitCode, 0);
             }
             ASSERT_TRUE(std::filesystem::exists(config.path() / "secret.key"));
             // One read in the desktop session is enough to move the key: the check after save()
             // finds the file gone.
             ASSERT_EQ(runMirelda(config, {"config", "get", "github.token"}).out, "ghp_desk\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new keyring for each case, so that the second cannot use a key left by the first.
        PrivateKeyring keyring;
        support::TempDir config;
        GithubDay day;
        c.save(config);
        const auto keyFile = config.path() / "secret.key";
        ASSERT_FALSE(std::filesystem::exists(keyFile)) << "the key lives in the keyring alone";

        auto collected = mireldaWithoutBus(config, day.collect());
        EXPECT_EQ(collected.exitCode, 1) << collected.out << collected.err;
        EXPECT_TRUE(contains(collected.out, "[github] the saved github.token cannot be unsealed. "))
            << collected.out;
        EXPECT_TRUE(contains(collected.out, outOfReach)) << collected.out;
        // The message names the setting that allows a key file copy, which is the way out for a
        // session like this one.
        EXPECT_TRUE(contains(collected.out, "secrets.key_file_copy")) << collected.out;
        // Advice to save the token again would mislead, since saving from here is refused as well.
        EXPECT_FALSE(contains(collected.out, "save it again")) << collected.out;
        EXPECT_EQ(day.github().requestCount(), 0u);

        auto read = mireldaWithoutBus(config, {"config", "get", "github.token"});
        EXPECT_EQ(read.exitCode, 1);
        EXPECT_TRUE(contains(read.err, outOfReach)) << read.err;
        auto listed = mireldaWithoutBus(config, {"config"});
        EXPECT_TRUE(contains(listed.out, "github.token = (sealed: the keyring cannot be reached)\n"))
            << listed.out;

        // Saving from here would seal with a second key, which the keyring's key could not open.
        const auto sealedBefore = storedValue(config, "github.token");
        // One token that is new and one that exists, so that neither an insert nor an overwrite
        // slips through.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"config", "set", "gitlab.token", "glpat_x"}, {"config", "set", "github.token", "ghp_x"}}) {
            SCOPED_TRACE(args[2]);
            auto saved = mireldaWithoutBus(config, args);
            EXPECT_EQ(saved.exitCode, 1) << saved.out;
            EXPECT_TRUE(contains(saved.err, outOfReach)) << saved.err;
        }
        EXPECT_FALSE(std::filesystem::exists(keyFile)) << "a second key";
        EXPECT_EQ(storedValue(config, "github.token"), sealedBefore);
        EXPECT_EQ(storedValue(config, "gitlab.token"), "(no row)");

        // The key in the keyring still opens the token after all the refused commands.
        auto desktop = runMirelda(config, {"config", "get", "github.token"});
        EXPECT_EQ(desktop.out, "ghp_desk\n") << desktop.err;
    }
}

TEST(Keyring, AKeyFileCopyLetsCommandsWithoutABusReadAndSaveTheTokensUnderTheSameKey) {
    PrivateKeyring keyring;
    support::TempDir config;
    GithubDay day;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"timezone", "Europe/Paris"}, {"github.username", "ada"}, {"github.token", "ghp_desk"}}) {
        ASSERT_EQ(runMirelda(config, {"config", "set", key, value}).exitCode, 0);
    }
    const auto keyFile = config.path() / "secret.key";

    // Allowed from cron itself: the copy comes with the next run in the desktop session.
    auto allowed = mireldaWithoutBus(config, {"config", "set", "secrets.key_file_copy", "yes"});
    // This setting is saved although the keyring is out of reach, unlike the tokens, which are
    // refused in that state.
    ASSERT_EQ(allowed.exitCode, 0) << allowed.err;
    // There is nothing to copy yet, because the key itself cannot be read from here.
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    auto beforeCopy = mireldaWithoutBus(config, {"config", "get", "github.token"});
    EXPECT_EQ(beforeCopy.exitCode, 1);
    EXPECT_TRUE(contains(beforeCopy.err, outOfReach)) << beforeCopy.err;
    EXPECT_TRUE(contains(beforeCopy.err, "once in your desktop session")) << beforeCopy.err;

    // A plain read in the desktop session is what writes the copy; no command of its own is
    // needed.
    ASSERT_EQ(runMirelda(config, {"config", "get", "github.token"}).out, "ghp_desk\n");
    ASSERT_TRUE(std::filesystem::exists(keyFile)) << "the desktop session writes the copy";
    EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);

    // The command that failed without a copy in the previous test now gets through, with the token
    // sealed in the desktop session.
    auto collected = mireldaWithoutBus(config, day.collect());
    EXPECT_EQ(collected.exitCode, 0) << collected.out << collected.err;
    EXPECT_EQ(day.github().lastRequest().header("Authorization"), "Bearer ghp_desk");
    // Sealed with the key from the copy. The last line of this test shows that the keyring's key
    // opens it.
    auto saved = mireldaWithoutBus(config, {"config", "set", "gitlab.token", "glpat_cron"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    // The copy serves a session whose keyring is locked too, as one opened over SSH.
    keyring.lock();
    auto locked = runMirelda(config, {"config", "get", "gitlab.token"});
    EXPECT_EQ(locked.out, "glpat_cron\n") << locked.err;
    // Opened again so that the reads below run in an ordinary desktop session.
    keyring.unlock();

    // One key: the desktop session opens what cron sealed, and keeps the copy.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"gitlab.token", "glpat_cron"}, {"github.token", "ghp_desk"}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(runMirelda(config, {"config", "get", key}).out, value + "\n");
    }
    EXPECT_TRUE(std::filesystem::exists(keyFile));

    // Turned off in the desktop session, the copy goes and the keyring alone holds the key again.
    ASSERT_EQ(runMirelda(config, {"config", "set", "secrets.key_file_copy", "no"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    // With the copy gone, a session without a bus is back where it started: the key is out of
    // reach.
    auto withoutCopy = mireldaWithoutBus(config, {"config", "get", "gitlab.token"});
    EXPECT_EQ(withoutCopy.exitCode, 1);
    EXPECT_TRUE(contains(withoutCopy.err, outOfReach)) << withoutCopy.err;
    // Now only the keyring holds the key, so reading this token proves that what cron sealed
    // through the copy used the same key.
    EXPECT_EQ(runMirelda(config, {"config", "get", "gitlab.token"}).out, "glpat_cron\n");
}

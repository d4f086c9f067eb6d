/*
 * Runs the real program against a gnome-keyring on a private session bus, and checks what becomes
 * of saved tokens while the keyring is locked, opened again or out of reach. PrivateKeyring puts
 * its bus address and folders in the environment of this process, and the programs started
 * afterwards inherit them, so it has to exist before the first run and outlive the last. State
 * passes from one run to the next through the keyring and the config folder. The tests judge each
 * step by exit code, printed text and whether secret.key exists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;

namespace {

constexpr const char* keyringPassword = "mirelda-test";

// A session bus and a gnome-keyring of this test alone, for the programs it starts: locking the
// keyring shared by the other tests would make them fail beside this one.
class PrivateKeyring {
  public:
    // The order of these steps matters. The bus has to give its address before anything can
    // connect to it, and the environment has to be complete before startDaemon, because the daemon
    // and the dbus-send probes both read it.
    PrivateKeyring() {
        // With --nofork the bus stays the very process started here, and --print-address=1 writes
        // its address on standard output, where readLine picks it up.
        bus_ = std::make_unique<support::RunningProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
        auto address = bus_->readLine();
        if (!address || address->empty()) {
            throw std::runtime_error("dbus-daemon gave no address");
        }
        // A runtime folder is meant to be open to its owner alone. Replacing the permissions,
        // rather than adding to them, also drops group and other bits.
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        setEnv("DBUS_SESSION_BUS_ADDRESS", *address);
        setEnv("XDG_RUNTIME_DIR", runtime_.path().string());
        // gnome-keyring keeps its keyring files under the data folder, so the login keyring is
        // made afresh in the temporary home and the user's own is left alone.
        setEnv("XDG_DATA_HOME", (home_ / "data").string());
        setEnv("HOME", home_.path().string());
        // With a display, a store into a locked keyring would wait for a prompt nobody answers.
        setEnv("DISPLAY", std::nullopt);
        startDaemon({});
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    ~PrivateKeyring() {
        // The daemons are clients of the bus, so they go first. The environment comes back last,
        // when nothing started here depends on it.
        daemons_.clear();
        bus_.reset();
        // An empty optional means the variable did not exist before, which differs from existing
        // with an empty value, so it is removed instead of set to "".
        for (const auto& [name, value] : savedEnv_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // With --print-reply, dbus-send waits for the answer and exits with an error when the call
    // fails, so a return from here means that the service has handled the request.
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
    // The password goes in through standard input, where --unlock reads it, and printf %s adds no
    // newline that would become part of it. The first daemon creates the login keyring with this
    // password; a later one opens the same files, as the data folder has not changed. Extra
    // options land at the end of the command and so reach the daemon, not printf.
    void startDaemon(const std::vector<std::string>& extra) {
        std::string command =
            std::string("printf %s ") + keyringPassword +
            " | exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets";
        for (const auto& option : extra) {
            command += " " + option;
        }
        // The earlier daemon's process stays in the list when another takes over, so after one
        // unlock there are two to end in the destructor.
        daemons_.push_back(
            std::make_unique<support::RunningProcess>("/bin/sh", std::vector<std::string>{"-c", command}));
        // A replacing daemon takes the bus name over some time after it starts: wait for what the
        // programs need, an open login keyring.
        for (int attempt = 0; attempt < 200; ++attempt) {
            // A call that fails, because the service or the collection is not there yet, counts as
            // not ready, just like the answer "boolean true". 200 tries with 50 ms between them
            // allow at least 10 seconds.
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

    // Only the first change of a name records the old value. Setting it twice therefore still
    // restores what was there before this object, not the value in between.
    void setEnv(const std::string& name, const std::optional<std::string>& value) {
        if (!savedEnv_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    // Members are destroyed in reverse order, so the processes below go before the folders they
    // use, even when the constructor throws and the destructor body does not run.
    support::TempDir runtime_;
    support::TempDir home_;
    // The value each changed variable had at first, or nothing if it was not set.
    std::map<std::string, std::optional<std::string>> savedEnv_;
    std::unique_ptr<support::RunningProcess> bus_;
    std::vector<std::unique_ptr<support::RunningProcess>> daemons_;
};

support::ProcessResult runMirelda(const support::TempDir& config, std::vector<std::string> args) {
    std::vector<std::string> all{"--config-dir", config.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    return support::runProcess(MIRELDA_BINARY, all);
}

// The same, as on a machine without a session bus.
support::ProcessResult mireldaWithoutBus(const support::TempDir& config, std::vector<std::string> args) {
    // env changes the variables for this one child, so later runMirelda calls still reach the
    // private keyring. XDG_RUNTIME_DIR has to move too: without an address, D-Bus clients may look
    // for a socket named "bus" in that folder, and the config folder has none.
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

}  // namespace

// A locked keyring is a passing state: the token is still saved, so the source must report a
// failure and not look as if it had never been set up. The same collect command runs before and
// after unlocking, with nothing saved again in between.
TEST(Keyring, LockedKeyringFailsTheSourceInsteadOfSkippingItAndMakesNoKeyFile) {
    PrivateKeyring keyring;
    support::TempDir config;
    support::StandInServer github;
    // These answers are ready from the start, so a request count of zero while locked means the
    // program did not ask, not that the server could not reply.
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
    // While the keyring is open, saving a token leaves no key file. Without this check, the later
    // ones could not tell when the file appeared.
    ASSERT_FALSE(std::filesystem::exists(keyFile));

    keyring.lock();
    auto locked = runMirelda(config, collect);
    EXPECT_EQ(locked.exitCode, 1) << locked.out << locked.err;
    EXPECT_TRUE(contains(locked.out,
                         "[github] the saved github.token cannot be unsealed. The keyring is locked: "
                         "unlock it and try again.\n"))
        << locked.out;
    EXPECT_FALSE(contains(locked.out, "[github] not configured")) << locked.out;
    EXPECT_EQ(github.requestCount(), 0u);

    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {"saving a secret",
         {"config", "set", "gitlab.token", "glpat_new"},
         "The keyring is locked: unlock it and try again.\n"},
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
    // Listing the settings still names the sealed one, with the reason in place of its value.
    auto listed = runMirelda(config, {"config"});
    EXPECT_TRUE(contains(listed.out, "github.token = (sealed: the keyring is locked)\n")) << listed.out;
    EXPECT_FALSE(std::filesystem::exists(keyFile)) << "a key file would outlive the lock";

    keyring.unlock();
    auto unlocked = runMirelda(config, collect);
    EXPECT_EQ(unlocked.exitCode, 0) << unlocked.out << unlocked.err;
    EXPECT_TRUE(contains(unlocked.out, "[github] 0 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"))
        << unlocked.out;
    // The header carries the token exactly as it was saved, so the sealed value came through the
    // lock unchanged.
    EXPECT_EQ(github.lastRequest().header("Authorization"), "Bearer ghp_sealed");
    EXPECT_FALSE(std::filesystem::exists(keyFile));
}

// Two tokens end up sealed under two different keys: the GitHub one by the keyring, the GitLab one
// by the key file. A single read with the keyring back has to bring both under the keyring and
// remove the file.
TEST(Keyring, KeyFileLeftFromATimeWithoutKeyringIsRetiredOnceItsValuesAreSealedAgain) {
    PrivateKeyring keyring;
    support::TempDir config;
    ASSERT_EQ(runMirelda(config, {"config", "set", "github.token", "ghp_keyring"}).exitCode, 0);

    // Without a session bus the key file is the fallback, and seals what is saved then.
    auto offline = mireldaWithoutBus(config, {"config", "set", "gitlab.token", "glpat_file"});
    ASSERT_EQ(offline.exitCode, 0) << offline.err;
    const auto keyFile = config.path() / "secret.key";
    // The removal checked further down proves something only if the file was really made here.
    ASSERT_TRUE(std::filesystem::exists(keyFile));

    // Back with the keyring: reading the settings seals the file's values under the keyring's key.
    auto gitlab = runMirelda(config, {"config", "get", "gitlab.token"});
    EXPECT_EQ(gitlab.out, "glpat_file\n") << gitlab.err;
    EXPECT_FALSE(std::filesystem::exists(keyFile)) << "the file's values are sealed under the keyring's key";

    // Read again with the key file gone: the moved token must not have depended on it, and the one
    // sealed by the keyring from the start must not have been harmed by the move.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"gitlab.token", "glpat_file"}, {"github.token", "ghp_keyring"}}) {
        SCOPED_TRACE(key);
        auto read = runMirelda(config, {"config", "get", key});
        EXPECT_EQ(read.out, value + "\n") << read.err;
    }
    // Without the keyring the values stay sealed: nothing fell back to the clear.
    auto withoutKeyring = mireldaWithoutBus(config, {"config", "get", "gitlab.token"});
    EXPECT_EQ(withoutKeyring.exitCode, 1);
}

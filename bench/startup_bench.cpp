// Start-up work on an existing database: the migration check and the loading of the settings, whose
// four secrets and sign-in record are stored sealed. Aim: under 5 ms together.
//
// Run it inside a D-Bus session with an unlocked keyring to measure the keyring lookup too, e.g.
//   dbus-run-session -- bash -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets;
//   build/bench/bench_startup'
// Without a session bus the keyring benchmarks report an error and the key-file ones still run.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "store/database.h"
#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"

using namespace mirelda::store;

namespace {

const std::string keyringEntry = "bench-" + std::to_string(::getpid());

// A configuration folder holding a migrated database with every setting saved.
class StartupFixture {
  public:
    explicit StartupFixture(std::optional<SecretKeyStore> store) : store_(store) {
        auto pattern = (std::filesystem::temp_directory_path() / "mirelda-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder_ = pattern;
        setConfigDirectory(folder_);
        resetSecretKeys({.only = store, .keyringEntry = keyringEntry});
        auto db = openDatabase();
        runMigrations(db);
        auto settings = defaultSettings();
        settings["github.username"] = "octocat";
        settings["github.token"] = "ghp_0123456789abcdefghijklmnopqrstuvwxyz";
        settings["gitlab.token"] = "glpat-0123456789abcdefghij";
        settings["jira.url"] = "https://team.atlassian.net";
        settings["jira.email"] = "me@example.com";
        settings["jira.token"] = std::string(192, 'j');
        settings["teams.ics_url"] = "https://outlook.office365.com/owa/calendar/0123/4567/calendar.ics";
        saveSettings(db, settings);
        setSetting(db, oauthTokenKey,
                   "{\"access_token\":\"" + std::string(1500, 'a') + "\",\"refresh_token\":\"" +
                       std::string(800, 'r') + "\",\"expires_at\":1700000000}");
        db.close();
    }
    StartupFixture(const StartupFixture&) = delete;
    StartupFixture& operator=(const StartupFixture&) = delete;
    ~StartupFixture() {
        if (store_ != SecretKeyStore::keyFile) {
            removeKeyringKey(keyringEntry);
        }
        resetSecretKeys();
        setConfigDirectory(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

  private:
    std::optional<SecretKeyStore> store_;
    std::filesystem::path folder_;
};

bool keyringUsable(benchmark::State& state) {
    if (!sessionBusPresent()) {
        state.SkipWithError("no D-Bus session bus: the keyring cannot be measured");
        return false;
    }
    return true;
}

// runMigrations + loadSettings on an open database, the key already found (as after the first call).
void migrateAndLoad(benchmark::State& state, std::optional<SecretKeyStore> store) {
    StartupFixture fixture(store);
    auto db = openDatabase();
    if (secretKeyStoreInUse() != store.value_or(SecretKeyStore::secretService)) {
        state.SkipWithError(secretStorageDescription().c_str());
        return;
    }
    for (auto _ : state) {
        runMigrations(db);
        auto settings = loadSettings(db);
        benchmark::DoNotOptimize(settings);
    }
    if (loadSettings(db)["github.token"].empty()) {
        state.SkipWithError("the secrets did not open");
    }
    db.close();
}

void BM_MigrateAndLoadSettings_KeyFile(benchmark::State& state) {
    migrateAndLoad(state, SecretKeyStore::keyFile);
}

void BM_MigrateAndLoadSettings_Keyring(benchmark::State& state) {
    if (keyringUsable(state)) {
        migrateAndLoad(state, SecretKeyStore::secretService);
    }
}

// The whole start-up step: open the file, migrate, load, close.
void BM_OpenMigrateLoadClose_KeyFile(benchmark::State& state) {
    StartupFixture fixture(SecretKeyStore::keyFile);
    secretKeyStoreInUse();
    for (auto _ : state) {
        auto db = openDatabase();
        runMigrations(db);
        auto settings = loadSettings(db);
        benchmark::DoNotOptimize(settings);
        db.close();
    }
}

// Finding the key once per process: the first loadSettings of a run pays it on top of the above.
void firstKeyLookup(benchmark::State& state, std::optional<SecretKeyStore> store) {
    StartupFixture fixture(store);
    for (auto _ : state) {
        resetSecretKeys({.only = store, .keyringEntry = keyringEntry});
        benchmark::DoNotOptimize(secretKeyStoreInUse());
    }
}

void BM_FirstKeyLookup_KeyFile(benchmark::State& state) {
    firstKeyLookup(state, SecretKeyStore::keyFile);
}

void BM_FirstKeyLookup_Keyring(benchmark::State& state) {
    if (keyringUsable(state)) {
        firstKeyLookup(state, SecretKeyStore::secretService);
    }
}

}  // namespace

BENCHMARK(BM_MigrateAndLoadSettings_KeyFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MigrateAndLoadSettings_Keyring)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenMigrateLoadClose_KeyFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstKeyLookup_KeyFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstKeyLookup_Keyring)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

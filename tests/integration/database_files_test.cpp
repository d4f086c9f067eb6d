/*
 * Runs the real program against a scratch config folder and checks what it leaves on disk: the
 * permission bits of the database files, and the contents of a database marked as newer than the
 * program. Each test first saves settings, so that a database is there to open, then alters that
 * database directly through the store, runs the program as a separate process, and looks at the
 * files or rows again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/identity.h"
#include "store/database.h"
#include "support/config_folder.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
namespace fs = std::filesystem;

namespace {

// Gives 0 when stat fails, so a file that has vanished fails the comparison with 0600. The mask
// drops the file-type bits.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The query has to name its column n and return at least one row; std::get throws if the value is
// not an integer.
std::int64_t number(const store::Database& db, const std::string& sql) {
    return std::get<std::int64_t>(db.select(sql)[0]["n"]);
}

support::ProcessResult run(const support::TempDir& config, std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", config.path().string()});
    return support::runProcess(MIRELDA_BINARY, args);
}

}  // namespace

// A database restored from a backup or copied with cp arrives readable by everyone; so do the files
// SQLite keeps beside it while another Mirelda has it open.
TEST(DatabaseFiles, TheDatabaseAndItsCompanionsAreMadePrivateOnEveryOpen) {
    support::TempDir config;
    support::saveSettingsIn(config, {{"timezone", "UTC"}});
    const auto db = config.path() / "mirelda.db";
    // Stays open to the end of the test: SQLite removes the -wal and -shm files when the last
    // connection closes, and the run below must find them there.
    auto open = store::openDatabase(db.string(), store::OpenMode::mustExist);
    open.execute("INSERT INTO settings (key, value) VALUES ('probe', '1')");
    const std::vector<fs::path> files = {db, db.string() + "-wal", db.string() + "-shm"};
    for (const auto& file : files) {
        ASSERT_TRUE(fs::exists(file)) << file;
        fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
    }
    auto result = run(config, {"config", "get", "timezone"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const auto& file : files) {
        EXPECT_EQ(modeOf(file), 0600U) << file;
    }
}

// A newer version added a migration this one does not know: this one reads the database as it is and
// refuses every write, naming both versions.
TEST(DatabaseFiles, ADatabaseOfANewerVersionIsReadButNeverWritten) {
    support::TempDir config;
    support::saveSettingsIn(config, {{"timezone", "UTC"}, {"gitlab.url", ""}});
    ASSERT_EQ(
        run(config, {"add", "note", "--title", "Kept", "--date", "2025-03-03", "--start", "09:00"}).exitCode,
        0);
    support::withConfigDatabase(config, [](const store::Database& db) {
        db.execute(
            "INSERT INTO schema_migrations (name, ran_at) VALUES ('2099_01_01_000001_from_the_future', "
            "datetime('now'))");
        // 99001000 stands for 99.1.0, as 99 * 1000000 + 1 * 1000 + 0; the refusal below must spell
        // it that way.
        db.execute("PRAGMA user_version = 99001000");
    });

    auto search = run(config, {"search", "kept"});
    EXPECT_EQ(search.exitCode, 0) << search.err;
    EXPECT_EQ(search.out, "2025-03-03 09:00  manual  note  Kept\n");
    EXPECT_EQ(search.err, "");

    const std::string refusal = "was last changed by Mirelda 99.1.0, and this is Mirelda " +
                                std::string(base::productVersion) +
                                ": this version reads it but does not write to it.";
    struct Case {
        const char* name;
        std::vector<std::string> command;
    };
    const std::vector<Case> writes = {
        {"a note", {"add", "note", "--title", "New", "--date", "2025-03-04", "--start", "10:00"}},
        {"a setting", {"config", "set", "timezone", "Europe/Paris"}},
        {"a collection", {"collect", "--date", "2025-03-04"}},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.name);
        auto result = run(config, c.command);
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_NE(result.err.find(refusal), std::string::npos) << result.err;
    }
    // An exit code would not reveal a write made before the refusal, so the rows are checked too:
    // one event, the old time zone, the same version mark.
    auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
    EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM events"), 1);
    EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM settings WHERE key = 'timezone' AND value = 'UTC'"), 1);
    EXPECT_EQ(number(db, "SELECT user_version AS n FROM pragma_user_version"), 99001000);
}

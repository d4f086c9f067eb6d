/*
 * Runs the built program's import-legacy command through a shell and checks its exit status, both
 * output streams and the events that end up in its database. Each test makes three folders:
 * scratch receives the captured output, config holds the program's own mirelda.db, and project is
 * the working directory with the file to import. Fixture files are written and closed through the
 * store library before the program starts. The results are then read back from config rather than
 * taken from the printed counts alone.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/database.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::testing::TempDir;

namespace {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// Single quotes stop the shell from expanding anything in the text. A quote inside it closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '',
// which the shell still passes on as an argument.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Gives an empty string both for an empty file and for one that cannot be opened.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs the built program in `workDir` with the configuration folder `configDir`.
Run runMirelda(const TempDir& scratch, const std::filesystem::path& workDir,
               const std::filesystem::path& configDir, const std::vector<std::string>& args) {
    // The cd is what makes a relative path such as database.sqlite resolve in workDir. With && the
    // program does not start if the cd fails, and the status is then that of the cd.
    std::string command = "cd " + quoted(workDir.string()) + " && " + quoted(MIRELDA_BINARY) +
                          " --config-dir " + quoted(configDir.string());
    for (const auto& arg : args) {
        command += " " + quoted(arg);
    }
    // Each run overwrites the same two files in scratch, so their text is copied into the Run
    // before the next call can replace it.
    command += " >" + quoted((scratch / "out").string()) + " 2>" + quoted((scratch / "err").string());
    int raw = std::system(command.c_str());
    Run run;
    // std::system returns a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
    // and WEXITSTATUS takes the 2 out. -1 means that the shell did not exit normally.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(scratch / "out");
    run.err = readFile(scratch / "err");
    return run;
}

// The counts that the tests expect come from these rows: two events, one ticket and one
// checkpoint. Changing a row here changes the expected messages below.
void writeLegacyFile(const std::filesystem::path& path) {
    auto legacy = openDatabase(path.string());
    legacy.execute(
        "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT, external_id TEXT, type "
        "TEXT, "
        "occurred_at DATETIME, ended_at DATETIME, title TEXT, project TEXT, ref TEXT, url TEXT, detail TEXT, "
        "raw TEXT, highlighted TINYINT(1) DEFAULT 0, created_at DATETIME, updated_at DATETIME)");
    legacy.execute("CREATE TABLE tickets (key TEXT PRIMARY KEY, summary TEXT, fetched_at DATETIME)");
    legacy.execute(
        "CREATE TABLE sync_states (source TEXT PRIMARY KEY, synced_until DATETIME, last_run_at DATETIME, "
        "last_error TEXT)");
    // One event is highlighted and the other is not, so that a lost or constant flag shows in
    // eventRows.
    legacy.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, highlighted) VALUES "
        "('github', 'sha1', 'commit', '2024-11-05 09:00:00', 'Fix the form', 1), "
        "('jira', 'QWTR-7', 'issue_created', '2024-11-05 10:00:00', 'Create QWTR-7', 0)");
    legacy.execute("INSERT INTO tickets VALUES ('QWTR-7', 'Login form', '2024-11-05 10:00:00')");
    legacy.execute(
        "INSERT INTO sync_states VALUES ('github', '2024-11-06 00:00:00', '2024-11-06 00:00:00', NULL)");
    legacy.close();
}

// Gives one "external_id|title|highlighted" line per event, in id order. The three columns are
// dereferenced unchecked, so none of them may be NULL in the rows under test.
std::vector<std::string> eventRows(const std::filesystem::path& db) {
    auto mirelda = openDatabase(db.string(), OpenMode::mustExist);
    std::vector<std::string> rows;
    for (const auto& row : mirelda.select("SELECT external_id, title, highlighted FROM events ORDER BY id")) {
        rows.push_back(*textOf(row["external_id"]) + "|" + *textOf(row["title"]) + "|" +
                       *textOf(row["highlighted"]));
    }
    mirelda.close();
    return rows;
}

}  // namespace

TEST(ImportLegacyCommand, ImportsARelativePathOnceAndReportsTheCounts) {
    TempDir scratch, config, project;
    writeLegacyFile(project / "database.sqlite");

    auto first = runMirelda(scratch, project.path(), config.path(), {"import-legacy", "database.sqlite"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Imported 2 event(s), 1 ticket title(s), 1 sync checkpoint(s).\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(eventRows(config / "mirelda.db"),
              (std::vector<std::string>{"sha1|Fix the form|1", "QWTR-7|Create QWTR-7|0"}));

    // The same file again: the counts tell what was added, not what the file holds, so they are
    // all 0.
    auto second = runMirelda(scratch, project.path(), config.path(), {"import-legacy", "database.sqlite"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "Imported 0 event(s), 0 ticket title(s), 0 sync checkpoint(s).\n");
}

TEST(ImportLegacyCommand, AFileThatCannotBeReadChangesNothing) {
    TempDir scratch, config, project;
    writeLegacyFile(project / "database.sqlite");
    ASSERT_EQ(runMirelda(scratch, project.path(), config.path(), {"import-legacy", "database.sqlite"}).status,
              0);
    // The first import has to succeed so that there are rows a failed import could damage. This
    // copy is compared after each case.
    auto before = eventRows(config / "mirelda.db");
    // 4096 bytes of x lack the header of an SQLite database. The temporary stream closes at the
    // end of the statement, so the bytes are on disk before the program runs.
    std::ofstream(project / "notes.sqlite") << std::string(4096, 'x');

    struct Case {
        const char* name;
        std::string path;
        std::string err;
    };
    const Case cases[] = {
        {"not an SQLite file", (project / "notes.sqlite").string(),
         "Cannot open this file: file is not a database\n"},
        {"a missing file", (project / "gone.sqlite").string(),
         "Cannot open this file: The database " + (project / "gone.sqlite").string() + " does not exist.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runMirelda(scratch, project.path(), config.path(), {"import-legacy", c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(eventRows(config / "mirelda.db"), before);
    }
    // SQLite creates a missing file by default when it opens one, so a failed import must not
    // leave an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(project / "gone.sqlite"));
}

TEST(ImportLegacyCommand, RefusesAFileWithoutEventsAndMisusedArguments) {
    TempDir scratch, config, project;
    {
        // A valid SQLite database without an events table, so it gets past the "not a database"
        // error and is refused for its content.
        auto other = openDatabase((project / "other.sqlite").string());
        other.execute("CREATE TABLE users (id INTEGER PRIMARY KEY)");
        other.close();
    }
    auto noEvents = runMirelda(scratch, project.path(), config.path(), {"import-legacy", "other.sqlite"});
    EXPECT_EQ(noEvents.status, 1);
    EXPECT_EQ(noEvents.err,
              "This file has no Mirelda events: pick the database/database.sqlite of the Laravel project.\n");

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Neither a.sqlite nor b.sqlite exists. Status 2, instead of the 1 that a missing file gives,
    // shows that the arguments themselves were refused.
    const Case cases[] = {
        {"no path", {"import-legacy"}},
        {"two paths", {"import-legacy", "a.sqlite", "b.sqlite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runMirelda(scratch, project.path(), config.path(), c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("import-legacy"), std::string::npos) << run.err;
    }
}

// The previous tool wrote some times as seconds since 1970 and could leave a checkpoint that is no
// date: what is imported lands on its day, and the collection after it still runs.
TEST(ImportLegacyCommand, NumericTimesLandOnTheirDayAndAnUnreadableCheckpointIsLeftOut) {
    TempDir scratch, config, project;
    auto path = project / "database.sqlite";
    writeLegacyFile(path);
    {
        auto legacy = openDatabase(path.string());
        // 1764583200 is 2025-12-01 10:00:00 UTC and 1764585000 is 1800 seconds later, which gives
        // the 10:00 and 10:30 expected in the export.
        legacy.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title) VALUES "
            "('teams', 'm1', 'meeting', 1764583200, 1764585000, 'Planning')");
        // Spoils the only checkpoint. The import still succeeds, with 0 checkpoints imported and 1
        // reported as left out.
        legacy.execute("UPDATE sync_states SET synced_until = 'not a date'");
        legacy.close();
    }
    auto imported = runMirelda(scratch, project.path(), config.path(), {"import-legacy", "database.sqlite"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out,
              "Imported 3 event(s), 1 ticket title(s), 0 sync checkpoint(s). Left out 1 sync checkpoint(s) "
              "whose dates cannot be read.\n");

    // The export prints local times, so the zone is fixed to UTC first for the hours to match the
    // stored seconds.
    ASSERT_EQ(runMirelda(scratch, project.path(), config.path(), {"config", "set", "timezone", "UTC"}).status,
              0);
    auto exported = runMirelda(scratch, project.path(), config.path(),
                               {"export", "--from", "2025-12-01", "--format", "markdown"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("| 10:00 | teams | meeting | Planning — → 10:30 |"), std::string::npos)
        << exported.out;

    // Nothing is set up: each source is skipped, none fails on a checkpoint.
    auto collected = runMirelda(scratch, project.path(), config.path(), {"collect"});
    EXPECT_EQ(collected.status, 0) << collected.out << collected.err;
}

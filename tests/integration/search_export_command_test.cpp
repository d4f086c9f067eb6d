/*
 * Runs the built program as a child process and checks what its search and export commands print,
 * write and refuse. The fixture fills a new config folder for each test with three events and one
 * ticket, closes the database, and hands the folder to each run through --config-dir. Times are
 * stored in UTC and expected in the zone of the settings, so an event can fall on another day than
 * its stored date. Exit code 2 is expected where the arguments are refused, and 1 where the
 * writing itself fails.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

// Binary mode and a copy of the whole buffer keep the bytes as they are, line ends included. A
// file that can't be opened gives an empty string, not an error.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Opens its own connection with mustExist, so a missing database can't be replaced by a new empty
// one and counted as 0.
std::int64_t eventCount(const std::filesystem::path& config) {
    auto db = store::openDatabase((config / "mirelda.db").string(), store::OpenMode::mustExist);
    return std::get<std::int64_t>(db.select("SELECT COUNT(*) AS n FROM events")[0]["n"]);
}

// Work on QWTR-12 and QWTR-120 over two days in Paris, one of the events highlighted.
void prepareDatabase(const support::TempDir& config) {
    // openDatabase() below is given no path and relies on the folder set here. The choice is put
    // back to nullopt at the end, so it doesn't outlast the preparation.
    store::setConfigDirectory(config.path());
    auto db = store::openDatabase();
    store::runMigrations(db);
    auto settings = store::defaultSettings();
    settings["timezone"] = "Europe/Paris";
    store::saveSettings(db, settings);
    const char* insert =
        "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, ref, highlighted) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
    db.execute(insert, {"gitlab", "c1", "commit", "2025-03-03 10:00:00", store::Value{},
                        "Fix the login, again", "QWTR-12", store::flag(false)});
    // 23:30 UTC on the 3rd is 00:30 on the 4th in Paris, which is one hour ahead in March before
    // summer time. The tests on days and headings rest on this event.
    db.execute(insert, {"gitlab", "c2", "commit", "2025-03-03 23:30:00", store::Value{}, "Login page 🎉",
                        "QWTR-120", store::flag(true)});
    // The only event with an end, and the only one without a ticket: 13:00 to 13:30 gives the 30
    // minutes expected in the JSON export.
    db.execute(insert, {"manual", "n1", "meeting", "2025-03-04 13:00:00", "2025-03-04 13:30:00",
                        "Call about \"login\"", store::Value{}, store::flag(false)});
    // Only QWTR-12 has a stored summary. It fills the ticket_title column of the CSV export.
    db.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-12', 'Login form', '2025-03-07 "
        "00:00:00')");
    db.close();
    store::setConfigDirectory(std::nullopt);
}

class SearchExportCommand : public ::testing::Test {
  protected:
    void SetUp() override { prepareDatabase(config_); }
    support::ProcessResult run(std::vector<std::string> args) {
        // The global option goes in front of the command name, so tests pass just the command and
        // its own arguments.
        args.insert(args.begin(), {"--config-dir", config_.path().string()});
        return support::runProcess(MIRELDA_BINARY, args);
    }
    support::TempDir config_;
};

TEST_F(SearchExportCommand, SearchPrintsOneLinePerEventNewestFirstInTheZone) {
    auto result = run({"search", "login"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "2025-03-04 14:00  manual  meeting  Call about \"login\"\n"
              "2025-03-04 00:30  gitlab  commit  QWTR-120  Login page 🎉\n"
              "2025-03-03 11:00  gitlab  commit  QWTR-12  Fix the login, again\n");

    // A key is found whatever its case, and as a whole: qwtr-12 must not bring up QWTR-120, though
    // that key begins with the same characters.
    auto key = run({"search", "qwtr-12"});
    EXPECT_EQ(key.out, "2025-03-03 11:00  gitlab  commit  QWTR-12  Fix the login, again\n");

    // Three events match and one is printed, so the notice counts 3 - 1 = 2. It goes to standard
    // error, which leaves only results on standard output.
    auto limited = run({"search", "login", "--limit", "1"});
    EXPECT_EQ(limited.out, "2025-03-04 14:00  manual  meeting  Call about \"login\"\n");
    EXPECT_EQ(limited.err, "2 more not shown: raise --limit or add words.\n");

    // These are operators or broken quoting in a full-text query language such as SQLite's. Typed
    // by a user they are plain text, so the search must end normally; whether it finds something
    // is not checked.
    for (const char* hostile : {"\"", "NEAR(", "-", "OR", "*"}) {
        SCOPED_TRACE(hostile);
        EXPECT_EQ(run({"search", hostile}).exitCode, 0);
    }
    EXPECT_EQ(run({"search", "--limit", "0", "x"}).exitCode, 2);
    EXPECT_EQ(run({"search"}).exitCode, 2);
    EXPECT_EQ(run({"search", "   "}).exitCode, 2) << "blank is nothing to search for, as empty is";
}

TEST_F(SearchExportCommand, ExportWritesEachFormatToAFileOrStandardOutput) {
    auto json = run({"export", "--from", "2025-03-03", "--to", "2025-03-04", "--format", "json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    auto parsed = nlohmann::json::parse(json.out);
    // The size is settled before the indexing, because operator[] past the end of a non-const JSON
    // array adds nulls instead of failing. The export runs oldest first, the reverse of the
    // search, so index 1 is the 23:30 UTC event and index 2 the meeting.
    ASSERT_EQ(parsed.size(), 3U);
    EXPECT_EQ(parsed[1]["start"], "2025-03-04T00:30:00+01:00");
    EXPECT_EQ(parsed[2]["durationMinutes"], 30);

    // One day in the zone: 23:30 UTC on the 3rd belongs to the 4th.
    auto output = config_ / "day.csv";
    // Without --to the span is the single day of --from. Only the 11:00 commit is left: it has no
    // end, so end and duration stay empty, and its title is quoted because it holds a comma.
    auto csv = run({"export", "--from", "2025-03-03", "--output", output.string()});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out, "");
    std::ifstream file(output);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(
        text.str(),
        "day,start,end,duration_minutes,source,type,ticket_key,ticket_title,project,title,detail,url\r\n"
        "2025-03-03,11:00,,,gitlab,commit,QWTR-12,Login form,,\"Fix the login, again\",,\r\n");

    // The span covers all three events, so only --highlighted can narrow it to one. Its heading is
    // the 4th, the day in Paris, and days without a highlighted event get no heading.
    auto highlighted = run(
        {"export", "--from", "2025-03-01", "--to", "2025-03-31", "--highlighted", "--format", "markdown"});
    EXPECT_EQ(highlighted.out,
              "## Tuesday, 4 March 2025\n\n"
              "| Time | Tool | Action | Description | Ticket |\n|---|---|---|---|---|\n"
              "| 00:30 | gitlab | commit | Login page 🎉 | QWTR-120 |\n");
}

// West of UTC the last day of the year 9999 ends past the last time the database form can write
// (10000-01-01 05:00 UTC in New York): the span still reaches every event before it.
TEST_F(SearchExportCommand, ExportUpToTheLastDayOfTheYear9999ReachesEveryEvent) {
    // Replaces the fixture's Paris with a zone west of UTC, through the program itself.
    ASSERT_EQ(run({"config", "set", "timezone", "America/New_York"}).exitCode, 0);
    struct Case {
        std::vector<std::string> args;
        std::size_t events;
    };
    // The last case is one day with nothing in it: an empty JSON array and exit code 0, not an
    // error.
    const Case cases[] = {
        {{"--from", "2025-03-01", "--to", "9999-12-31"}, 3},
        {{"--from", "2025-03-01", "--to", "9999-12-31", "--highlighted"}, 1},
        {{"--from", "9999-12-31"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"export", "--format", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        auto result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(nlohmann::json::parse(result.out).size(), c.events) << result.out;
    }
}

TEST_F(SearchExportCommand, ExportRefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case breaks one rule: no first day, a day the calendar doesn't have, a span that ends
    // before it begins, and a format that isn't known.
    const std::vector<Case> cases = {
        {{"export"}, "Give the first day with --from."},
        {{"export", "--from", "2025-02-30"}, "Invalid date \"2025-02-30\""},
        {{"export", "--from", "2025-03-04", "--to", "2025-03-03"}, "is before --from"},
        {{"export", "--from", "2025-03-04", "--format", "xml"}, "Unknown format \"xml\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // The folder "missing" is never created, so the arguments are valid and only the writing
    // fails: exit code 1, not 2.
    auto unwritable =
        run({"export", "--from", "2025-03-03", "--output", (config_ / "missing" / "x.csv").string()});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("Could not write"), std::string::npos) << unwritable.err;
}

// The output is never one of the program's own files, whatever name leads to it, and a file already
// there is replaced only when asked, whole or not at all.
TEST_F(SearchExportCommand, ExportNeverOverwritesTheProgramsFilesNorAFileUnasked) {
    namespace fs = std::filesystem;
    const auto db = config_ / "mirelda.db";
    {
        // A companion file held open, as it is while the window runs.
        auto open = store::openDatabase(db.string(), store::OpenMode::mustExist);
        ASSERT_EQ(eventCount(config_.path()), 3);
        std::ofstream(config_ / "mirelda.db-job") << "collection";  // as a job leaves it
        // A symbolic link can be resolved to the database's path. A hard link can't, as it is an
        // equal name for the same file, so only the identity of the file gives it away.
        fs::create_symlink(db, config_ / "link.db");
        fs::create_hard_link(db, config_ / "hard.db");
        struct Case {
            std::string name;
            fs::path output;
        };
        const std::vector<Case> cases = {
            {"the database by its name", db},
            {"the database by a relative name", fs::relative(db, fs::current_path())},
            {"its write-ahead log", config_ / "mirelda.db-wal"},
            {"its shared memory", config_ / "mirelda.db-shm"},
            {"the jobs' lock", config_ / "mirelda.db-job"},
            {"a symbolic link to it", config_ / "link.db"},
            {"a hard link to it", config_ / "hard.db"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(fs::exists(c.output));
            auto before = fs::file_size(c.output);
            // --force rules out the refusal for a file that already exists, so the refusal seen
            // here must come from the rule on the program's own files.
            auto result = run({"export", "--from", "2025-03-03", "--output", c.output.string(), "--force"});
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_NE(result.err.find("is Mirelda's own"), std::string::npos) << result.err;
            EXPECT_EQ(fs::file_size(c.output), before);
        }
    }
    EXPECT_EQ(eventCount(config_.path()), 3);

    const auto target = config_ / "report.csv";
    {
        // The inner block closes the stream, so the text is on disk before the program looks at
        // the file.
        std::ofstream existing(target);
        existing << "keep me";
    }
    auto refused = run({"export", "--from", "2025-03-03", "--output", target.string()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("already exists: add --force to replace it"), std::string::npos)
        << refused.err;
    EXPECT_EQ(fileText(target), "keep me");

    auto forced = run({"export", "--from", "2025-03-03", "--output", target.string(), "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(fileText(target).find("Fix the login"), std::string::npos);

    // A link at the output is replaced by the export, never followed to the file it names.
    const auto elsewhere = config_ / "elsewhere.txt";
    {
        std::ofstream other(elsewhere);
        other << "not an export";
    }
    const auto linked = config_ / "linked.csv";
    fs::create_symlink(elsewhere, linked);
    auto overLink = run({"export", "--from", "2025-03-03", "--output", linked.string(), "--force"});
    ASSERT_EQ(overLink.exitCode, 0) << overLink.err;
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(fileText(elsewhere), "not an export");

    const auto fresh = config_ / "fresh.md";
    ASSERT_EQ(
        run({"export", "--from", "2025-03-03", "--format", "markdown", "--output", fresh.string()}).exitCode,
        0);
    // The mask drops the file type bits and leaves the permissions: 0600 lets only the owner read
    // and write the export.
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // After refused and successful exports alike, no name may carry more text after the extension,
    // as a temporary file left beside its target would.
    for (const auto& entry : fs::directory_iterator(config_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".csv."), std::string::npos) << entry.path();
        EXPECT_EQ(entry.path().filename().string().find(".md."), std::string::npos) << entry.path();
    }
}

}  // namespace

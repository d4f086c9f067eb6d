#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/time.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "store/time_corrections.h"
#include "support/config_folder.h"
#include "support/json_schema_check.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;
using support::saveSettingsIn;

namespace {

// Opens the database by its path, so the process-wide config folder is not touched. It is also
// called on a database the program has already created, so the migrations run again on an existing
// one.
store::Database databaseIn(const support::TempDir& config) {
    auto db = store::openDatabase((config.path() / "mirelda.db").string());
    store::runMigrations(db);
    return db;
}

store::CollectedEvent collected(std::string source, std::string type, const std::string& at,
                                std::string title, std::optional<std::string> ref) {
    // Numbers the events across the whole test process, so two of them never share an external id
    // on which an upsert could merge them.
    static int next = 0;
    // The fields must stay in the order in which CollectedEvent declares them, as C++ requires for
    // designated initialisers. The end is left out here, and the callers set it for meetings.
    return {.source = std::move(source),
            .externalId = "e" + std::to_string(++next),
            .type = std::move(type),
            .occurredAt = base::fromDbTime(at),
            .endedAt = std::nullopt,
            .title = std::move(title),
            .project = std::string("grp/app"),
            .ref = std::move(ref),
            .url = std::nullopt,
            .detail = std::nullopt,
            .raw = std::nullopt};
}

// A week of Monday 3 March 2025 (UTC): work and a meeting on Monday, a call on Tuesday, and on
// Wednesday a line only the user entered.
void fillWeek(const support::TempDir& config) {
    auto db = databaseIn(config);
    // It has no ref, so it lands on the "Réunions" row with an empty ticket. The call below names
    // QWTR-2 and gets a row of its own under that ticket.
    auto meeting = collected("teams", "meeting", "2025-03-03 10:00:00", "Sprint planning", std::nullopt);
    meeting.endedAt = base::fromDbTime("2025-03-03 11:00:00");
    auto call = collected("manual", "meeting", "2025-03-04 14:00:00", "Pairing", "QWTR-2");
    call.endedAt = base::fromDbTime("2025-03-04 14:30:00");
    std::vector<store::InsertRow> rows;
    // The braces copy the events into a list, so the ends of the meeting and the call have to be
    // set before this point.
    for (const auto& event :
         {collected("gitlab", "comment", "2025-03-03 09:00:00", "Note on !4", "QWTR-1"),
          collected("gitlab", "comment", "2025-03-03 09:40:00", "Note on !4", "QWTR-1"), meeting, call}) {
        rows.push_back(store::toEventRow(event));
    }
    store::upsertEvents(db, std::move(rows));
    // A title a spreadsheet would run as a formula.
    db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-1', ?, '2025-03-03 12:00:00')",
               {std::string("=HYPERLINK(\"http://x\")")});
    // The label is not a ticket key and the day has no events. The correction alone makes the row,
    // with "Formation" as its title and an empty ticket.
    store::setTimeCorrection(db, "2025-03-05", "Formation", 120);
    db.close();
}

// Only builds the arguments, so that a test can run the same command more than once.
std::vector<std::string> timesheet(const support::TempDir& config, std::vector<std::string> args) {
    std::vector<std::string> all{"--config-dir", config.path().string(), "timesheet"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

TEST(TimesheetCommand, AWeekAsCsvHasOneRowPerDayAndTicketWithItsBasis) {
    support::TempDir config;
    saveSettingsIn(config, {{"timezone", "UTC"}});
    fillWeek(config);

    auto csv = support::runProcess(
        MIRELDA_BINARY, timesheet(config, {"--from", "2025-03-03", "--to", "2025-03-09", "--format", "csv"}));
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    // The two comments are 40 minutes apart, written as 45 with the default step of 15. The
    // apostrophe before the equals sign makes a spreadsheet read the title as text, and the quotes
    // inside the cell are doubled as CSV needs. Rows end with a carriage return and a line feed.
    EXPECT_EQ(csv.out,
              "day,ticket,title,minutes,basis,description\r\n"
              "2025-03-03,QWTR-1,\"'=HYPERLINK(\"\"http://x\"\")\",45,estimate,2 commentaires\r\n"
              "2025-03-03,,Réunions,60,meeting,Sprint planning (1h)\r\n"
              "2025-03-04,QWTR-2,Pairing,30,call,Pairing (30 min)\r\n"
              "2025-03-05,,Formation,120,correction,\r\n");

    // For programs that read the file, and to the exact minute.
    auto raw = support::runProcess(MIRELDA_BINARY, timesheet(config, {"--date", "2025-03-03", "--format",
                                                                      "csv", "--raw-cells", "--round", "1"}));
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    // With --raw-cells the title has no apostrophe, and with --round 1 the estimate stays at 40.
    EXPECT_NE(raw.out.find("2025-03-03,QWTR-1,\"=HYPERLINK(\"\"http://x\"\")\",40,estimate,"),
              std::string::npos)
        << raw.out;
}

TEST(TimesheetCommand, AWeekAsJsonMatchesItsVersionedSchema) {
    support::TempDir config;
    saveSettingsIn(config, {{"timezone", "UTC"}});
    fillWeek(config);

    auto schemaRun = support::runProcess(MIRELDA_BINARY, timesheet(config, {"--schema"}));
    ASSERT_EQ(schemaRun.exitCode, 0) << schemaRun.err;
    auto schema = json::parse(schemaRun.out);
    auto run = support::runProcess(MIRELDA_BINARY, timesheet(config, {"--from", "2025-03-03", "--to",
                                                                      "2025-03-09", "--format", "json"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto document = json::parse(run.out);
    support::expectMatchesSchema(schema, document);

    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(document["from"], "2025-03-03");
    EXPECT_EQ(document["to"], "2025-03-09");
    EXPECT_EQ(document["roundMinutes"], 15);
    // The same four rows as in the CSV, in the same order. It is an ASSERT because the lines are
    // read by index below.
    ASSERT_EQ(document["lines"].size(), 4u);
    // A row without a ticket has null here, where the CSV leaves the cell empty. The parentheses
    // around the object keep the macro from splitting it at its commas.
    EXPECT_EQ(document["lines"][1], (json{{"day", "2025-03-03"},
                                          {"ticket", nullptr},
                                          {"title", "Réunions"},
                                          {"minutes", 60},
                                          {"basis", "meeting"},
                                          {"description", "Sprint planning (1h)"}}));
    // JSON is for programs: the title goes as it is.
    EXPECT_EQ(document["lines"][0]["title"], "=HYPERLINK(\"http://x\")");

    // A document of another shape fails the check.
    document["lines"][0]["basis"] = "guess";
    // This comes last because it spoils the document. The check has to report exactly one failure,
    // at the changed field.
    EXPECT_NONFATAL_FAILURE(support::expectMatchesSchema(schema, document), "$.lines[0].basis");
}

// The folder is left empty, with no settings and no events, so these refusals depend on the
// arguments alone.
TEST(TimesheetCommand, RefusesWhatItCannotRead) {
    support::TempDir config;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"a format it does not write",
         {"--format", "xlsx"},
         "Unknown format \"xlsx\": use text, csv or json.\n"},
        {"a rounding of none", {"--round", "0"}, "The option --round takes a whole number of minutes"},
        {"two spans", {"--week", "--date", "today"}, "Give only one of --date, --from and --week.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = support::runProcess(MIRELDA_BINARY, timesheet(config, c.args));
        EXPECT_EQ(run.exitCode, 2);
        // Searches for the message instead of comparing all of it, since the one for --round is
        // given only by its beginning.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(TimesheetCommand, ACorrectionOutlivesARecollectionOfItsDay) {
    support::TempDir config;
    saveSettingsIn(config, {{"timezone", "UTC"},
                            {"github.username", "ada"},
                            {"github.token", "ghp_secret"},
                            {"gitlab.url", ""}});
    // The --endpoint option below sends the GitHub API calls to this local server, so the answers
    // are fixed and no request goes to GitHub.
    support::StandInServer github;
    auto commit = [](const char* sha, const char* at) {
        return json{{"sha", sha},
                    {"repository", {{"full_name", "o/app"}}},
                    {"commit", {{"message", "QWTR-4 export"}, {"author", {{"date", at}}}}}};
    };
    // Fifty minutes apart: two runs of one commit each.
    github.on("GET", "/search/commits",
              Reply::json(
                  {{"items", {commit("c1", "2025-03-04T08:00:00Z"), commit("c2", "2025-03-04T08:50:00Z")}}}));
    // The activity list is empty, so the commits come from the search answer alone.
    github.on("GET", "/users/ada/events", Reply::json(json::array()));
    std::vector<std::string> collect{"--config-dir", config.path().string(),
                                     "--endpoint",   "github-api=" + github.url(),
                                     "collect",      "--date",
                                     "2025-03-04"};
    std::vector<std::string> csv = timesheet(config, {"--date", "2025-03-04", "--format", "csv"});

    auto first = support::runProcess(MIRELDA_BINARY, collect);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    // Each of the two runs counts for 15 minutes, which gives 30. The ticket and the title
    // "export" both come from the commit message "QWTR-4 export".
    EXPECT_NE(support::runProcess(MIRELDA_BINARY, csv)
                  .out.find("2025-03-04,QWTR-4,export,30,estimate,2 commits sur la branche principale"),
              std::string::npos);

    {
        // The block closes the database before the second collection opens it from another
        // process.
        auto db = databaseIn(config);
        store::setTimeCorrection(db, "2025-03-04", "QWTR-4", 90);
        db.close();
    }
    auto again = support::runProcess(MIRELDA_BINARY, collect);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;

    auto after = support::runProcess(MIRELDA_BINARY, csv);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    // The correction replaces the 30 estimated minutes and the basis, but not the description.
    // That still says 2 commits, so collecting the day again did not double its events.
    EXPECT_NE(after.out.find("2025-03-04,QWTR-4,export,90,correction,2 commits sur la branche principale"),
              std::string::npos)
        << after.out;
    auto db = databaseIn(config);
    // Reads the stored correction itself, to show that the second collection neither removed nor
    // changed it.
    EXPECT_EQ(store::listTimeCorrections(db, "2025-03-04", "2025-03-04"),
              (std::vector<store::TimeCorrection>{{.day = "2025-03-04", .ticket = "QWTR-4", .minutes = 90}}));
}

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

// A database as the program leaves it after a few collections: work on ABC-1 on Monday 3 and
// Friday 7 March 2025 (the last day with activity, so the stand-up day), two meetings on the Friday,
// a cached ticket title and the open work of the last refresh.
void prepareDatabase(const support::TempDir& config) {
    store::setConfigDirectory(config.path());
    auto db = store::openDatabase();
    store::runMigrations(db);
    auto settings = store::defaultSettings();
    settings["timezone"] = "Europe/Paris";
    settings["jira.url"] = "https://acme.atlassian.net";
    store::saveSettings(db, settings);

    const char* insert =
        "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, ref, raw, highlighted) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    db.execute(insert, {"gitlab", "c1", "commit", "2025-03-03 10:00:00", store::Value{},
                        "feat(export): add the CSV writer", "ABC-1", "{}", store::flag(false)});
    db.execute(
        insert,
        {"gitlab", "p1", "push", "2025-03-07 09:30:00", store::Value{}, "ABC-1 more work", "ABC-1",
         R"({"push_data":{"commit_count":2,"ref":"feature/abc-1","action":"pushed to","ref_type":"branch"}})",
         store::flag(true)});
    db.execute(insert, {"teams", "m1", "meeting", "2025-03-07 08:00:00", "2025-03-07 08:45:00",
                        "Sprint review", store::Value{}, "{}", store::flag(false)});
    db.execute(insert, {"teams", "m2", "meeting", "2025-03-07 07:45:00", "2025-03-07 08:00:00",
                        "Daily standup", store::Value{}, "{}", store::flag(false)});
    db.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV des factures', "
        "'2025-03-07 00:00:00')");
    db.execute(
        "INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) VALUES "
        "('jira', 'ticket', 'ABC-1', 'ABC-1', 'Export CSV des factures', 'In Progress', '2025-03-01 "
        "09:00:00', "
        " '{\"category\":\"indeterminate\",\"epic\":false}', '2025-03-07 16:00:00'), "
        "('gitlab', 'mr', 'grp/app!38', 'ABC-1', '!38 feat(export): CSV writer', 'draft_status', "
        " '2025-03-05 09:00:00', '{\"draft\":true,\"approvals\":0,\"reviewers\":[\"bob\"]}', '2025-03-07 "
        "16:00:00'), "
        "('gitlab', 'mr', 'grp/app!40', 'ABC-9', '!40 Fix the totals', 'mergeable', '2025-03-06 09:00:00', "
        " '{\"pipeline\":\"failed\",\"approvals\":0,\"reviewers\":[\"bob\"]}', '2025-03-07 16:00:00')");
    db.close();
    store::setConfigDirectory(std::nullopt);
}

const std::string standupDayText =
    "Vendredi 7 mars :\n"
    "- Export · ABC-1 Export CSV des factures : 2 commits\n"
    "- Réunions : Sprint review (45 min)\n"
    "\n"
    "À faire :\n"
    "- ABC-1 Export CSV des factures : In Progress, MR !38 en draft\n"
    "- ABC-9 Fix the totals : MR !40 en review\n"
    "\n"
    "Blocages :\n"
    "- ABC-9 MR !40 Fix the totals : pipeline en échec\n";

}  // namespace

TEST(StandupCommand, PrintsTheStandupOfADay) {
    support::TempDir config;
    prepareDatabase(config);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"by default, the last day with activity, with the open work", {}, standupDayText},
        {"that day named", {"--date", "2025-03-07"}, standupDayText},
        {"an older day has no open work",
         {"--date=2025-03-03"},
         "Lundi 3 mars :\n- Export · ABC-1 Export CSV des factures : 1 commit sur la branche principale\n"},
        {"only the highlighted events of the day",
         {"--highlighted", "--date", "2025-03-07"},
         "Vendredi 7 mars :\n- Export · ABC-1 Export CSV des factures : 2 commits\n" +
             standupDayText.substr(standupDayText.find("\nÀ faire"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--config-dir", config.path().string(), "standup"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = support::runProcess(MIRELDA_BINARY, args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(StandupCommand, ADayWithNothingToTellPrintsNothingAndSaysSo) {
    support::TempDir config;
    prepareDatabase(config);
    auto result = support::runProcess(
        MIRELDA_BINARY, {"--config-dir", config.path().string(), "standup", "--date", "2025-03-05"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Nothing to tell for 2025-03-05: no activity and no open work.\n");
}

TEST(StandupCommand, RefusesBadArgumentsWithAClearMessage) {
    support::TempDir config;
    prepareDatabase(config);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"a day that does not exist",
         {"--date", "2025-02-30"},
         "Invalid date \"2025-02-30\": use YYYY-MM-DD, today or yesterday.\n"},
        {"not a date",
         {"--date", " Lundi "},
         "Invalid date \"lundi\": use YYYY-MM-DD, today or yesterday.\n"},
        {"a date without its value", {"--date"}, "The option --date needs a value.\n"},
        {"an unknown argument",
         {"--day", "2025-03-07"},
         "Unknown argument --day. Usage: mirelda standup [--date DAY | --from DAY [--to DAY] | --week | "
         "--since-last] [--highlighted] [--mark]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--config-dir", config.path().string(), "standup"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = support::runProcess(MIRELDA_BINARY, args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

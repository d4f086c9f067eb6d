/*
 * Starts the mirelda binary with its standup subcommand and compares the exit code, standard
 * output and standard error with the exact texts a user would see. A test fills the database of
 * its own temporary config folder through the store functions, closes it, and then points the
 * program at that folder with --config-dir. One seed uses fixed days of March 2025, so whole
 * outputs can be compared. Another counts its days back from today, for what depends on the last
 * copy or on words such as yesterday. The JSON tests also check the program's output against the
 * schema that the program itself prints.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "base/clock.h"
#include "base/day_span.h"
#include "base/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/config_folder.h"
#include "support/json_schema_check.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

// A database as the program leaves it after a few collections: work on ABC-1 on Monday 3 and
// Friday 7 March 2025 (the last day with activity, so the stand-up day), two meetings on the Friday,
// a cached ticket title and the open work of the last refresh.
void prepareDatabase(const support::TempDir& config) {
    // openDatabase() below gets no path, so this process-wide folder decides which database is
    // opened. It is cleared again at the end so that later code in the test process does not
    // inherit a temporary folder.
    store::setConfigDirectory(config.path());
    auto db = store::openDatabase();
    // The folder is new, so the tables have to be created before the settings and rows can be
    // written.
    store::runMigrations(db);
    auto settings = store::defaultSettings();
    // Stored times are UTC and the program shows them in this zone. Paris is one hour ahead in
    // early March, so the refresh stored as 16:00 is told as 17:00+01:00.
    settings["timezone"] = "Europe/Paris";
    // The Markdown and JSON links are built from this address: with /browse/ and the key added, it
    // gives the page of ABC-1.
    settings["jira.url"] = "https://acme.atlassian.net";
    store::saveSettings(db, settings);

    const char* insert =
        "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, ref, raw, highlighted) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The only event of the Monday. A commit event is told as "1 commit sur la branche
    // principale", unlike the push below, which is told without the branch.
    db.execute(insert, {"gitlab", "c1", "commit", "2025-03-03 10:00:00", store::Value{},
                        "feat(export): add the CSV writer", "ABC-1", "{}", store::flag(false)});
    // One row that counts as two commits: the number comes from commit_count in the raw payload,
    // not from the number of events. It is also the only highlighted event, so it alone remains
    // under --highlighted.
    db.execute(
        insert,
        {"gitlab", "p1", "push", "2025-03-07 09:30:00", store::Value{}, "ABC-1 more work", "ABC-1",
         R"({"push_data":{"commit_count":2,"ref":"feature/abc-1","action":"pushed to","ref_type":"branch"}})",
         store::flag(true)});
    // The length shown is the end minus the start: 08:00 to 08:45 gives "45 min".
    db.execute(insert, {"teams", "m1", "meeting", "2025-03-07 08:00:00", "2025-03-07 08:45:00",
                        "Sprint review", store::Value{}, "{}", store::flag(false)});
    // This meeting is here to be left out: the expected text of the Friday lists the sprint review
    // but not the daily stand-up itself.
    db.execute(insert, {"teams", "m2", "meeting", "2025-03-07 07:45:00", "2025-03-07 08:00:00",
                        "Daily standup", store::Value{}, "{}", store::flag(false)});
    // This title is the one told for ABC-1, in place of the titles of its commit and push.
    db.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES ('ABC-1', 'Export CSV des factures', "
        "'2025-03-07 00:00:00')");
    // The ticket and MR !38 share the ref ABC-1, so they become one line of open work. MR !40
    // refers to ABC-9, which has no ticket row, so its line takes the merge request's title. Its
    // failed pipeline also puts it under the blockers, so it is told twice.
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
    // The connection is closed before a test starts the program, which opens the same file from
    // another process.
    db.close();
    store::setConfigDirectory(std::nullopt);
}

// The whole text output for the Friday, final line break included. Other tests reuse it: one cuts
// it at "À faire", and one compares it with the JSON text field. If that heading is reworded here,
// the search for it must change too, because substr throws when find returns npos.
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

// No stand-up copy is stored in this database, so a run without arguments falls back to the last
// day with activity.
TEST(StandupCommand, PrintsTheStandupOfADay) {
    support::TempDir config;
    prepareDatabase(config);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    // The cases use both "--date DAY" and "--date=DAY". The open work describes the present, so it
    // comes with the last active day, 7 March, and not with 3 March. With --highlighted the
    // meetings go but the open work stays. The text cut from standupDayText starts at the line
    // break before "À faire", which gives the blank line between the two parts.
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

// Wednesday 5 March has no events and is not the last active day, so the open work is not told
// either. This is no error: the exit code is 0, and the message goes to standard error so that
// standard output stays empty for whatever reads it.
TEST(StandupCommand, ADayWithNothingToTellPrintsNothingAndSaysSo) {
    support::TempDir config;
    prepareDatabase(config);
    auto result = support::runProcess(
        MIRELDA_BINARY, {"--config-dir", config.path().string(), "standup", "--date", "2025-03-05"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Nothing to tell for 2025-03-05: no activity and no open work.\n");
}

// Bad arguments give exit code 2 and leave standard output empty, which sets them apart from a day
// with nothing to tell.
TEST(StandupCommand, RefusesBadArgumentsWithAClearMessage) {
    support::TempDir config;
    prepareDatabase(config);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // 30 February has the right shape but is not a real day, so checking the pattern alone would
    // not refuse it. " Lundi " comes back as "lundi": the value is trimmed and put in lower case
    // before it is quoted. The usage line is compared in full, so a new option must be added here
    // as well.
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
         "--since-last] [--highlighted] [--mark] [--format text|markdown|html|slack|json] [--schema]\n"},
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

namespace {

// Days counted from the real today in Paris, as the program counts them when it runs.
struct RecentDays {
    // The zone must stay declared before today: members are initialised in declaration order, and
    // today is computed from the zone.
    base::Zone zone = base::zoneNamed("Europe/Paris");
    date::year_month_day today = base::localDate(base::Clock::now(), zone);

    date::year_month_day daysAgo(int n) const { return base::dayAfter(today, -n); }
    // Counts hours from local midnight and returns the UTC text the database stores. With Paris at
    // UTC+1, hour 8 is stored as 07:00. On a day when the clocks change, the local hour can differ
    // by one, but the order of the events of a day stays the same.
    std::string at(int daysBack, int hour) const {
        return base::toDbTime(base::startOfDay(daysAgo(daysBack), zone) + std::chrono::hours(hour));
    }
    std::string dayText(int daysBack) const { return date::format("%F", daysAgo(daysBack)); }
};

// Two days ago: work at 08:00, the stand-up of that day copied at 10:00 with ABC-1 to do and ABC-9
// blocked, work at 12:00; yesterday: more work. ABC-9 is no longer blocked.
void prepareRecentDatabase(const support::TempDir& config, const RecentDays& days) {
    store::setConfigDirectory(config.path());
    auto db = store::openDatabase();
    store::runMigrations(db);
    auto settings = store::defaultSettings();
    settings["timezone"] = "Europe/Paris";
    store::saveSettings(db, settings);
    const char* insert =
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref, raw) VALUES ('gitlab', ?, "
        "'commit', ?, ?, ?, '{}')";
    // The first two events fall on the same day, on either side of the copy at 10:00. This shows
    // that the limit is the moment of the copy and not its day: c1 was told already, c2 was not.
    db.execute(insert, {"c1", days.at(2, 8), "ABC-1 told already", "ABC-1"});
    db.execute(insert, {"c2", days.at(2, 12), "ABC-1 after the copy", "ABC-1"});
    db.execute(insert, {"c3", days.at(1, 9), "ABC-2 yesterday", "ABC-2"});
    // The present open work holds ABC-1 and no ABC-9. Since the last copy listed ABC-9 as blocked,
    // its absence here is what makes it "débloqué". No since is stored for ABC-1, so the "depuis"
    // in the output has to come from the copied lines.
    db.execute(
        "INSERT INTO work_items (source, kind, key, ref, title, status, details, fetched_at) VALUES "
        "('jira', 'ticket', 'ABC-1', 'ABC-1', 'Export CSV', 'In Progress', "
        "'{\"category\":\"indeterminate\"}', ?)",
        {days.at(0, 0)});
    db.execute(
        "INSERT INTO standup_copies (copied_at, first_day, last_day, open_work_shown) VALUES (?, ?, ?, 1)",
        {days.at(2, 10), days.dayText(2), days.dayText(2)});
    // The lines belong to copy 1, the id that the first row of the new standup_copies table gets.
    // Another copy inserted before it would attach them to the wrong one.
    db.execute(
        "INSERT INTO standup_open_work (copy_id, position, list, item, key, subject, line, since) VALUES "
        "(1, 0, 'todo', 'ticket:ABC-1', 'ABC-1', 'Export CSV', 'Export CSV : In Progress', ?), "
        "(1, 1, 'blockers', 'ticket:ABC-9', 'ABC-9', 'Taux de TVA', 'Taux de TVA : Bloqué', ?)",
        {days.at(2, 10), days.at(2, 10)});
    db.close();
    store::setConfigDirectory(std::nullopt);
}

// The arguments are taken by value, so the folder and the subcommand can be put in front without
// changing the caller's list.
support::ProcessResult standup(const support::TempDir& config, std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", config.path().string(), "standup"});
    return support::runProcess(MIRELDA_BINARY, args);
}

}  // namespace

// The runs build on each other in one database. Those before --mark must leave it as it was, or
// the later comparisons with the first text would fail.
TEST(StandupCommand, TellsSinceTheLastCopyThenMarksTheNextOne) {
    support::TempDir config;
    RecentDays days;
    prepareRecentDatabase(config, days);

    auto sinceLast = standup(config, {});
    ASSERT_EQ(sinceLast.exitCode, 0) << sinceLast.err;
    const auto& text = sinceLast.out;
    EXPECT_EQ(text.find("told already"), std::string::npos) << text;
    // Only the noon commit is counted for that day. Had the 08:00 one been told again, the line
    // would not read "1 commit".
    EXPECT_NE(text.find("- ABC-1 after the copy : 1 commit sur la branche principale\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Hier :\n- ABC-2 yesterday : 1 commit sur la branche principale\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n- ABC-1 Export CSV : In Progress, depuis "), std::string::npos) << text;
    // A blocker that has gone is told once as unblocked, as the last line of the text.
    EXPECT_TRUE(text.ends_with("\n\nBlocages :\n- ABC-9 Taux de TVA : débloqué\n")) << text;
    // Once a copy exists, a run without arguments means the same as --since-last.
    EXPECT_EQ(standup(config, {"--since-last"}).out, text);

    // Named days tell all of their events; the open work comes when they reach the last day with activity.
    auto named = standup(config, {"--from", days.dayText(2), "--to=yesterday"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    // A named span ignores the moment of the copy, so the 08:00 commit comes back.
    EXPECT_NE(named.out.find("told already"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("Blocages"), std::string::npos);
    // Only the exit code is checked, because which of the seeded days belong to the week depends
    // on the weekday on which the test runs.
    EXPECT_EQ(standup(config, {"--week"}).exitCode, 0);

    // Marked today: the copy is stored, and the next stand-up today still tells the same days.
    auto marked = standup(config, {"--mark"});
    EXPECT_EQ(marked.exitCode, 0) << marked.err;
    // Marking prints the same text as a plain run; storing the copy comes on top of it.
    EXPECT_EQ(marked.out, text);
    EXPECT_EQ(standup(config, {}).out, text);
    store::setConfigDirectory(config.path());
    auto db = store::openDatabase();
    auto copies = db.select("SELECT first_day, last_day, open_work_shown FROM standup_copies ORDER BY id");
    // One copy is the seeded one and the other comes from --mark, so the runs without --mark
    // stored nothing. The check is an ASSERT because the lines below read the second row.
    ASSERT_EQ(copies.size(), 2u);
    // The stored span runs from the first to the last day told, here two days ago to yesterday. It
    // does not reach today, the day of the marking.
    EXPECT_EQ(store::textOf(copies[1]["first_day"]), days.dayText(2));
    EXPECT_EQ(store::textOf(copies[1]["last_day"]), days.dayText(1));
    EXPECT_EQ(store::integerOf(copies[1]["open_work_shown"]), 1);
    auto lines = db.select("SELECT item, line FROM standup_open_work WHERE copy_id = 2 ORDER BY position");
    // Only ABC-1 is kept. ABC-9 was told as unblocked, so it is not carried over as a blocker for
    // the next comparison.
    ASSERT_EQ(lines.size(), 1u);
    // The stored line has neither the key nor the "depuis" part that the printed line shows.
    EXPECT_EQ(store::textOf(lines[0]["line"]), "Export CSV : In Progress");
    db.close();
    store::setConfigDirectory(std::nullopt);
}

TEST(StandupCommand, RefusesSpansThatContradictEachOther) {
    support::TempDir config;
    prepareDatabase(config);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // Each value is valid by itself; it is the combination or the length that is refused. From
    // 2020-01-01 to 2025-03-03 is 1,889 days with both ends counted, far over the limit of 92.
    const Case cases[] = {
        {"a day and a week",
         {"--date", "2025-03-07", "--week"},
         "Give only one of --date, --from, --week and --since-last.\n"},
        {"an end without a start",
         {"--to", "2025-03-07"},
         "The option --to ends a span that --from starts: give --from DAY too.\n"},
        {"an end before the start",
         {"--from", "2025-03-07", "--to", "2025-03-03"},
         "The day --to (2025-03-03) is before --from (2025-03-07).\n"},
        {"a span of years",
         {"--from", "2020-01-01", "--to", "2025-03-03"},
         "A stand-up tells at most 92 days: give a shorter span.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = standup(config, c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    // Days without anything to tell say which days.
    auto empty = standup(config, {"--from", "2025-03-04", "--to", "2025-03-05"});
    // A valid span without content ends with 0, unlike the contradictions above, which end with 2.
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.err, "Nothing to tell for 2025-03-04 to 2025-03-05: no activity and no open work.\n");
}

TEST(StandupCommand, WritesEveryFormatFromTheSameStandup) {
    support::TempDir config;
    prepareDatabase(config);
    auto markdown = standup(config, {"--date", "2025-03-07", "--format", "markdown"});
    EXPECT_EQ(markdown.exitCode, 0) << markdown.err;
    // The ticket keys are links, made from jira.url. MR !40 is plain text because this database
    // holds no page address for it.
    EXPECT_EQ(
        markdown.out,
        "**Vendredi 7 mars**\n"
        "- **Export** · [ABC-1](https://acme.atlassian.net/browse/ABC-1) Export CSV des factures : 2 "
        "commits\n"
        "- **Réunions** : Sprint review (45 min)\n"
        "\n"
        "**À faire**\n"
        "- [ABC-1](https://acme.atlassian.net/browse/ABC-1) Export CSV des factures : In Progress, MR !38 en "
        "draft\n"
        "- [ABC-9](https://acme.atlassian.net/browse/ABC-9) Fix the totals : MR !40 en review\n"
        "\n"
        "**Blocages**\n"
        "- [ABC-9](https://acme.atlassian.net/browse/ABC-9) MR !40 Fix the totals : pipeline en échec\n");
    auto json = standup(config, {"--date=2025-03-07", "--format=json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["schemaVersion"], 1);
    // The JSON text field has no final line break, while the text format ends with one, hence the
    // one added here.
    EXPECT_EQ(document["text"].get<std::string>() + "\n", standupDayText);
    // JSON is written even for days with nothing to tell, for the scripts that read it.
    auto empty = standup(config, {"--date", "2025-03-05", "--format", "json"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(empty.out)["days"], nlohmann::json::array());
    auto unknown = standup(config, {"--format", "pdf"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "Unknown format \"pdf\": use text, markdown, html, slack or json.\n");
}

namespace {

// The database of prepareDatabase with the Teams calendar set up, which no collection read on Thursday
// 6 March, and the page of MR !40 known.
void prepareLinkedDatabase(const support::TempDir& config) {
    prepareDatabase(config);
    // With a client id set, the Teams calendar counts as something to collect, so a day it was not
    // read can be reported. The other two settings repeat the values of prepareDatabase.
    support::saveSettingsIn(config, {{"timezone", "Europe/Paris"},
                                     {"jira.url", "https://acme.atlassian.net"},
                                     {"teams.client_id", "00000000-0000-0000-0000-000000000000"}});
    support::withConfigDatabase(config, [](const store::Database& db) {
        db.execute(
            "UPDATE work_items SET url = 'https://gitlab.example.com/grp/app/-/merge_requests/40' "
            "WHERE key = 'grp/app!40'");
    });
}

}  // namespace

TEST(StandupCommand, JsonMatchesTheSchemaThatSchemaPrints) {
    support::TempDir config;
    prepareLinkedDatabase(config);
    auto schemaRun = standup(config, {"--schema"});
    ASSERT_EQ(schemaRun.exitCode, 0) << schemaRun.err;
    auto schema = nlohmann::json::parse(schemaRun.out);
    // The version the schema demands has to match the one the documents carry; raising it means
    // changing both.
    EXPECT_EQ(schema["properties"]["schemaVersion"]["const"], 1);

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a day with a ticket, meetings, open work and blockers", {"--date", "2025-03-07"}},
        {"a span with a day the calendar was never read", {"--from", "2025-03-06", "--to", "2025-03-07"}},
        {"a day with nothing to tell", {"--date", "2025-03-05"}},
    };
    // The documents keep the order of the cases, and the checks below read them by index, so a new
    // case belongs at the end. Nothing is added after the loop, which keeps the reference to the
    // first document valid.
    std::vector<nlohmann::json> documents;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.end(), {"--format", "json"});
        auto run = standup(config, args);
        // Stops the test at the first failed run, before its output is parsed and before the
        // indexes below are used.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        documents.push_back(nlohmann::json::parse(run.out));
        support::expectMatchesSchema(schema, documents.back());
    }

    // What the schema describes is there: a line with its ticket and merge request links, the open
    // work as of its last refresh, the line of what was not collected, and null for open work not told.
    const auto& day = documents[0];
    EXPECT_EQ(day["days"][0]["sections"][0]["topic"], "Export");
    EXPECT_EQ(day["days"][0]["meetings"], nlohmann::json::array({"Sprint review (45 min)"}));
    // Both links are present here because prepareLinkedDatabase gave MR !40 its page.
    EXPECT_EQ(day["blockers"], nlohmann::json::parse(R"([{
        "key": "ABC-9", "keys": [], "text": "MR !40 Fix the totals : pipeline en échec",
        "links": [{"text": "ABC-9", "url": "https://acme.atlassian.net/browse/ABC-9"},
                  {"text": "MR !40", "url": "https://gitlab.example.com/grp/app/-/merge_requests/40"}]}])"));
    EXPECT_EQ(day["openWorkAsOf"], "2025-03-07T17:00:00+01:00");
    EXPECT_EQ(documents[1]["closing"], nlohmann::json::array({"(Teams non collecté le 6 mars)"}));
    // Open work that is not told is null and not an empty list, so a reader can tell "not told"
    // from "nothing open".
    EXPECT_EQ(documents[2]["openWork"], nullptr);
    EXPECT_EQ(documents[2]["blockers"], nullptr);
    EXPECT_EQ(documents[2]["openWorkAsOf"], nullptr);

    // A document of another shape fails the check, each change where it is.
    struct Change {
        const char* name;
        std::function<void(nlohmann::json&)> apply;
        const char* failure;
    };
    // Each change must break the schema in one place only, because the check below expects exactly
    // one failure. The text beside it is the part of the message that names the place.
    const Change changes[] = {
        {"a field the schema does not name",
         [](auto& d) { d["days"][0]["sections"][0]["lines"][0]["author"] = "bob"; },
         "$.days[0].sections[0].lines[0] has author"},
        {"a field at the top the schema does not name", [](auto& d) { d["generatedAt"] = 0; },
         "$ has generatedAt"},
        {"a key that is a number", [](auto& d) { d["blockers"][0]["key"] = 9; }, "$.blockers[0].key is not"},
        {"open work that is one line, not a list", [](auto& d) { d["openWork"] = d["openWork"][0]; },
         "$.openWork is not"},
        {"a day that is no date", [](auto& d) { d["days"][0]["date"] = "7 mars"; }, "$.days[0].date"},
        {"a field left out", [](auto& d) { d.erase("closing"); }, "$ lacks \"closing\""},
        {"another version", [](auto& d) { d["schemaVersion"] = 2; }, "$.schemaVersion"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // A fresh copy for each change, so that one broken field does not carry over into the next
        // check.
        auto document = day;
        change.apply(document);
        // Passes when the check reports exactly one non-fatal failure that contains the given
        // text. This shows that expectMatchesSchema does reject wrong documents and does not
        // simply accept everything.
        EXPECT_NONFATAL_FAILURE(support::expectMatchesSchema(schema, document), change.failure);
    }
}

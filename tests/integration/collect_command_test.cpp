#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"
#include "support/config_folder.h"
#include "support/jira_answers.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
namespace jiraApi = mirelda::testing::jira;
using nlohmann::json;
using support::Reply;
using support::saveSettingsIn;

namespace {

std::vector<std::string> withGlobals(const support::TempDir& config, const support::StandInServer& github,
                                     std::vector<std::string> args) {
    std::vector<std::string> all{"--config-dir", config.path().string(), "--endpoint",
                                 "github-api=" + github.url()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

TEST(CollectCommand, CollectsADayFromGitHubIntoTheDatabase) {
    support::TempDir config;
    // Paris is an hour ahead of UTC on this day, so the test can tell a time printed in the user's
    // zone from one stored in UTC.
    saveSettingsIn(config, {{"timezone", "Europe/Paris"},
                            {"github.username", "ada"},
                            {"github.token", "ghp_secret"},
                            {"gitlab.url", ""}});
    support::StandInServer github;
    github.on("GET", "/search/commits",
              Reply::json(
                  {{"items",
                    {{{"sha", "c0ffee"},
                      {"repository", {{"full_name", "o/app"}}},
                      {"commit",
                       {{"message", "QWTR-4 export"}, {"author", {{"date", "2025-03-04T08:00:00Z"}}}}}}}}}));
    github.on("GET", "/users/ada/events", Reply::json(json::array()));

    auto result =
        support::runProcess(MIRELDA_BINARY, withGlobals(config, github, {"collect", "--date", "2025-03-04"}));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The printed range is in the user's own zone and ends at the midnight that follows the day,
    // so one day reads as 00:00 to 00:00 of the next date.
    EXPECT_NE(result.out.find("[github] 1 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("ghp_secret"), std::string::npos);
    EXPECT_EQ(github.lastRequest().header("Authorization"), "Bearer ghp_secret");

    // Opened after the child has ended, so the rows read are what the command really left on disk.
    auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
    auto rows = db.select("SELECT source, external_id, type, occurred_at, title, project, ref FROM events");
    // A fatal check, because the lines below read the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(store::textOf(rows[0]["external_id"]), "c0ffee");
    // Stored in UTC, as the commit gave it: 08:00Z stays 08:00, where Paris time would read 09:00.
    EXPECT_EQ(store::textOf(rows[0]["occurred_at"]), "2025-03-04 08:00:00");
    // The command records what it covered like any collection: a day that old has commits only.
    auto coverage = db.select("SELECT source, day, state, gap FROM day_coverage");
    ASSERT_EQ(coverage.size(), 1u);
    EXPECT_EQ(store::textOf(coverage[0]["day"]), "2025-03-04");
    EXPECT_EQ(store::textOf(coverage[0]["state"]), "partial");
    EXPECT_EQ(store::textOf(coverage[0]["gap"]), "commits_only");
    // The ticket key is drawn out of the commit message "QWTR-4 export"; the answer has no field
    // for it.
    EXPECT_EQ(store::textOf(rows[0]["ref"]), "QWTR-4");
}

TEST(CollectCommand, CollectsADayFromGitLabIntoTheDatabase) {
    support::TempDir config;
    support::StandInServer gitlab;
    // The address is saved with spaces around it and a slash at its end. The answers below are
    // registered under plain paths such as /api/v4/events, so the test passes only if the program
    // tidies the address before it adds a path.
    saveSettingsIn(
        config,
        {{"timezone", "UTC"}, {"gitlab.url", " " + gitlab.url() + "/ "}, {"gitlab.token", "glpat-secret"}});
    gitlab.on("GET", "/api/v4/events",
              Reply::json(json::array({{{"id", 501},
                                        {"project_id", 42},
                                        {"action_name", "pushed to"},
                                        {"created_at", "2025-03-04T10:00:00Z"},
                                        {"author_id", 7},
                                        {"push_data",
                                         {{"ref", "feature/qwtr-9"},
                                          {"commit_count", 2},
                                          {"commit_title", "QWTR-9 Export the report"}}}}})));
    // The event names its project only by the number 42; the name stored with it, grp/app, comes
    // from this answer.
    gitlab.on(
        "GET", "/api/v4/projects/42",
        Reply::json(
            {{"id", 42}, {"path_with_namespace", "grp/app"}, {"web_url", "https://gitlab.example/grp/app"}}));
    gitlab.on("GET", "/api/v4/user", Reply::json({{"id", 7}, {"username", "ada"}}));
    // No merge request at all, which is what makes the run end with "nothing open" for GitLab.
    gitlab.on("GET", "/api/v4/merge_requests", Reply::json(json::array()));

    std::vector<std::string> args{"--config-dir", config.path().string(), "collect", "--date", "2025-03-04"};
    auto result = support::runProcess(MIRELDA_BINARY, args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[gitlab] 1 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[open work] gitlab: nothing open\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("glpat-secret"), std::string::npos);
    // GitLab gets its token in a header of its own, where GitHub gets a bearer token in
    // Authorization.
    EXPECT_EQ(gitlab.lastRequest().header("PRIVATE-TOKEN"), "glpat-secret");

    auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
    auto rows = db.select("SELECT source, type, title, project, ref FROM events");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(store::textOf(rows[0]["source"]), "gitlab");
    // The action "pushed to" is stored under the program's own type, push, and the commit title
    // becomes the event's title.
    EXPECT_EQ(store::textOf(rows[0]["type"]), "push");
    EXPECT_EQ(store::textOf(rows[0]["title"]), "QWTR-9 Export the report");
    EXPECT_EQ(store::textOf(rows[0]["project"]), "grp/app");
    // Both the branch feature/qwtr-9 and the commit title carry the key. The stored form is upper
    // case whichever of them was used, so this line does not show which one it was.
    EXPECT_EQ(store::textOf(rows[0]["ref"]), "QWTR-9");
}

// The brackets in the body are balanced, 60000 opened and 60000 closed, so the JSON is well formed
// and it is its depth that has to be refused. The limit named in the message is 512 levels.
TEST(CollectCommand, AnAnswerNestedTooDeepFailsItsSourceWithoutEndingTheRun) {
    support::TempDir config;
    saveSettingsIn(config, {{"timezone", "UTC"},
                            {"github.username", "ada"},
                            {"github.token", "ghp_secret"},
                            {"gitlab.url", ""}});
    support::StandInServer github;
    // A commit carrying 120 KB of lists inside one another: read and stored naively, walking it
    // takes the program's whole stack.
    github.on("GET", "/search/commits",
              Reply::text(R"({"items":[{"sha":"c0ffee","repository":{"full_name":"o/app"},)"
                          R"("commit":{"message":"QWTR-4 export","author":{"date":"2025-03-04T08:00:00Z"}},)"
                          R"("x":)" +
                              std::string(60000, '[') + std::string(60000, ']') + "}]}",
                          200, "application/json"));
    github.on("GET", "/users/ada/events", Reply::json(json::array()));

    auto result =
        support::runProcess(MIRELDA_BINARY, withGlobals(config, github, {"collect", "--date", "2025-03-04"}));
    // Signal 0 means the child was not killed, as it would be if it ran out of stack. Status 1
    // then shows that the failed source was reported in the ordinary way.
    EXPECT_EQ(result.signal, 0) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    // The refusal is printed under the name of its source, like the source's other results, and
    // names the host and port that answered; the port differs from run to run, so it is asked of
    // the server.
    EXPECT_NE(result.out.find("[github] The answer from 127.0.0.1:" + std::to_string(github.port()) +
                              " nests its JSON more than 512 levels deep; it was not read.\n"),
              std::string::npos)
        << result.out;
}

TEST(CollectCommand, RefusedArgumentsExitWithTwo) {
    support::TempDir config;
    support::StandInServer github;
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The first two cases are valid options with impossible values or company: a day in the
    // future, and an end without a start. The unknown option prints nothing on standard output, so
    // only its status tells the refusal.
    const Case cases[] = {
        {{"collect", "--date", "2999-01-01"}, "That day has not started yet: nothing to collect.\n"},
        {{"collect", "--to", "today"}, "An end date requires a start date.\n"},
        {{"collect", "--bogus"}, ""},
    };
    for (const auto& c : cases) {
        auto result = support::runProcess(MIRELDA_BINARY, withGlobals(config, github, c.args));
        EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
    // Counted once after the loop, since the server is shared by the cases: none of them may reach
    // the network.
    EXPECT_EQ(github.requestCount(), 0u);
}

TEST(CollectCommand, EndsWithTheTicketTitlesAndTheOpenWorkOfGitLabAndJira) {
    support::TempDir config;
    support::StandInServer gitlab;
    support::StandInServer jira;
    // Both addresses are only known once the servers run, so the settings are saved after them.
    saveSettingsIn(config, {{"timezone", "UTC"},
                            {"gitlab.url", gitlab.url()},
                            {"gitlab.token", "glpat-secret"},
                            {"jira.url", jira.url() + "/"},
                            {"jira.email", "ada@example.com"},
                            {"jira.token", "jira-api-secret"},
                            {"jira.project_keys", "QWTR"}});
    // The push names its ticket in lower case in the branch, qwtr-9-export, and has no commit
    // title.
    gitlab.on("GET", "/api/v4/events",
              Reply::json(json::array({{{"id", 501},
                                        {"project_id", 42},
                                        {"action_name", "pushed to"},
                                        {"created_at", "2025-03-04T10:00:00Z"},
                                        {"author_id", 7},
                                        {"push_data", {{"ref", "qwtr-9-export"}, {"commit_count", 1}}}}})));
    gitlab.on(
        "GET", "/api/v4/projects/42",
        Reply::json(
            {{"id", 42}, {"path_with_namespace", "grp/app"}, {"web_url", "https://gitlab.example/grp/app"}}));
    gitlab.on("GET", "/api/v4/user", Reply::json({{"id", 7}, {"username", "ada"}}));
    // The user's own merge request as a list gives it: without a merge status or a pipeline, which
    // the program has to fetch from the merge request itself.
    json own = {{"project_id", 42},
                {"iid", 38},
                {"title", "QWTR-9 Export the report"},
                {"references", {{"full", "grp/app!38"}}},
                {"web_url", "https://gitlab.example/grp/app/-/merge_requests/38"},
                {"created_at", "2025-03-03T09:00:00Z"},
                {"draft", false},
                {"author", {{"id", 7}, {"username", "ada"}}},
                {"reviewers", json::array({{{"username", "bob"}}})}};
    // Somebody else's merge request, waiting for a review. Its merge status is already in the
    // list, and its title has no ticket key, so its ref is expected to be absent.
    json theirs = {{"project_id", 43},
                   {"iid", 5},
                   {"title", "Faster search"},
                   {"references", {{"full", "grp/lib!5"}}},
                   {"created_at", "2025-03-04T08:00:00Z"},
                   {"draft", false},
                   {"detailed_merge_status", "not_approved"},
                   {"author", {{"id", 8}, {"name", "Bob"}, {"username", "bob"}}}};
    // Both lists come from the same path and differ only by the scope parameter, so one answer
    // serves both: created_by_me gives the user's own merge request, another scope the one to
    // review.
    gitlab.on("GET", "/api/v4/merge_requests", [&](const support::RecordedRequest& r) {
        return Reply::json(json::array({r.param("scope") == "created_by_me" ? own : theirs}));
    });
    // Supplies the two values the list left out, which appear below as the status "mergeable" and
    // the pipeline "running".
    gitlab.on(
        "GET", "/api/v4/projects/42/merge_requests/38",
        Reply::json({{"detailed_merge_status", "mergeable"}, {"head_pipeline", {{"status", "running"}}}}));
    // The asterisks stand for any project and any merge request. Nobody has approved, which gives
    // the "approvals":0 expected in the details.
    gitlab.on("GET", "/api/v4/projects/*/merge_requests/*/approvals",
              Reply::json({{"approved_by", json::array()}}));

    // The history entry below has this same account as its author, which is what makes the change
    // the user's own.
    jira.on("GET", "/rest/api/3/myself", Reply::json({{"accountId", "acc-ada"}}));
    json assigned = jiraApi::assignedIssue("QWTR-12", "Publish the report", "In Progress", "indeterminate",
                                           "2025-03-03T10:00:00.000+0100", {{"hierarchyLevel", 0}});
    // The status change is at 11:00+01:00 on 2025-03-04, 10:00 in UTC, so it falls within the
    // collected day and gives the one Jira event of the run.
    json changed = jiraApi::changedIssue(
        "QWTR-12", "acc-ada", "2025-03-01T10:00:00.000+0100",
        json::array({jiraApi::history("70", "acc-ada", "2025-03-04T11:00:00.000+0100",
                                      json::array({jiraApi::item("status", "To Do", "In Progress")}))}),
        json::array(), "Publish the report");
    jira.on("POST", "/rest/api/3/search/jql", [&](const support::RecordedRequest& r) {
        // The open work asks for the assigned tickets not done; the collector for the changed ones.
        bool openWork = r.json().value("jql", "").starts_with("assignee = currentUser()");
        return jiraApi::searchPage(json::array({openWork ? assigned : changed}));
    });
    // The titles of the two tickets met in this run: QWTR-9 from GitLab and QWTR-12 from Jira.
    // They make up the "2 title(s) looked up" below.
    jira.on("GET", "/rest/api/3/issue/QWTR-9", Reply::json({{"fields", {{"summary", "Export the report"}}}}));
    jira.on("GET", "/rest/api/3/issue/QWTR-12",
            Reply::json({{"fields", {{"summary", "Publish the report"}}}}));

    std::vector<std::string> args{"--config-dir", config.path().string(), "collect", "--date", "2025-03-04"};
    auto result = support::runProcess(MIRELDA_BINARY, args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // Ticket titles and open work come after the sources, in this order. Only the end of the
    // output is compared, so the lines of the sources before Jira are not checked here.
    const std::string ending =
        "[jira] 1 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"
        "[teams] not configured, skipped\n"
        "[tickets] 2 title(s) looked up\n"
        "[open work] gitlab: 1 mr(s), 1 review(s)\n"
        "[open work] jira: 1 ticket(s)\n";
    EXPECT_TRUE(result.out.ends_with(ending)) << result.out;
    for (const char* secret : {"glpat-secret", "jira-api-secret"}) {
        EXPECT_EQ(result.out.find(secret), std::string::npos);
        EXPECT_EQ(result.err.find(secret), std::string::npos);
    }

    auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
    // Keys sort as text, so QWTR-12 comes before QWTR-9: the character 1 is lower than 9.
    auto tickets = db.select("SELECT key, summary FROM tickets ORDER BY key");
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(store::textOf(tickets[0]["key"]), "QWTR-12");
    EXPECT_EQ(store::textOf(tickets[0]["summary"]), "Publish the report");
    EXPECT_EQ(store::textOf(tickets[1]["key"]), "QWTR-9");
    EXPECT_EQ(store::textOf(tickets[1]["summary"]), "Export the report");

    // Sorted by id so that the rows can be compared with the expected list position by position.
    auto items =
        db.select("SELECT source, kind, key, ref, title, status, since, details FROM work_items ORDER BY id");
    // Fatal, because the loop below uses the row number as an index into a list of three; a fourth
    // row would read past its end.
    ASSERT_EQ(items.size(), 3u);
    struct Expected {
        const char* source;
        const char* kind;
        const char* key;
        // Optional because a title without a ticket key leaves the column null, as for "Faster
        // search".
        std::optional<std::string> ref;
        const char* title;
        const char* status;
        const char* since;
        const char* details;
    };
    // A merge request's title is shown with its number in front, "!38 ...", while its key is the
    // full reference with the project. The Jira time 10:00+01:00 is stored as 09:00 in UTC. The
    // details are compared as text, so the order of their fields counts too.
    const Expected expected[] = {
        {"gitlab", "mr", "grp/app!38", "QWTR-9", "!38 QWTR-9 Export the report", "mergeable",
         "2025-03-03 09:00:00",
         R"({"draft":false,"conflicts":false,"pipeline":"running","approvals":0,"reviewers":["bob"]})"},
        {"gitlab", "review", "grp/lib!5", std::nullopt, "!5 Faster search", "not_approved",
         "2025-03-04 08:00:00", R"({"author":"Bob"})"},
        {"jira", "ticket", "QWTR-12", "QWTR-12", "Publish the report", "In Progress", "2025-03-03 09:00:00",
         R"({"category":"indeterminate","epic":false})"},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = items[i];
        const auto& want = expected[i];
        EXPECT_EQ(store::textOf(row["source"]), want.source);
        EXPECT_EQ(store::textOf(row["kind"]), want.kind);
        EXPECT_EQ(store::textOf(row["key"]), want.key);
        EXPECT_EQ(store::textOf(row["ref"]), want.ref);
        EXPECT_EQ(store::textOf(row["title"]), want.title);
        EXPECT_EQ(store::textOf(row["status"]), want.status);
        EXPECT_EQ(store::textOf(row["since"]), want.since);
        EXPECT_EQ(store::textOf(row["details"]), want.details);
    }
}

TEST(CollectCommand, ALongRangeSaysWhatItCostsAndNeedsYesOutsideATerminal) {
    support::TempDir config;
    saveSettingsIn(config, {{"timezone", "UTC"}, {"github.username", "ada"}, {"github.token", "ghp_secret"}});
    support::StandInServer github;
    github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
    github.on("GET", "/users/ada/events", Reply::json(json::array()));
    // Both ends are included: 25 years of 365 days are 9125, and the seven leap years from 2000 to
    // 2024 bring that to 9132.
    std::vector<std::string> args{"collect", "--from", "2000-01-01", "--to", "2024-12-31"};
    // 9132 days in pieces of a week.
    const std::string estimate =
        "This collection covers 9132 day(s) from github: about 1305 requests, about 11 min at about 0.5 s "
        "per "
        "request. GitHub limits how often it may be searched, so a span this long may stop on its rate "
        "limit: a "
        "backfill paces itself to stay under it.\n";

    auto refused = support::runProcess(MIRELDA_BINARY, withGlobals(config, github, args));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(
        refused.err,
        estimate + "Not started: add --yes to start it without this question (from cron or a script).\n");
    // The refusal comes from the estimate alone, before any request; the accepted run below starts
    // from a count of zero.
    EXPECT_EQ(github.requestCount(), 0u);

    args.push_back("--yes");
    auto started = support::runProcess(MIRELDA_BINARY, withGlobals(config, github, args));
    EXPECT_EQ(started.exitCode, 0) << started.err;
    EXPECT_EQ(started.err, estimate);
    // 9132 days divided by 7 is 1304.57, rounded up to 1305 searches. At 0.5 s each that is 652.5
    // s, the 11 minutes of the estimate.
    EXPECT_EQ(github.requests("GET", "/search/commits").size(), 1305u);
    // The end of the range is the midnight after the last day, so --to 2024-12-31 prints as
    // 2025-01-01 00:00.
    EXPECT_NE(started.out.find("[github] 0 event(s) from 2000-01-01 00:00 to 2025-01-01 00:00"),
              std::string::npos)
        << started.out;
}

#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/settings.h"
#include "support/config_folder.h"
#include "support/github_answers.h"
#include "support/jira_answers.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
namespace github = mirelda::testing::github;
namespace dc = mirelda::testing::jira::datacenter;
using nlohmann::json;
using support::Reply;
using support::saveSettingsIn;

namespace {

// One hit of GitHub's commit search. The author date lies on 2025-03-04, the default day of
// collectDay, and `web` makes the link point at the server that gave the answer, so a test can
// tell whose commit was stored.
json commitItem(const std::string& sha, const std::string& message, const std::string& web) {
    return {{"sha", sha},
            {"html_url", web + "/o/app/commit/" + sha},
            {"repository", {{"id", 1}, {"full_name", "o/app"}}},
            {"commit", {{"message", message}, {"author", {{"date", "2025-03-04T08:00:00Z"}}}}}};
}

// A GitHub (github.com or an Enterprise Server under /api/v3) whose commit search finds one commit.
void answerCommits(support::StandInServer& server, const std::string& prefix, const std::string& sha,
                   const std::string& message) {
    server.on("GET", prefix + "/search/commits",
              github::enterprise(Reply::json({{"items", {commitItem(sha, message, server.url())}}})));
    // The events feed is answered with an empty list, so the commit found by the search is the
    // only event an account yields.
    server.on("GET", prefix + "/users/*/events", Reply::json(json::array()));
}

// The endpoint option redirects the github.com API to the local server. The Enterprise account
// needs no such option: its address comes from its own url setting.
std::vector<std::string> collectDay(const support::TempDir& config, const support::StandInServer& dotCom,
                                    const std::string& day = "2025-03-04") {
    return {"--config-dir",
            config.path().string(),
            "--endpoint",
            "github-api=" + dotCom.url(),
            "collect",
            "--date",
            day};
}

// Opens the file that the binary used, for reading back what a run stored. mustExist because the
// file has to be there already by the time a test looks.
store::Database openIn(const support::TempDir& config) {
    return store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
}

}  // namespace

// Starts with one account, adds the second through the command line and collects the same day
// again. The rows must come to two: the first commit is recognised and keeps its row, and the
// second account's commit with the same sha gets its own.
TEST(Accounts, TwoGitHubAccountsOnTwoHostsAreCollectedInOneRunAndTheFirstKeepsItsIds) {
    support::TempDir config;
    support::StandInServer dotCom;
    support::StandInServer ghes;
    answerCommits(dotCom, "", "c0ffee", "QWTR-4 export");
    // The same commit id on the company's server: another commit, which must not replace the first.
    answerCommits(ghes, "/api/v3", "c0ffee", "QWTR-5 import");
    saveSettingsIn(config, {{"timezone", "UTC"}, {"github.username", "ada"}, {"github.token", "ghp_first"}});

    auto first = support::runProcess(MIRELDA_BINARY, collectDay(config, dotCom));
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    // Taken between the two runs, to compare with the id of the same row after the second account
    // has joined.
    auto idBefore = store::integerOf(openIn(config).select("SELECT id FROM events").at(0).at(0));

    // A second account, as `mirelda config set` adds it.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"github@work.url", ghes.url()}, {"github@work.username", "ada-corp"}}) {
        auto set = support::runProcess(MIRELDA_BINARY,
                                       {"--config-dir", config.path().string(), "config", "set", key, value});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    // With "-" as the value the token is read from standard input, so it does not appear among the
    // process arguments. The closing newline must not become part of it, which the Authorization
    // check below would show.
    auto token = support::runProcess(
        MIRELDA_BINARY, {"--config-dir", config.path().string(), "config", "set", "github@work.token", "-"},
        {}, {}, "ghes_second\n");
    ASSERT_EQ(token.exitCode, 0) << token.err;

    auto second = support::runProcess(MIRELDA_BINARY, collectDay(config, dotCom));
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("[github] 1 event(s) from"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("[github@work] 1 event(s) from"), std::string::npos) << second.out;

    auto db = openIn(config);
    // Ordered by id, the row of the first run comes before the one that the second run added.
    auto rows = db.select("SELECT id, external_id, ref, url FROM events ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(store::integerOf(rows[0]["id"]), idBefore);
    EXPECT_EQ(store::textOf(rows[0]["external_id"]), "c0ffee");
    EXPECT_EQ(store::textOf(rows[0]["ref"]), "QWTR-4");
    // The label in front keeps the two equal shas apart; the first account's id stays without one.
    EXPECT_EQ(store::textOf(rows[1]["external_id"]), "@work:c0ffee");
    EXPECT_EQ(store::textOf(rows[1]["url"]), ghes.url() + "/o/app/commit/c0ffee");

    // Each token went to its own host only.
    for (const auto& request : dotCom.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer ghp_first");
    }
    // Without this the loop below would pass when the server had received nothing at all.
    ASSERT_FALSE(ghes.requests().empty());
    for (const auto& request : ghes.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer ghes_second");
        EXPECT_TRUE(request.path.starts_with("/api/v3/")) << request.path;
    }
    // The search has to begin with the account's own user name, ada-corp and not ada. A missing
    // parameter becomes an empty string, in which nothing is found, so that fails as well.
    EXPECT_EQ(
        ghes.requests("GET", "/api/v3/search/commits").at(0).param("q").value_or("").find("author:ada-corp"),
        0u);
}

// One account is refused with a 401 while the other answers normally. The run must still store the
// good account's commit, yet report the failure through its exit code.
TEST(Accounts, AnAccountsFailureIsLoggedWithItsLabelAndTheOthersGoOn) {
    support::TempDir config;
    support::StandInServer dotCom;
    support::StandInServer ghes;
    answerCommits(dotCom, "", "c0ffee", "QWTR-4 export");
    ghes.on("GET", "/api/v3/search/commits",
            github::enterprise(Reply::json({{"message", "Bad credentials"}}, 401)));
    saveSettingsIn(config, {{"timezone", "UTC"},
                            {"github.username", "ada"},
                            {"github.token", "ghp_first"},
                            {"github@work.url", ghes.url()},
                            {"github@work.username", "ada-corp"},
                            {"github@work.token", "ghes_refused"}});

    auto run = support::runProcess(MIRELDA_BINARY, collectDay(config, dotCom));
    // One failed account is enough for exit code 1, even though the other one was collected.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // Both streams are searched together, so the test does not depend on which of them a message
    // goes to.
    const std::string all = run.out + run.err;
    EXPECT_NE(all.find("[github] 1 event(s) from"), std::string::npos) << all;
    // The message has to carry the server's own reason and name the setting to change, with its
    // label, so that the user does not replace the other account's token.
    EXPECT_NE(
        all.find("[github@work] GitHub refused the token (Bad credentials): create a new one and save it in "
                 "github@work.token."),
        std::string::npos)
        << all;
    // The refused token itself must not be printed in either stream.
    EXPECT_EQ(all.find("ghes_refused"), std::string::npos);
    EXPECT_EQ(store::integerOf(openIn(config).select("SELECT count(*) FROM events").at(0).at(0)), 1);
}

// A Jira Cloud site and a Data Center site both have a ticket QWTR-1, with different titles.
// Events, ticket titles and open work must each keep two entries, told apart by the account's
// label.
TEST(Accounts, TwoJiraSitesWithTheSameProjectKeyStayApart) {
    support::TempDir config;
    support::StandInServer cloud;
    support::StandInServer dataCenter;
    // Both tickets are created at this moment, inside the collected day in UTC, so each site
    // yields one event.
    const std::string created = "2025-03-04T09:00:00.000+0000";
    cloud.on("GET", "/rest/api/3/myself", Reply::json({{"accountId", "acc-ada"}}));
    cloud.on("POST", "/rest/api/3/search/jql",
             support::jira::searchPage(json::array({support::jira::changedIssue(
                 "QWTR-1", "acc-ada", created, json::array(), json::array(), "Cloud ticket")})));
    cloud.on("GET", "/rest/api/3/issue/QWTR-1",
             Reply::json({{"key", "QWTR-1"}, {"fields", {{"summary", "Cloud ticket"}}}}));
    dataCenter.on("GET", "/rest/api/2/myself", Reply::json(dc::myself("JIRAUSER1", "ada")));
    // json::array: braces around one json would copy it with some compilers instead of listing it.
    const json dcIssues = json::array(
        {dc::changedIssue("QWTR-1", "JIRAUSER1", created, json::array(), json::array(), "Client ticket")});
    // Answered by a function because searchPage builds the page from the request it receives. The
    // issues are captured by reference, so they must live for as long as requests can come in.
    dataCenter.on("POST", "/rest/api/2/search",
                  [&dcIssues](const support::RecordedRequest& r) { return dc::searchPage(r, dcIssues); });
    dataCenter.on("GET", "/rest/api/2/issue/QWTR-1",
                  Reply::json({{"key", "QWTR-1"}, {"fields", {{"summary", "Client ticket"}}}}));
    // Both accounts are given the project key QWTR on purpose: the key alone then cannot say which
    // site a ticket belongs to.
    saveSettingsIn(config, {{"timezone", "UTC"},
                            {"gitlab.url", ""},
                            {"jira.url", cloud.url()},
                            {"jira.email", "ada@example.com"},
                            {"jira.token", "cloud-token"},
                            {"jira.project_keys", "QWTR"},
                            {"jira@client.url", dataCenter.url()},
                            {"jira@client.kind", "datacenter"},
                            {"jira@client.token", "dc-pat"},
                            {"jira@client.project_keys", "QWTR"}});

    auto run = support::runProcess(
        MIRELDA_BINARY, {"--config-dir", config.path().string(), "collect", "--date", "2025-03-04"});
    const std::string all = run.out + run.err;
    EXPECT_NE(all.find("[jira] 1 event(s) from"), std::string::npos) << all;
    EXPECT_NE(all.find("[jira@client] 1 event(s) from"), std::string::npos) << all;

    auto db = openIn(config);
    auto events = db.select("SELECT external_id, ref, url FROM events ORDER BY id");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(store::textOf(events[0]["external_id"]), "QWTR-1:created");
    EXPECT_EQ(store::textOf(events[0]["ref"]), "QWTR-1");
    EXPECT_EQ(store::textOf(events[1]["external_id"]), "@client:QWTR-1:created");
    // The label goes into the reference but not into the link below, since the site itself knows
    // the ticket only as QWTR-1.
    EXPECT_EQ(store::textOf(events[1]["ref"]), "QWTR-1@client");
    EXPECT_EQ(store::textOf(events[1]["url"]), dataCenter.url() + "/browse/QWTR-1");

    // "QWTR-1" sorts before "QWTR-1@client", being its beginning, so the cloud ticket comes first.
    // The same holds for the sources "jira" and "jira@client" further down.
    auto titles = db.select("SELECT key, summary FROM tickets ORDER BY key");
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(store::textOf(titles[0]["key"]), "QWTR-1");
    EXPECT_EQ(store::textOf(titles[0]["summary"]), "Cloud ticket");
    EXPECT_EQ(store::textOf(titles[1]["key"]), "QWTR-1@client");
    EXPECT_EQ(store::textOf(titles[1]["summary"]), "Client ticket");

    // Cloud requests must use Basic authentication, Data Center ones the bearer token and version
    // 2 of the API. A request without the header fails here too, as it is read as an empty string.
    for (const auto& request : cloud.requests()) {
        EXPECT_TRUE(request.header("Authorization").value_or("").starts_with("Basic ")) << request.path;
    }
    for (const auto& request : dataCenter.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer dc-pat") << request.path;
        EXPECT_TRUE(request.path.starts_with("/rest/api/2/")) << request.path;
    }
    auto work = db.select("SELECT source, key FROM work_items ORDER BY source");
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(store::textOf(work[0]["source"]), "jira");
    EXPECT_EQ(store::textOf(work[1]["source"]), "jira@client");
    EXPECT_EQ(store::textOf(work[1]["key"]), "QWTR-1@client");
}

// Two instances give the same answers down to the event id, the project id and the user, so only
// the account can tell their events apart. The addresses in the project answers differ, which
// shows where each link came from.
TEST(Accounts, TwoGitLabInstancesEachGiveTheirEventsAndOpenWorkUnderTheirOwnAccount) {
    support::TempDir config;
    support::StandInServer first;
    support::StandInServer client;
    for (auto* gitlab : {&first, &client}) {
        // Both instances number their events alike.
        gitlab->on("GET", "/api/v4/events",
                   Reply::json(json::array({{{"id", 501},
                                             {"project_id", 42},
                                             {"action_name", "pushed to"},
                                             {"created_at", "2025-03-04T10:00:00Z"},
                                             {"author_id", 7},
                                             {"push_data", {{"ref", "main"}, {"commit_count", 1}}}}})));
        gitlab->on(
            "GET", "/api/v4/projects/42",
            Reply::json(
                {{"id", 42}, {"path_with_namespace", "grp/app"}, {"web_url", gitlab->url() + "/grp/app"}}));
        // The user's id equals the author_id of the event above.
        gitlab->on("GET", "/api/v4/user", Reply::json({{"id", 7}, {"username", "ada"}}));
        // No merge request is open, which is what the "nothing open" line of the output is checked
        // against.
        gitlab->on("GET", "/api/v4/merge_requests", Reply::json(json::array()));
    }
    saveSettingsIn(config, {{"timezone", "UTC"},
                            {"gitlab.url", first.url()},
                            {"gitlab.token", "glpat-first"},
                            {"gitlab@client.url", client.url()},
                            {"gitlab@client.token", "glpat-client"}});

    auto run = support::runProcess(
        MIRELDA_BINARY, {"--config-dir", config.path().string(), "collect", "--date", "2025-03-04"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[gitlab] 1 event(s) from"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[gitlab@client] 1 event(s) from"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[open work] gitlab@client: nothing open"), std::string::npos) << run.out;

    auto rows = openIn(config).select("SELECT external_id, url FROM events ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(store::textOf(rows[0]["external_id"]), "501");
    EXPECT_EQ(store::textOf(rows[1]["external_id"]), "@client:501");
    // Built from the web_url of the client's own project answer and the pushed branch, main.
    EXPECT_EQ(store::textOf(rows[1]["url"]), client.url() + "/grp/app/-/commits/main");
    // Each server must have seen its own account's token and no other.
    for (const auto& request : first.requests()) {
        EXPECT_EQ(request.header("PRIVATE-TOKEN"), "glpat-first");
    }
    for (const auto& request : client.requests()) {
        EXPECT_EQ(request.header("PRIVATE-TOKEN"), "glpat-client");
    }
}

#include <gtest/gtest.h>

#include "app/text.h"
#include "app/time.h"
#include "collect/collection_run.h"
#include "collect/http_client.h"
#include "collect/open_work.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using app::fromDbTime;
using nlohmann::json;
using support::Reply;
using support::StandInServer;

namespace {

// A database, settings for GitLab and Jira, and a stand-in Jira site.
class OpenWorkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runMigrations(db);
        settings = store::defaultSettings();
        settings["gitlab.url"] = "https://gitlab.example";
        settings["gitlab.token"] = " gl-secret ";
        settings["jira.url"] = jira.url() + "//";
        settings["jira.email"] = "ada@example.com";
        settings["jira.token"] = "jira-secret-token";
        settings["jira.project_keys"] = "QWTR";
        jira.on("POST", "/rest/api/3/search/jql", Reply::json({{"issues", json::array()}}));
    }

    collect::OpenWork openWork() const { return collect::OpenWork(settings, db); }

    std::vector<std::string> detailsTexts(const std::string& source) const {
        std::vector<std::string> out;
        for (const auto& row :
             db.select("SELECT details FROM work_items WHERE source = ? ORDER BY id", {source})) {
            out.push_back(store::textOf(row["details"]).value_or("<null>"));
        }
        return out;
    }

    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer jira;
    app::FixedClock clock{fromDbTime("2025-03-10 12:00:00")};
};

}  // namespace

TEST_F(OpenWorkTest, ConfiguredListsJiraWhenItsSettingsAreComplete) {
    EXPECT_EQ(openWork().configured(), (std::vector<std::string>{"jira"}));
    settings["jira.email"] = "";
    EXPECT_TRUE(openWork().configured().empty());
}

TEST_F(OpenWorkTest, JiraListsAssignedTicketsPageByPage) {
    std::string longSummary;
    for (int i = 0; i < 75; ++i) {
        longSummary += "\u00e9t\u00e9 ";
    }
    ASSERT_EQ(app::codePointCount(longSummary), 300u);
    json epic = {{"key", "QWTR-1"},
                 {"fields",
                  {{"summary", longSummary},
                   {"status", {{"name", "In Progress"}, {"statusCategory", {{"key", "indeterminate"}}}}},
                   {"statuscategorychangedate", "2025-03-03T09:00:00.000+0100"},
                   {"issuetype", {{"name", "Epic"}, {"hierarchyLevel", 1}}}}}};
    json bare = {{"key", "QWTR-2"}, {"fields", {{"issuetype", {{"name", "Task"}}}}}};
    jira.on("POST", "/rest/api/3/search/jql",
            {Reply::json({{"issues", {epic}}, {"nextPageToken", "next-1"}}),
             Reply::json({{"issues", {bare}}}), Reply::json({{"issues", {epic}}})});

    EXPECT_EQ(openWork().refresh("jira"), "2 ticket(s)");

    auto items = collect::listWorkItems(db);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, "ticket");
    EXPECT_EQ(items[0].key, "QWTR-1");
    EXPECT_EQ(items[0].ref, "QWTR-1");
    EXPECT_EQ(items[0].title, app::firstCodePoints(longSummary, 255));
    EXPECT_EQ(app::codePointCount(items[0].title), 255u);
    EXPECT_EQ(items[0].status, "In Progress");
    EXPECT_EQ(items[0].url, jira.url() + "/browse/QWTR-1");
    EXPECT_EQ(items[0].since, fromDbTime("2025-03-03 08:00:00"));
    EXPECT_EQ(items[1].title, "");
    EXPECT_FALSE(items[1].status);
    EXPECT_FALSE(items[1].since);
    EXPECT_EQ(detailsTexts("jira"), (std::vector<std::string>{R"({"category":"indeterminate","epic":true})",
                                                              R"({"category":null,"epic":false})"}));

    auto search = jira.requests("POST", "/rest/api/3/search/jql");
    ASSERT_EQ(search.size(), 2u);
    json first = {{"jql",
                   "assignee = currentUser() AND statusCategory != Done ORDER BY "
                   "updated DESC"},
                  {"maxResults", 100},
                  {"fields", {"summary", "status", "statuscategorychangedate", "issuetype"}}};
    EXPECT_EQ(search[0].json(), first);
    first["nextPageToken"] = "next-1";
    EXPECT_EQ(search[1].json(), first);
    EXPECT_EQ(search[0].header("Authorization"), "Basic YWRhQGV4YW1wbGUuY29tOmppcmEtc2VjcmV0LXRva2Vu");
    EXPECT_EQ(search[0].header("X-Atlassian-Token"), "no-check");
}

TEST_F(OpenWorkTest, NothingOpenReplacesTheSourcesRowsOnly) {
    db.execute(
        "INSERT INTO work_items (source, kind, key, title, fetched_at) "
        "VALUES ('gitlab', 'mr', 'grp/app!1', '!1 mine', '2025-03-09 12:00:00')");
    jira.on("POST", "/rest/api/3/search/jql", Reply::json({{"issues", {{{"key", "QWTR-1"}}}}}));
    ASSERT_EQ(openWork().refresh("jira"), "1 ticket(s)");

    for (auto reply :
         {Reply::text(""), Reply::text("<html>"), Reply::json({{"issues", {{{"no key", 1}}}}})}) {
        jira.on("POST", "/rest/api/3/search/jql", reply);
        EXPECT_EQ(openWork().refresh("jira"), "nothing open");
    }
    auto items = collect::listWorkItems(db);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].source, "gitlab");
}

TEST_F(OpenWorkTest, AFailedFetchLeavesThePreviousRowsInPlace) {
    jira.on("POST", "/rest/api/3/search/jql",
            {Reply::json({{"issues", {{{"key", "QWTR-1"}}, {{"key", "QWTR-2"}}}}}),
             Reply::json({{"issues", {{{"key", "QWTR-1"}}}}, {"nextPageToken", "p2"}}),
             Reply::text("boom", 500)});
    ASSERT_EQ(openWork().refresh("jira"), "2 ticket(s)");
    auto before = collect::listWorkItems(db);

    // The second page fails after its retry: nothing of the first page replaces the stored list.
    EXPECT_THROW(openWork().refresh("jira"), collect::HttpError);
    EXPECT_EQ(jira.requests("POST", "/rest/api/3/search/jql").size(), 4u);

    auto after = collect::listWorkItems(db);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].key, before[i].key);
    }
}

TEST_F(OpenWorkTest, TheRunStepLogsTheResultOrTheFailure) {
    jira.on("POST", "/rest/api/3/search/jql",
            {Reply::json({{"issues", {{{"key", "QWTR-1"}}}}}), Reply::text("Unauthorized", 401)});
    {
        collect::RunLog log;
        EXPECT_FALSE(collect::refreshOpenWork(db, settings, log));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, collect::LogLevel::info);
        EXPECT_EQ(log.lines()[0].text, "[open work] jira: 1 ticket(s)");
    }
    {
        collect::RunLog log;
        EXPECT_TRUE(collect::refreshOpenWork(db, settings, log));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, collect::LogLevel::error);
        EXPECT_EQ(log.lines()[0].text, "[open work] jira: HTTP 401 from 127.0.0.1:" +
                                           std::to_string(jira.port()) + ": Unauthorized");
        EXPECT_EQ(log.text().find("secret"), std::string::npos);
    }
    settings["jira.url"] = "";
    collect::RunLog quiet;
    EXPECT_FALSE(collect::refreshOpenWork(db, settings, quiet));
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(OpenWorkTest, UnreadableDetailsReadAsAnEmptyObject) {
    db.execute(
        "INSERT INTO work_items (source, kind, key, ref, title, status, "
        "url, since, details, fetched_at) "
        "VALUES ('jira', 'ticket', 'QWTR-1', NULL, 't', NULL, NULL, NULL, "
        "'not json', '2025-03-10 12:00:00'), "
        "('jira', 'ticket', 'QWTR-2', NULL, 't', NULL, NULL, '', NULL, "
        "'2025-03-10 12:00:00')");
    auto items = collect::listWorkItems(db);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item.details, json::object());
        EXPECT_FALSE(item.since);
    }
}

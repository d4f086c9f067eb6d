#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/text.h"
#include "base/time.h"
#include "collect/collection_run.h"
#include "collect/open_work.h"
#include "net/http_client.h"
#include "store/migrations.h"
#include "store/work_items.h"
#include "support/jira_answers.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using base::fromDbTime;
using nlohmann::json;
using support::RecordedRequest;
using support::Reply;
using support::StandInServer;

namespace {

json mergeRequest(int projectId, int iid, int authorId, const std::string& title) {
    const std::string id = std::to_string(projectId) + "!" + std::to_string(iid);
    return {{"id", projectId * 1000 + iid},
            {"project_id", projectId},
            {"iid", iid},
            {"title", title},
            {"source_branch", "feature"},
            {"references", {{"short", "!" + std::to_string(iid)}, {"full", "grp/app" + id}}},
            {"web_url", "https://gitlab.example/grp/app/-/merge_requests/" + std::to_string(iid)},
            {"created_at", "2025-03-01T10:00:00.000Z"},
            {"draft", false},
            {"has_conflicts", false},
            {"author", {{"id", authorId}, {"name", "Author " + std::to_string(authorId)}, {"username", "u"}}},
            {"reviewers", json::array()}};
}

json approvedBy(std::initializer_list<int> userIds) {
    json list = json::array();
    for (int id : userIds) {
        list.push_back({{"user", {{"id", id}, {"username", "x"}}}});
    }
    return {{"approved", !list.empty()}, {"approved_by", list}};
}

// A database, settings for GitLab and Jira, and stand-ins for both. GitLab answers its lists from
// `created` and `toReview`, the merge requests' own records from `records` (an empty answer for others)
// and their approvals from `approvals` (nobody approved for others). The GitLab user is 7, "ada".
class OpenWorkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runMigrations(db);
        settings = store::defaultSettings();
        settings["gitlab.url"] = " " + gitlab.url() + "/ ";
        settings["gitlab.token"] = " gl-secret ";
        settings["jira.url"] = jira.url() + "//";
        settings["jira.email"] = "ada@example.com";
        settings["jira.token"] = "jira-secret-token";
        settings["jira.project_keys"] = "QWTR";
        jira.on("POST", "/rest/api/3/search/jql", support::jira::searchPage(json::array()));
        answerAsUsual();
    }

    void answerAsUsual() {
        gitlab.on("GET", "/api/v4/user", Reply::json({{"id", 7}, {"username", "ada"}, {"name", "Ada"}}));
        gitlab.on("GET", "/api/v4/merge_requests", [this](const RecordedRequest& r) {
            return Reply::json(r.param("scope") == "created_by_me" ? created : toReview);
        });
        gitlab.on("GET", "/api/v4/projects/*/merge_requests/*", [this](const RecordedRequest& r) {
            auto found = records.find(r.path);
            return found == records.end() ? Reply::text("") : Reply::json(found->second);
        });
        gitlab.on("GET", "/api/v4/projects/*/merge_requests/*/approvals", [this](const RecordedRequest& r) {
            auto found = approvals.find(r.path);
            return Reply::json(found == approvals.end() ? approvedBy({}) : found->second);
        });
    }

    collect::OpenWork openWork() const {
        return collect::OpenWork(mirelda::store::parseSettings(settings), db);
    }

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
    // Read by the stand-in's threads only while a refresh runs, never written then; declared before
    // the servers so that they outlive them.
    json created = json::array();
    json toReview = json::array();
    std::map<std::string, json> records;
    std::map<std::string, json> approvals;
    StandInServer gitlab;
    StandInServer jira;
    base::FixedClock clock{fromDbTime("2025-03-10 12:00:00")};
};

}  // namespace

TEST_F(OpenWorkTest, ConfiguredListsGitLabThenJiraWhenTheirSettingsAreComplete) {
    EXPECT_EQ(openWork().configured(), (std::vector<std::string>{"gitlab", "jira"}));
    settings["gitlab.token"] = " ";
    EXPECT_EQ(openWork().configured(), (std::vector<std::string>{"jira"}));
    settings["gitlab.token"] = "gl-secret";
    settings["jira.email"] = "";
    EXPECT_EQ(openWork().configured(), (std::vector<std::string>{"gitlab"}));
    settings["gitlab.url"] = "";
    EXPECT_TRUE(openWork().configured().empty());
}

TEST_F(OpenWorkTest, GitLabListsOwnMergeRequestsThenThoseWaitingForTheUsersReview) {
    auto own = mergeRequest(5, 38, 7, "QWTR-12 fix the login");
    own["has_conflicts"] = true;
    own["detailed_merge_status"] = "checking";
    own["reviewers"] = json::array({{{"username", "bob"}}, {{"username", "cy"}}});
    auto ownDraft = mergeRequest(6, 2, 7, "tidy up");
    ownDraft.erase("references");
    ownDraft["source_branch"] = "qwtr-99-cleanup";
    ownDraft["draft"] = true;
    created = json::array({own, ownDraft});
    records["/api/v4/projects/5/merge_requests/38"] = {{"detailed_merge_status", "mergeable"},
                                                       {"head_pipeline", {{"id", 1}, {"status", "success"}}}};
    approvals["/api/v4/projects/5/merge_requests/38/approvals"] = approvedBy({9, 10});

    auto draft = mergeRequest(8, 1, 20, "draft to review");
    draft["draft"] = true;
    auto approved = mergeRequest(8, 2, 20, "already approved");
    approvals["/api/v4/projects/8/merge_requests/2/approvals"] = approvedBy({9, 7});
    auto review = mergeRequest(8, 3, 20, "QWTR-5 add export");
    review["detailed_merge_status"] = "mergeable";
    review["created_at"] = "2025-03-02T08:30:00+01:00";
    std::string longTitle;
    for (int i = 0; i < 75; ++i) {
        longTitle += "\u00e9t\u00e9 ";
    }
    ASSERT_EQ(base::codePointCount(longTitle), 300u);
    auto unnamedAuthor = mergeRequest(8, 4, 21, longTitle);
    unnamedAuthor["author"] = {{"id", 21}, {"username", "dee"}};
    approvals["/api/v4/projects/8/merge_requests/4/approvals"] = approvedBy({9});
    // The user's own merge request, where the user is also a reviewer, comes first in the review list.
    toReview = json::array({own, draft, approved, review, unnamedAuthor});

    EXPECT_EQ(openWork().refresh("gitlab"), "2 mr(s), 2 review(s)");

    auto items = store::listWorkItems(db);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].source, "gitlab");
    EXPECT_EQ(items[0].kind, "mr");
    EXPECT_EQ(items[0].key, "grp/app5!38");
    EXPECT_EQ(items[0].ref, "QWTR-12");
    EXPECT_EQ(items[0].title, "!38 QWTR-12 fix the login");
    EXPECT_EQ(items[0].status, "mergeable");
    EXPECT_EQ(items[0].url, "https://gitlab.example/grp/app/-/merge_requests/38");
    EXPECT_EQ(items[0].since, fromDbTime("2025-03-01 10:00:00"));
    EXPECT_EQ(items[0].fetchedAt, fromDbTime("2025-03-10 12:00:00"));
    EXPECT_EQ(items[1].kind, "mr");
    EXPECT_EQ(items[1].key, "6!2");
    EXPECT_EQ(items[1].ref, "QWTR-99");
    EXPECT_FALSE(items[1].status);
    EXPECT_EQ(items[2].kind, "review");
    EXPECT_EQ(items[2].key, "grp/app8!3");
    EXPECT_EQ(items[2].ref, "QWTR-5");
    EXPECT_EQ(items[2].title, "!3 QWTR-5 add export");
    EXPECT_EQ(items[2].status, "mergeable");
    EXPECT_EQ(items[2].since, fromDbTime("2025-03-02 07:30:00"));
    EXPECT_EQ(items[3].kind, "review");
    EXPECT_EQ(items[3].key, "grp/app8!4");
    EXPECT_FALSE(items[3].ref);
    EXPECT_FALSE(items[3].status);
    EXPECT_EQ(items[3].title, base::firstCodePoints("!4 " + longTitle, 255));
    EXPECT_EQ(base::codePointCount(items[3].title), 255u);
    EXPECT_EQ(
        detailsTexts("gitlab"),
        (std::vector<std::string>{
            R"({"draft":false,"conflicts":true,"pipeline":"success","approvals":2,"reviewers":["bob","cy"]})",
            R"({"draft":true,"conflicts":false,"pipeline":null,"approvals":0,"reviewers":[]})",
            R"({"author":"Author 20"})",
            R"({"author":"dee"})",
        }));

    auto lists = gitlab.requests("GET", "/api/v4/merge_requests");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].query, (std::vector<std::pair<std::string, std::string>>{
                                  {"scope", "created_by_me"}, {"state", "opened"}, {"per_page", "100"}}));
    EXPECT_EQ(lists[1].query,
              (std::vector<std::pair<std::string, std::string>>{
                  {"reviewer_username", "ada"}, {"scope", "all"}, {"state", "opened"}, {"per_page", "100"}}));
    std::vector<std::string> paths;
    for (const auto& r : gitlab.requests()) {
        EXPECT_EQ(r.header("PRIVATE-TOKEN"), "gl-secret");
        paths.push_back(r.path);
    }
    // Approvals are asked only for merge requests that are neither the user's own nor drafts.
    EXPECT_EQ(
        paths,
        (std::vector<std::string>{
            "/api/v4/user", "/api/v4/merge_requests", "/api/v4/projects/5/merge_requests/38",
            "/api/v4/projects/5/merge_requests/38/approvals", "/api/v4/projects/6/merge_requests/2",
            "/api/v4/projects/6/merge_requests/2/approvals", "/api/v4/merge_requests",
            "/api/v4/projects/8/merge_requests/2/approvals", "/api/v4/projects/8/merge_requests/3/approvals",
            "/api/v4/projects/8/merge_requests/4/approvals"}));
}

TEST_F(OpenWorkTest, OlderGitLabsMarkDraftsAsWorkInProgress) {
    auto own = mergeRequest(5, 38, 7, "WIP: export");
    own.erase("draft");
    own["work_in_progress"] = true;
    created = json::array({own});
    auto wip = mergeRequest(8, 1, 20, "not ready");
    wip.erase("draft");
    wip["work_in_progress"] = true;
    auto ready = mergeRequest(8, 2, 20, "ready");
    ready.erase("draft");
    ready["work_in_progress"] = false;
    toReview = json::array({wip, ready});

    EXPECT_EQ(openWork().refresh("gitlab"), "1 mr(s), 1 review(s)");

    auto items = store::listWorkItems(db);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].key, "grp/app5!38");
    EXPECT_EQ(items[1].key, "grp/app8!2");
    EXPECT_EQ(detailsTexts("gitlab").at(0),
              R"({"draft":true,"conflicts":false,"pipeline":null,"approvals":0,"reviewers":[]})");
    EXPECT_TRUE(gitlab.requests("GET", "/api/v4/projects/8/merge_requests/1/approvals").empty());
}

TEST_F(OpenWorkTest, OnlyTheFirstHundredMergeRequestsOfEachGitLabListAreRead) {
    for (int iid = 1; iid <= 101; ++iid) {
        created.push_back(mergeRequest(5, iid, 7, "mine"));
        toReview.push_back(mergeRequest(9, iid, 20, "theirs"));
    }
    EXPECT_EQ(openWork().refresh("gitlab"), "100 mr(s), 100 review(s)");
    EXPECT_TRUE(gitlab.requests("GET", "/api/v4/projects/5/merge_requests/101").empty());
    EXPECT_TRUE(gitlab.requests("GET", "/api/v4/projects/9/merge_requests/101/approvals").empty());
    auto items = store::listWorkItems(db);
    ASSERT_EQ(items.size(), 200u);
    EXPECT_EQ(items[99].key, "grp/app5!100");
    EXPECT_EQ(items[199].key, "grp/app9!100");
}

TEST_F(OpenWorkTest, OddGitLabAnswersReadAsNothingOrFailClearly) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;  // the result text, or the message of the failure
    };
    std::vector<Case> cases = {
        {"empty lists", [&] { gitlab.on("GET", "/api/v4/merge_requests", Reply::text("")); }, "nothing open"},
        {"lists that are not JSON",
         [&] { gitlab.on("GET", "/api/v4/merge_requests", Reply::text("<html>", 200, "text/html")); },
         "The answer from 127.0.0.1:" + std::to_string(gitlab.port()) +
             " is not the JSON it should be (cut short, or not from the service); it was not read."},
        {"lists that are objects",
         [&] {
             gitlab.on("GET", "/api/v4/merge_requests", Reply::json({{"message", "x"}}));
         },
         "nothing open"},
        {"entries that name no merge request",
         [&] {
             created = json::array({"grp/app!1", {{"project_id", 5}}, {{"iid", 1}}, nullptr});
             toReview = created;
         },
         "nothing open"},
        {"fields of the wrong type",
         [&] {
             auto odd = mergeRequest(5, 1, 7, "mine");
             odd["title"] = 12;
             odd["references"] = "grp/app!1";
             odd["draft"] = "yes";
             odd["reviewers"] = json::array({"bob", {{"username", 3}}});
             odd["created_at"] = nullptr;
             created = json::array({odd});
             approvals["/api/v4/projects/5/merge_requests/1/approvals"] = {{"approved_by", "everyone"}};
         },
         "1 mr(s)"},
        {"no user", [&] { gitlab.on("GET", "/api/v4/user", Reply::text("")); },
         "GitLab did not say who the access token belongs to (/user)."},
        {"a user without a username",
         [&] {
             gitlab.on("GET", "/api/v4/user", Reply::json({{"id", 7}, {"name", "Ada"}}));
         },
         "GitLab did not say who the access token belongs to (/user)."},
        {"an unreadable creation time",
         [&] {
             created = json::array({mergeRequest(5, 1, 7, "mine")});
             created[0]["created_at"] = "last tuesday";
         },
         "Unreadable date \"last tuesday\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerAsUsual();
        created = json::array();
        toReview = json::array();
        approvals.clear();
        c.arrange();
        std::string outcome;
        try {
            outcome = openWork().refresh("gitlab");
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(outcome.find("gl-secret"), std::string::npos);
    }
    // The failures after the case with odd fields left its rows in place.
    auto items = store::listWorkItems(db);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "!1 ");
    EXPECT_EQ(items[0].key, "5!1");
    EXPECT_FALSE(items[0].since);
    EXPECT_EQ(
        detailsTexts("gitlab"),
        (std::vector<std::string>{
            R"({"draft":false,"conflicts":false,"pipeline":null,"approvals":0,"reviewers":[null,null]})"}));
}

TEST_F(OpenWorkTest, JiraListsAssignedTicketsPageByPage) {
    std::string longSummary;
    for (int i = 0; i < 75; ++i) {
        longSummary += "\u00e9t\u00e9 ";
    }
    ASSERT_EQ(base::codePointCount(longSummary), 300u);
    json epic = support::jira::assignedIssue("QWTR-1", longSummary, "In Progress", "indeterminate",
                                             "2025-03-03T09:00:00.000+0100",
                                             {{"name", "Epic"}, {"hierarchyLevel", 1}});
    json bare = {{"key", "QWTR-2"}, {"fields", {{"issuetype", {{"name", "Task"}}}}}};
    jira.on("POST", "/rest/api/3/search/jql",
            {support::jira::searchPage(json::array({epic}), "next-1"),
             support::jira::searchPage(json::array({bare})), support::jira::searchPage(json::array({epic}))});

    EXPECT_EQ(openWork().refresh("jira"), "2 ticket(s)");

    auto items = store::listWorkItems(db);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, "ticket");
    EXPECT_EQ(items[0].key, "QWTR-1");
    EXPECT_EQ(items[0].ref, "QWTR-1");
    EXPECT_EQ(items[0].title, base::firstCodePoints(longSummary, 255));
    EXPECT_EQ(base::codePointCount(items[0].title), 255u);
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
    created = json::array({mergeRequest(5, 1, 7, "mine")});
    jira.on("POST", "/rest/api/3/search/jql", Reply::json({{"issues", {{{"key", "QWTR-1"}}}}}));
    ASSERT_EQ(openWork().refresh("gitlab"), "1 mr(s)");
    ASSERT_EQ(openWork().refresh("jira"), "1 ticket(s)");

    created = json::array();
    EXPECT_EQ(openWork().refresh("gitlab"), "nothing open");
    {
        auto items = store::listWorkItems(db);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].source, "jira");
    }
    created = json::array({mergeRequest(5, 1, 7, "mine")});
    ASSERT_EQ(openWork().refresh("gitlab"), "1 mr(s)");

    for (auto reply : {Reply::text(""), Reply::json({{"issues", {{{"no key", 1}}}}})}) {
        jira.on("POST", "/rest/api/3/search/jql", reply);
        EXPECT_EQ(openWork().refresh("jira"), "nothing open");
    }
    // A page that is not JSON at all is no empty list: it fails and leaves the rows as they are.
    jira.on("POST", "/rest/api/3/search/jql", Reply::json({{"issues", {{{"key", "QWTR-1"}}}}}));
    ASSERT_EQ(openWork().refresh("jira"), "1 ticket(s)");
    jira.on("POST", "/rest/api/3/search/jql", Reply::text("<html>"));
    EXPECT_THROW(openWork().refresh("jira"), mirelda::net::NetworkError);
    EXPECT_EQ(store::listWorkItems(db).size(), 2u);
    jira.on("POST", "/rest/api/3/search/jql", Reply::text(""));
    ASSERT_EQ(openWork().refresh("jira"), "nothing open");
    auto items = store::listWorkItems(db);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].source, "gitlab");
}

TEST_F(OpenWorkTest, AFailedFetchLeavesThePreviousRowsInPlace) {
    jira.on("POST", "/rest/api/3/search/jql",
            {Reply::json({{"issues", {{{"key", "QWTR-1"}}, {{"key", "QWTR-2"}}}}}),
             Reply::json({{"issues", {{{"key", "QWTR-1"}}}}, {"nextPageToken", "p2"}}),
             Reply::text("boom", 500)});
    ASSERT_EQ(openWork().refresh("jira"), "2 ticket(s)");
    auto before = store::listWorkItems(db);

    // The second page fails after its retry: nothing of the first page replaces the stored list.
    EXPECT_THROW(openWork().refresh("jira"), net::HttpError);
    EXPECT_EQ(jira.requests("POST", "/rest/api/3/search/jql").size(), 4u);

    auto after = store::listWorkItems(db);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].key, before[i].key);
    }
}

TEST_F(OpenWorkTest, AFailedGitLabFetchLeavesThePreviousRowsInPlace) {
    created = json::array({mergeRequest(5, 1, 7, "mine")});
    toReview = json::array({mergeRequest(8, 3, 20, "theirs"), mergeRequest(8, 4, 20, "theirs too")});
    ASSERT_EQ(openWork().refresh("gitlab"), "1 mr(s), 2 review(s)");
    auto before = store::listWorkItems(db);

    // The last request of the fetch fails: nothing of what came before replaces the stored list.
    gitlab.on("GET", "/api/v4/projects/8/merge_requests/4/approvals", Reply::text("403 Forbidden", 403));
    created.push_back(mergeRequest(5, 2, 7, "new"));
    try {
        openWork().refresh("gitlab");
        ADD_FAILURE() << "the refresh succeeded";
    } catch (const net::HttpError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "HTTP 403 from 127.0.0.1:" + std::to_string(gitlab.port()) + ": 403 Forbidden");
    }

    auto after = store::listWorkItems(db);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].key, before[i].key);
    }
}

TEST_F(OpenWorkTest, TheRunStepLogsTheResultOrTheFailure) {
    created = json::array({mergeRequest(5, 1, 7, "mine")});
    gitlab.on("GET", "/api/v4/user",
              {Reply::json({{"id", 7}, {"username", "ada"}}), Reply::text("401 Unauthorized", 401)});
    jira.on("POST", "/rest/api/3/search/jql",
            {Reply::json({{"issues", {{{"key", "QWTR-1"}}}}}), Reply::text("Unauthorized", 401)});
    {
        collect::RunLog log;
        EXPECT_EQ(collect::refreshOpenWork(db, mirelda::store::parseSettings(settings), log),
                  collect::StepOutcome::succeeded);
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0].level, collect::LogLevel::info);
        EXPECT_EQ(log.lines()[0].text, "[open work] gitlab: 1 mr(s)");
        EXPECT_EQ(log.lines()[1].level, collect::LogLevel::info);
        EXPECT_EQ(log.lines()[1].text, "[open work] jira: 1 ticket(s)");
    }
    {
        // A failing source does not keep the next one from being refreshed.
        collect::RunLog log;
        EXPECT_EQ(collect::refreshOpenWork(db, mirelda::store::parseSettings(settings), log),
                  collect::StepOutcome::failed);
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0].level, collect::LogLevel::error);
        EXPECT_EQ(
            log.lines()[0].text,
            "[open work] gitlab: GitLab refused the token (401 Unauthorized): create a new one and save it "
            "in gitlab.token. Service's answer: HTTP 401 from 127.0.0.1:" +
                std::to_string(gitlab.port()) + ": 401 Unauthorized");
        EXPECT_EQ(log.lines()[1].level, collect::LogLevel::error);
        EXPECT_EQ(
            log.lines()[1].text,
            "[open work] jira: Jira refused the email address and API token (Unauthorized): check "
            "jira.email, or create a new API token and save it in jira.token. Service's answer: HTTP 401 "
            "from 127.0.0.1:" +
                std::to_string(jira.port()) + ": Unauthorized");
        EXPECT_EQ(log.text().find("secret"), std::string::npos);
    }
    settings["gitlab.token"] = "";
    settings["jira.url"] = "";
    collect::RunLog quiet;
    EXPECT_EQ(collect::refreshOpenWork(db, mirelda::store::parseSettings(settings), quiet),
              collect::StepOutcome::succeeded);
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
    auto items = store::listWorkItems(db);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item.details, json::object());
        EXPECT_FALSE(item.since);
    }
}

TEST_F(OpenWorkTest, JiraPagingStopsWhenTheServerRepeatsAToken) {
    jira.on("POST", "/rest/api/3/search/jql", [](const RecordedRequest& r) {
        bool first = !r.json().contains("nextPageToken");
        return Reply::json({{"issues", {{{"key", first ? "QWTR-1" : "QWTR-2"}}}}, {"nextPageToken", "same"}});
    });
    try {
        openWork().refresh("jira");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Jira repeated the page token of its search; stopped after 2 pages.");
    }
    EXPECT_EQ(jira.requests("POST", "/rest/api/3/search/jql").size(), 2u);
}

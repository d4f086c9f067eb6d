#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;

namespace {

std::vector<std::string> withGlobals(const support::TempDir& config, const support::StandInServer& github,
                                     std::vector<std::string> args) {
    std::vector<std::string> all{"--config-dir", config.path().string(), "--endpoint", "github-api=" + github.url()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

TEST(CollectCommand, CollectsADayFromGitHubIntoTheDatabase) {
    support::TempDir config;
    {
        store::setConfigDirectory(config.path());
        store::resetSecretKeys();  // the key of another test's folder must not seal these settings
        auto db = store::openDatabase();
        store::runMigrations(db);
        auto settings = store::defaultSettings();
        settings["timezone"] = "Europe/Paris";
        settings["github.username"] = "ada";
        settings["github.token"] = "ghp_secret";
        settings["gitlab.url"] = "";
        store::saveSettings(db, settings);
        db.close();
        store::setConfigDirectory(std::nullopt);
    }
    support::StandInServer github;
    github.on("GET", "/search/commits",
              Reply::json({{"items",
                            {{{"sha", "c0ffee"},
                              {"repository", {{"full_name", "o/app"}}},
                              {"commit", {{"message", "QWTR-4 export"}, {"author", {{"date", "2025-03-04T08:00:00Z"}}}}}}}}}));
    github.on("GET", "/users/ada/events", Reply::json(json::array()));

    auto result = support::runProcess(MIRELDA_BINARY, withGlobals(config, github, {"collect", "--date", "2025-03-04"}));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[github] 1 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("ghp_secret"), std::string::npos);
    EXPECT_EQ(github.lastRequest().header("Authorization"), "Bearer ghp_secret");

    auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
    auto rows = db.select("SELECT source, external_id, type, occurred_at, title, project, ref FROM events");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(store::textOf(rows[0]["external_id"]), "c0ffee");
    EXPECT_EQ(store::textOf(rows[0]["occurred_at"]), "2025-03-04 08:00:00");
    EXPECT_EQ(store::textOf(rows[0]["ref"]), "QWTR-4");
}

TEST(CollectCommand, CollectsADayFromGitLabIntoTheDatabase) {
    support::TempDir config;
    support::StandInServer gitlab;
    {
        store::setConfigDirectory(config.path());
        store::resetSecretKeys();  // the key of another test's folder must not seal these settings
        auto db = store::openDatabase();
        store::runMigrations(db);
        auto settings = store::defaultSettings();
        settings["timezone"] = "UTC";
        settings["gitlab.url"] = " " + gitlab.url() + "/ ";
        settings["gitlab.token"] = "glpat-secret";
        store::saveSettings(db, settings);
        db.close();
        store::setConfigDirectory(std::nullopt);
    }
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
    gitlab.on("GET", "/api/v4/projects/42",
              Reply::json({{"id", 42}, {"path_with_namespace", "grp/app"}, {"web_url", "https://gitlab.example/grp/app"}}));

    std::vector<std::string> args{"--config-dir", config.path().string(), "collect", "--date", "2025-03-04"};
    auto result = support::runProcess(MIRELDA_BINARY, args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[gitlab] 1 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("glpat-secret"), std::string::npos);
    EXPECT_EQ(gitlab.lastRequest().header("PRIVATE-TOKEN"), "glpat-secret");

    auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
    auto rows = db.select("SELECT source, type, title, project, ref FROM events");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(store::textOf(rows[0]["source"]), "gitlab");
    EXPECT_EQ(store::textOf(rows[0]["type"]), "push");
    EXPECT_EQ(store::textOf(rows[0]["title"]), "QWTR-9 Export the report");
    EXPECT_EQ(store::textOf(rows[0]["project"]), "grp/app");
    EXPECT_EQ(store::textOf(rows[0]["ref"]), "QWTR-9");
}

TEST(CollectCommand, RefusedArgumentsExitWithTwo) {
    support::TempDir config;
    support::StandInServer github;
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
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
    EXPECT_EQ(github.requestCount(), 0u);
}

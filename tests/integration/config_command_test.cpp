#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/database.h"
#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

class ConfigCommandTest : public ::testing::Test {
  protected:
    support::ProcessResult config(std::vector<std::string> args, const std::string& input = {}) {
        std::vector<std::string> all{"--config-dir", dir.path().string(), "config"};
        all.insert(all.end(), args.begin(), args.end());
        return support::runProcess(MIRELDA_BINARY, all, {}, {}, input);
    }

    store::Database database() {
        auto db = store::openDatabase((dir.path() / "mirelda.db").string());
        store::runMigrations(db);
        return db;
    }

    // Every row of the settings table as "key=value", in key order.
    std::string rows() {
        auto db = database();
        std::string text;
        for (const auto& row : db.select("SELECT key, value FROM settings ORDER BY key")) {
            text += store::textOf(row.at(0)).value_or("") + "=" +
                    store::textOf(row.at(1)).value_or("(null)") + "\n";
        }
        db.close();
        return text;
    }

    std::string raw(const std::string& key) {
        auto db = database();
        auto found = db.select("SELECT value FROM settings WHERE key = ?", {key});
        db.close();
        return found.empty() ? "(no row)" : store::textOf(found.front().at(0)).value_or("(null)");
    }

    void storeRaw(const std::string& key, const std::string& value) {
        auto db = database();
        db.execute(
            "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
            "excluded.value",
            {key, value});
        db.close();
    }

    std::string fileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    support::TempDir dir;
};

}  // namespace

TEST_F(ConfigCommandTest, ListsTheSettingsInOrderWithSecretsMasked) {
    ASSERT_EQ(config({"set", "timezone", "Europe/Paris"}).exitCode, 0);
    ASSERT_EQ(config({"set", "jira.token", "jira-secret-value"}).exitCode, 0);
    auto list = config({});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out,
              "timezone = Europe/Paris\n"
              "auto_collect_minutes = 60\n"
              "github.username = \n"
              "github.token = (empty)\n"
              "gitlab.url = https://gitlab.com\n"
              "gitlab.token = (empty)\n"
              "jira.url = \n"
              "jira.email = \n"
              "jira.token = (set)\n"
              "jira.project_keys = QWTR\n"
              "teams.ics_url = (empty)\n"
              "teams.tenant = common\n"
              "teams.client_id = \n"
              "secrets.key_file_copy = no\n");
}

TEST_F(ConfigCommandTest, ASecretReadFromStandardInputIsSealedAndGivenBackOnlyWhenAsked) {
    const std::string token = "ghp_TokenFromStandardInput0123";
    auto set = config({"set", "github.token", "-"}, token + "\n");
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out.find(token), std::string::npos);

    EXPECT_TRUE(raw("github.token").starts_with("mirelda-sealed:v1:")) << raw("github.token");
    EXPECT_EQ(fileBytes(dir.path() / "mirelda.db").find(token), std::string::npos);

    auto list = config({});
    EXPECT_NE(list.out.find("github.token = (set)\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(token), std::string::npos);

    auto get = config({"get", "github.token"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, token + "\n") << "the value is stored trimmed";
}

TEST_F(ConfigCommandTest, ValuesAreStoredTrimmed) {
    ASSERT_EQ(config({"set", "jira.url", "  https://acme.atlassian.net  "}).exitCode, 0);
    EXPECT_EQ(config({"get", "jira.url"}).out, "https://acme.atlassian.net\n");
    EXPECT_EQ(raw("jira.url"), "https://acme.atlassian.net");
}

TEST_F(ConfigCommandTest, RefusalsStoreNothing) {
    ASSERT_EQ(config({"set", "github.username", "octo"}).exitCode, 0);
    const auto before = rows();
    std::string knownNames;
    for (auto key : store::settingKeys) {
        knownNames += (knownNames.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
    }
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"minutes above the day",
         {"set", "auto_collect_minutes", "1441"},
         "",
         2,
         "auto_collect_minutes: A number of minutes between 0 (off) and 1440.\n"},
        {"an ill-formed URL read from standard input",
         {"set", "gitlab.url", "-"},
         "gitlab.example.com\n",
         2,
         "gitlab.url: Must be a URL starting with https:// (or http://).\n"},
        {"an unknown zone from .env text",
         {"fill-env", "-"},
         "MIRELDA_TIMEZONE=Mars/Olympus\nJIRA_PROJECT_KEYS=QWTR,\n",
         2,
         "timezone: Unknown timezone.\njira.project_keys: Project keys separated by commas, like QWTR, "
         "DEVOPS.\n"},
        {"nothing recognised",
         {"fill-env", "-"},
         "HOME=/root\njira_url=x\n",
         1,
         "No known variable found. Write each setting as NAME=VALUE on a line of its own, NAME being "
         "one of: " +
             knownNames + ".\n"},
        {"an unknown key to read", {"get", "teams.oauth_token"}, "", 2, ""},
        {"an unknown key to change", {"set", "github.user", "x"}, "", 2, ""},
        {"set without a value", {"set", "github.username"}, "", 2, ""},
        {"an unknown action", {"unset", "github.username"}, "", 2, ""},
        {"a file that is not there",
         {"fill-env", "/nonexistent/.env"},
         "",
         1,
         "Cannot open /nonexistent/.env.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = config(c.args, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        } else {
            EXPECT_FALSE(result.err.empty());
        }
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(rows(), before);
    }
}

TEST_F(ConfigCommandTest, TheWholeMapIsValidatedNotOnlyTheChangedKey) {
    storeRaw("jira.url", "jira.example.com");
    auto set = config({"set", "github.username", "octo"});
    EXPECT_EQ(set.exitCode, 2);
    EXPECT_EQ(set.err, "jira.url: Must be a URL starting with https:// (or http://).\n");
    EXPECT_EQ(raw("github.username"), "(no row)");
}

TEST_F(ConfigCommandTest, FillEnvSavesTheKnownVariablesAndNamesThemInOrder) {
    auto env = dir.path() / "legacy.env";
    std::ofstream(env)
        << "APP_NAME=old\nGITHUB_TOKEN=ghp_fromenv\nexport JIRA_URL=\"https://acme.atlassian.net\"\n"
           "GITHUB_USERNAME=octo # me\n";
    auto fill = config({"fill-env", env.string()});
    EXPECT_EQ(fill.exitCode, 0) << fill.err;
    EXPECT_EQ(fill.out, "Filled: GITHUB_TOKEN, JIRA_URL, GITHUB_USERNAME.\n");
    EXPECT_EQ(config({"get", "jira.url"}).out, "https://acme.atlassian.net\n");
    EXPECT_EQ(config({"get", "github.username"}).out, "octo\n");
    EXPECT_EQ(config({"get", "github.token"}).out, "ghp_fromenv\n");
    EXPECT_TRUE(raw("github.token").starts_with("mirelda-sealed:v1:"));
}

TEST_F(ConfigCommandTest, ChangingTheTenantOrClientIdSignsOutOfMicrosoft) {
    storeRaw("teams.oauth_token", "{\"access_token\":\"a\"}");
    auto other = config({"set", "teams.tenant", " common "});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, "") << "the same tenant once trimmed";
    EXPECT_NE(raw("teams.oauth_token"), "(no row)");

    auto tenant = config({"set", "teams.tenant", "contoso.onmicrosoft.com"});
    EXPECT_EQ(tenant.exitCode, 0) << tenant.err;
    EXPECT_NE(tenant.out.find("Signed out of Microsoft"), std::string::npos) << tenant.out;
    EXPECT_EQ(raw("teams.oauth_token"), "(no row)");

    storeRaw("teams.oauth_token", "{\"access_token\":\"b\"}");
    ASSERT_EQ(config({"set", "teams.client_id", "11111111-2222-3333-4444-555555555555"}).exitCode, 0);
    EXPECT_EQ(raw("teams.oauth_token"), "(no row)");
}

TEST_F(ConfigCommandTest, ASecretThatCannotBeUnsealedIsKeptUntilReplacedOnPurpose) {
    const auto foreign = store::sealSecret("token of another account", store::randomSecretKey());
    storeRaw("jira.token", foreign);

    auto list = config({});
    EXPECT_NE(list.out.find("jira.token = (cannot be unsealed: set it again)\n"), std::string::npos)
        << list.out;
    auto get = config({"get", "jira.token"});
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_EQ(get.err, "The stored Jira API token cannot be unsealed with this user's key: set it again.\n");

    ASSERT_EQ(config({"set", "github.username", "octo"}).exitCode, 0);
    EXPECT_EQ(raw("jira.token"), foreign) << "saving another setting must not destroy it";

    ASSERT_EQ(config({"set", "jira.token", ""}).exitCode, 0);
    EXPECT_EQ(raw("jira.token"), "");
}

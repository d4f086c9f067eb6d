#include "store/setting_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace mirelda::store;

TEST(SettingCatalogue, TheFormShowsEverySettingOnceAndEachHasItsOwnVariable) {
    std::multiset<std::string> shown;
    for (const SettingField* field : generalFields) {
        shown.emplace(field->key);
    }
    for (const SourceSettings* source : sourceSettings) {
        for (const SettingField* field : source->fields) {
            shown.emplace(field->key);
            EXPECT_TRUE(std::string(field->key).starts_with(std::string(source->name) + ".")) << field->key;
        }
    }
    EXPECT_EQ(shown, std::multiset<std::string>(settingKeys.begin(), settingKeys.end()));

    std::set<std::string_view> envNames;
    for (const SettingField* field : settingFields) {
        EXPECT_FALSE(field->envName.empty()) << field->key;
        EXPECT_TRUE(envNames.insert(field->envName).second) << field->envName;
        EXPECT_EQ(settingField(field->key), field);
        EXPECT_FALSE(field->label.empty()) << field->key;
    }
    EXPECT_EQ(settingField("teams.oauth_token"), nullptr);
}

TEST(SettingCatalogue, ProtectedKeysAreNamedTheSameWayEverywhere) {
    struct Case {
        std::string_view key;
        std::string_view label;
        bool isProtected;
    };
    const Case cases[] = {
        {"github.token", "GitHub token", true},           {"gitlab.token", "GitLab token", true},
        {"jira.token", "Jira API token", true},           {"teams.ics_url", "Teams ICS link", true},
        {"teams.oauth_token", "Microsoft sign-in", true}, {"github.username", "github.username", false},
        {"bitbucket.token", "bitbucket.token", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(protectedKeyLabel(c.key), c.label);
        EXPECT_EQ(isProtectedKey(c.key), c.isProtected);
    }
    EXPECT_EQ(std::set<std::string_view>(secretSettingKeys.begin(), secretSettingKeys.end()),
              (std::set<std::string_view>{"github.token", "gitlab.token", "jira.token", "teams.ics_url"}));
}

TEST(SettingCatalogue, EachSourceReadsItsCredentialsFromItsOwnSecrets) {
    struct Case {
        std::string_view source;
        std::vector<std::string_view> keys;
    };
    const Case cases[] = {
        {"github", {"github.token"}},
        {"gitlab", {"gitlab.token"}},
        {"jira", {"jira.token"}},
        {"teams", {"teams.ics_url", "teams.oauth_token"}},
        {"bitbucket", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(sourceSecretKeys(c.source), c.keys);
    }
    EXPECT_EQ(std::vector<std::string_view>(sourceNames.begin(), sourceNames.end()),
              (std::vector<std::string_view>{"github", "gitlab", "jira", "teams"}));
    EXPECT_EQ(sourceSettingsNamed("bitbucket"), nullptr);
    EXPECT_EQ(sourceSettingsNamed("jira"), &sourcerow::jira);
}

/*
 * Holds the catalogue of settings to its own rules: the fields shown in the form, the flat list of
 * keys, the environment variable names, the secrets and the keys of further accounts have to agree
 * with each other. The tests only call lookup functions and need neither a database nor a fixture.
 * The tables of cases put the key or source in the trace, so a failure names its row.
 */
#include "store/setting_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace mirelda::store;

TEST(SettingCatalogue, TheFormShowsEverySettingOnceAndEachHasItsOwnVariable) {
    // A multiset keeps repeats, so a field listed twice, or both as general and under a source,
    // makes the comparison with settingKeys fail, as does a key missing on either side.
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
        // Compares addresses: the lookup has to hand back the catalogue's own entry, not an equal
        // copy.
        EXPECT_EQ(settingField(field->key), field);
        EXPECT_FALSE(field->label.empty()) << field->key;
    }
    // The sign-in record is a protected key, as the next test shows, but not a setting, so the
    // lookup does not find it.
    EXPECT_EQ(settingField("teams.oauth_token"), nullptr);
}

TEST(SettingCatalogue, ProtectedKeysAreNamedTheSameWayEverywhere) {
    struct Case {
        std::string_view key;
        std::string_view label;
        bool isProtected;
    };
    const Case cases[] = {
        {"github.token", "GitHub token", true},
        {"gitlab.token", "GitLab token", true},
        {"jira.token", "Jira API token", true},
        {"teams.ics_url", "Teams ICS link", true},
        {"teams.oauth_token", "Microsoft sign-in", true},
        {"github.username", "github.username", false},
        {"bitbucket.token", "bitbucket.token", false},
        {"github@oss.token", "GitHub token of the account oss", true},
        {"github@oss.username", "github@oss.username", false},
        {"teams@home.ics_url", "teams@home.ics_url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(protectedKeyLabel(c.key), c.label);
        EXPECT_EQ(isProtectedKey(c.key), c.isProtected);
    }
    // teams.oauth_token is protected above but absent here: this list holds only the secrets that
    // are settings.
    EXPECT_EQ(std::set<std::string_view>(secretSettingKeys.begin(), secretSettingKeys.end()),
              (std::set<std::string_view>{"github.token", "gitlab.token", "jira.token", "teams.ics_url"}));
}

TEST(SettingCatalogue, EachSourceReadsItsCredentialsFromItsOwnSecrets) {
    struct Case {
        std::string_view source;
        std::vector<std::string> keys;
    };
    // An account names its own secret alone: github@oss does not fall back to github.token.
    const Case cases[] = {
        {"github", {"github.token"}},
        {"github@oss", {"github@oss.token"}},
        {"jira@acme", {"jira@acme.token"}},
        {"teams@home", {}},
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

TEST(SettingCatalogue, FurtherAccountsAreNamedSourceAtLabelDotField) {
    struct Case {
        std::string_view key;
        std::string_view field;  // empty: no setting
        std::string_view label;
    };
    const Case cases[] = {
        {"github@oss.token", "github.token", "oss"},
        {"github@oss.url", "github.url", "oss"},
        {"gitlab@client.url", "gitlab.url", "client"},
        {"jira@acme.email", "jira.email", "acme"},
        {"jira@acme.project_keys", "jira.project_keys", "acme"},
        {"jira@acme.kind", "jira.kind", "acme"},
        {"github.token", "github.token", ""},
        {"gitlab@client.email", "", ""},
        {"teams@home.ics_url", "", ""},
        {"github@OSS.token", "", ""},
        {"github@.token", "", ""},
        {"github@-x.token", "", ""},
        {"github@a-very-long-label-indeed.token", "", ""},
        {"bitbucket@x.token", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const SettingField* field = settingField(c.key);
        EXPECT_EQ(field ? field->key : std::string_view(), c.field);
        auto account = parseAccountKey(c.key);
        // A key of the first account and a key that cannot be parsed both compare as an empty
        // label, so only the field column tells them apart.
        EXPECT_EQ(account ? std::string_view(account->label) : std::string_view(), c.label);
        if (field) {
            // The way back: the plain field and the label have to rebuild the exact key.
            EXPECT_EQ(accountKey(*field, c.label), c.key);
        }
    }
}

TEST(SettingCatalogue, AKeyThatNamesNoAccountSaysWhy) {
    struct Case {
        std::string_view key;
        std::string_view message;
    };
    const Case cases[] = {
        {"github@oss.password",
         "An account of GitHub has the fields url, username, token: write github@oss.FIELD."},
        {"github@Oss.token",
         "\"Oss\" cannot label an account. A label is 1 to 20 lower-case letters, digits, - or _, starting "
         "with a letter or a digit."},
        {"teams@home.ics_url", "Teams has one account only: its settings are the teams.* ones."},
        {"bitbucket@x.token", "\"bitbucket\" is no source: an account belongs to github, gitlab or jira."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(accountKeyProblem(c.key).value_or(""), c.message);
    }
    EXPECT_FALSE(accountKeyProblem("github@oss.token"));
    EXPECT_FALSE(accountKeyProblem("github.token"));
}

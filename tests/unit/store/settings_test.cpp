/*
 * Tests the settings from their text form to the database: defaults, validation, parsing into
 * typed values, reading environment text, and then loading, saving and updating rows with the
 * secrets sealed. The plain tests work on a SettingsMap alone; those on the SettingsTest fixture
 * get a database of their own in a temporary folder. They compare two views of the same table: raw
 * rows, which show what is really stored, and the store's own functions, which unseal secrets and
 * fill in defaults. Secret keys, the configuration folder and the system zone name are state
 * shared by the process, so tests that change them have to do so in the right order and, where
 * needed, put them back.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "base/time.h"
#include "store/migrations.h"
#include "store/secret_protection.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::testing::TempConfigDir;

namespace {

// A migrated database in a fresh configuration folder, its secrets sealed with a key file of that
// folder (the keyring has tests of its own in secret_protection_test).
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixing the store to the key file keeps the tests away from the keyring of the machine
        // they run on.
        resetSecretKeys({.only = SecretKeyStore::keyFile});
        runMigrations(db);
    }
    // Called without options, so the key-file-only choice does not carry over to tests that run
    // later in the same process.
    void TearDown() override { resetSecretKeys(); }

    // Reads the table directly, without unsealing, trimming or defaults, so a test can see the
    // stored text of a secret. A NULL value is kept as a key with nullopt, which differs from a
    // key that has no row.
    std::map<std::string, std::optional<std::string>> rawRows() const {
        std::map<std::string, std::optional<std::string>> rows;
        for (const auto& row : db.select("SELECT key, value FROM settings")) {
            rows[*textOf(row.at(0))] = textOf(row.at(1));
        }
        return rows;
    }
    // Gives nullopt for a missing row and for a row holding NULL alike. A test that has to tell
    // them apart looks in rawRows instead.
    std::optional<std::string> rawValue(const std::string& key) const {
        auto rows = rawRows();
        auto found = rows.find(key);
        return found == rows.end() ? std::nullopt : found->second;
    }
    // Writes past the sealing and trimming of the store, which lets a test plant what the normal
    // functions would not write: NULL, a secret in the clear, a text sealed under another key or
    // an unknown setting key.
    void storeRaw(const std::string& key, const Value& value) const {
        db.execute(
            "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
            "excluded.value",
            {key, value});
    }

    // Declared before db on purpose: members are built in this order and destroyed in reverse, so
    // the temporary folder is set before openDatabase runs and outlives the connection.
    TempConfigDir config;
    Database db = openDatabase();
};

// Starts from the full defaults so that a case states only what it changes. Keys are not checked:
// an unknown one is simply added to the map.
SettingsMap with(std::initializer_list<std::pair<const std::string, std::string>> changes) {
    auto settings = defaultSettings();
    for (const auto& [key, value] : changes) {
        settings[key] = value;
    }
    return settings;
}

}  // namespace

TEST(Settings, DefaultsHoldTheThirteenKeys) {
    auto settings = defaultSettings();
    // Equal sizes together with the lookups below mean the same set of keys, so a default too many
    // fails as well as one missing.
    ASSERT_EQ(settings.size(), settingKeys.size());
    for (auto key : settingKeys) {
        EXPECT_TRUE(settings.contains(key)) << key;
        EXPECT_FALSE(settingEnvName(key).empty()) << key;
    }
    EXPECT_EQ(settings["timezone"], mirelda::base::defaultTimeZone());
    EXPECT_EQ(settings["auto_collect_minutes"], "60");
    EXPECT_EQ(settings["gitlab.url"], "https://gitlab.com");
    EXPECT_EQ(settings["jira.project_keys"], "QWTR");
    EXPECT_EQ(settings["teams.tenant"], "common");
    EXPECT_EQ(settings["github.token"], "");
    EXPECT_EQ(settingEnvName("jira.token"), "JIRA_API_TOKEN");
    // The sign-in record cannot come from the environment, and a key without a variable gives an
    // empty name instead of an error.
    EXPECT_EQ(settingEnvName("teams.oauth_token"), "");
    // The validation tests below rest on this: they change a few keys of the defaults and expect
    // errors for those alone.
    EXPECT_TRUE(validateSettings(settings).empty());
}

TEST(Settings, ValidationReportsEachInvalidKeyWithItsMessage) {
    const std::string url = "Must be a URL starting with https:// (or http://).";
    const std::string minutes = "A number of minutes between 0 (off) and 1440.";
    const std::string projects = "Project keys separated by commas, like QWTR, DEVOPS.";
    struct Case {
        std::string name;
        std::string key;
        std::string value;
        // nullopt means that the value is accepted.
        std::optional<std::string> message;
    };
    // The long digit strings separate length from size: many leading zeros before 60 are accepted,
    // while a number beyond the integer types gets the ordinary range message. Zero is allowed for
    // auto_collect_minutes, where it means off, but refused for the time.* lengths, which start at
    // 1. A webcal address is accepted for the calendar link only; GitLab refuses it.
    const Case cases[] = {
        {"a known zone with blanks around it", "timezone", "  Europe/Paris ", std::nullopt},
        {"an unknown zone", "timezone", "Mars/Olympus", "Unknown timezone."},
        {"an empty zone", "timezone", "", "Unknown timezone."},
        {"minutes with blanks around them", "auto_collect_minutes", " 15 ", std::nullopt},
        {"zero minutes turns collection off", "auto_collect_minutes", "0", std::nullopt},
        {"the largest number of minutes", "auto_collect_minutes", "1440", std::nullopt},
        {"leading zeros", "auto_collect_minutes", "0000000000000000000000060", std::nullopt},
        {"one minute too many", "auto_collect_minutes", "1441", minutes},
        {"a number too large for any integer", "auto_collect_minutes", "99999999999999999999999", minutes},
        {"negative minutes", "auto_collect_minutes", "-5", minutes},
        {"a fraction of minutes", "auto_collect_minutes", "1.5", minutes},
        {"no minutes", "auto_collect_minutes", "", minutes},
        {"blanks only as minutes", "auto_collect_minutes", "   ", minutes},
        {"a plus sign", "auto_collect_minutes", "+5", minutes},
        {"a gap of 45 minutes with blanks", "time.run_gap_minutes", " 45 ", std::nullopt},
        {"a working day of a whole day", "time.working_day_minutes", "1440", std::nullopt},
        {"a rounding of one minute keeps the minutes", "time.round_minutes", "1", std::nullopt},
        {"a length of time of none", "time.lone_event_minutes", "0",
         "A whole number of minutes from 1 to 1440."},
        {"a working day past a day", "time.working_day_minutes", "1441",
         "A whole number of minutes from 1 to 1440."},
        {"an empty gap", "time.run_gap_minutes", "", "A whole number of minutes from 1 to 1440."},
        {"an https GitLab", "gitlab.url", "https://gitlab.example.com", std::nullopt},
        {"an http GitLab in capitals, blanks around", "gitlab.url", " HTTP://gitlab.local ", std::nullopt},
        {"a blank GitLab", "gitlab.url", "  ", std::nullopt},
        {"a webcal GitLab", "gitlab.url", "webcal://gitlab.example.com", url},
        {"a GitLab without scheme", "gitlab.url", "gitlab.example.com", url},
        {"a GitLab of ftp", "gitlab.url", "ftp://gitlab.example.com", url},
        {"a Jira of only the scheme", "jira.url", "https://", url},
        {"a Jira with a slash after the scheme", "jira.url", "https:///site", url},
        {"a Jira with a blank after the scheme", "jira.url", "https:// site", url},
        {"a Jira site", "jira.url", "https://team.atlassian.net", std::nullopt},
        {"an empty Jira", "jira.url", "", std::nullopt},
        {"a webcal calendar", "teams.ics_url", "webcal://outlook.office365.com/owa/calendar/x/calendar.ics",
         std::nullopt},
        {"a WEBCAL calendar", "teams.ics_url", "WEBCAL://host/calendar.ics", std::nullopt},
        {"an https calendar", "teams.ics_url", "https://host/calendar.ics", std::nullopt},
        {"a calendar without scheme", "teams.ics_url", "host/calendar.ics", url},
        {"two project keys with blanks", "jira.project_keys", "QWTR, DEVOPS", std::nullopt},
        {"project keys with digits and underscores", "jira.project_keys", " ab_1 ,X9 ", std::nullopt},
        {"an empty project key list", "jira.project_keys", "", std::nullopt},
        {"a trailing comma", "jira.project_keys", "QWTR,", projects},
        {"an empty piece in the middle", "jira.project_keys", "QWTR,,DEVOPS", projects},
        {"a key starting with a digit", "jira.project_keys", "1AB", projects},
        {"a key with a dash", "jira.project_keys", "QW-TR", projects},
        {"a key with a blank inside", "jira.project_keys", "QW TR", projects},
        {"a key starting with an underscore", "jira.project_keys", "_QW", projects},
        {"any tenant", "teams.tenant", "", std::nullopt},
        {"any username", "github.username", "   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto errors = validateSettings(with({{c.key, c.value}}));
        if (c.message) {
            // An assertion rather than an expectation, because the lines below dereference
            // begin(), which an empty map does not allow.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.begin()->first, c.key);
            EXPECT_EQ(errors.begin()->second, *c.message);
        } else {
            // The streamed text is evaluated only when the check fails, and then the map has at
            // least one entry to show.
            EXPECT_TRUE(errors.empty()) << errors.begin()->first << ": " << errors.begin()->second;
        }
    }
}

// Validation must not stop at the first bad value: the result holds one message per failing key,
// so all of them can be shown together.
TEST(Settings, ValidationReportsEveryFailingKeyAtOnce) {
    auto errors =
        validateSettings(with({{"timezone", "Nowhere"}, {"jira.url", "jira"}, {"teams.ics_url", "x"}}));
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_TRUE(errors.contains("timezone"));
    EXPECT_TRUE(errors.contains("jira.url"));
    EXPECT_TRUE(errors.contains("teams.ics_url"));
}

TEST(Settings, SourceIsConfiguredWhenItsSettingsAreNotBlank) {
    struct Case {
        std::string name;
        std::string source;
        SettingsMap settings;
        bool configured;
    };
    // GitLab needs only a token because its address has a default, yet blanking that address
    // unconfigures it. Jira needs all three values, and Teams either a calendar link or a client
    // id. The address "u" counts as filled in: this check looks for blanks and leaves the form of
    // the value to validateSettings. The last case shows that missing keys read as blank.
    const Case cases[] = {
        {"defaults configure nothing", "github", defaultSettings(), false},
        {"github with token and username", "github", with({{"github.token", "t"}, {"github.username", "me"}}),
         true},
        {"github with a blank username", "github", with({{"github.token", "t"}, {"github.username", " \t"}}),
         false},
        {"gitlab with the default address and a token", "gitlab", with({{"gitlab.token", "t"}}), true},
        {"gitlab without address", "gitlab", with({{"gitlab.token", "t"}, {"gitlab.url", " "}}), false},
        {"jira with all three", "jira", with({{"jira.url", "u"}, {"jira.email", "e"}, {"jira.token", "t"}}),
         true},
        {"jira without e-mail", "jira", with({{"jira.url", "u"}, {"jira.token", "t"}}), false},
        {"jira with a blank e-mail", "jira",
         with({{"jira.url", "u"}, {"jira.email", "  "}, {"jira.token", "t"}}), false},
        {"jira without address", "jira", with({{"jira.url", ""}, {"jira.email", "e"}, {"jira.token", "t"}}),
         false},
        {"jira with a blank token", "jira",
         with({{"jira.url", "u"}, {"jira.email", "e"}, {"jira.token", "\t"}}), false},
        {"gitlab with a blank token", "gitlab",
         with({{"gitlab.url", "https://gitlab.example"}, {"gitlab.token", " \t"}}), false},
        {"gitlab with neither", "gitlab", with({{"gitlab.url", ""}, {"gitlab.token", ""}}), false},
        {"teams with only a calendar link", "teams", with({{"teams.ics_url", "https://h/c.ics"}}), true},
        {"teams with a blank calendar link", "teams", with({{"teams.ics_url", " \t"}}), false},
        {"teams with only a client id", "teams", with({{"teams.client_id", "id"}}), true},
        {"teams with a client id in blanks", "teams", with({{"teams.client_id", " client-123 "}}), true},
        {"teams with a blank client id", "teams", with({{"teams.client_id", "  "}}), false},
        {"teams with neither", "teams", defaultSettings(), false},
        {"an unknown source", "bitbucket", with({{"github.token", "t"}, {"github.username", "me"}}), false},
        {"a map lacking the keys", "github", SettingsMap{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through parseSettings as the check takes the parsed form, not the map; a value of
        // blanks or tabs has to count as empty there.
        EXPECT_EQ(isSourceConfigured(c.source, parseSettings(c.settings)), c.configured);
    }
}

TEST(Settings, ReadsTheMinutesAsAWholeNumber) {
    struct Case {
        std::string setting;
        long minutes;
    };
    // Reading is more lenient than validation and never fails: "90.7" is cut to 90, although
    // validation refuses fractions. What is no plain number gives 0, the value for off: text after
    // the digits, "nan", an empty text, or "1e400", which is too large for a double. A negative
    // number gives 0 too.
    for (const auto& c : std::vector<Case>{{"60", 60},
                                           {" 15 ", 15},
                                           {"1440", 1440},
                                           {"90.7", 90},
                                           {"0", 0},
                                           {"0.5", 0},
                                           {"-5", 0},
                                           {"", 0},
                                           {"soon", 0},
                                           {"15 min", 0},
                                           {"nan", 0},
                                           {"1e400", 0}}) {
        // The quotes make blanks and the empty text visible in the trace.
        SCOPED_TRACE("\"" + c.setting + "\"");
        EXPECT_EQ(parseSettings(with({{"auto_collect_minutes", c.setting}})).autoCollectMinutes, c.minutes);
    }
}

TEST(Settings, AreReadOnceIntoTypedValues) {
    // Each value carries stray blanks, a line break or empty list pieces, so the checks below show
    // what parsing cleans up.
    auto settings = parseSettings(with({{"timezone", " America/New_York "},
                                        {"github.token", " ghp_x\n"},
                                        {"jira.project_keys", " QWTR, ,devops ,"},
                                        {"secrets.key_file_copy", " yes "}}));
    EXPECT_EQ(settings.timezone, "America/New_York");
    EXPECT_EQ(settings.zone, mirelda::base::zoneNamed("America/New_York"));
    EXPECT_EQ(settings.unknownZone, std::nullopt);
    EXPECT_EQ(unknownZoneWarning(settings), std::nullopt);
    EXPECT_EQ(settings.text(field::githubToken), "ghp_x");
    // The map keeps the text as it was given; only text() and the typed members are trimmed. Code
    // that reads the map directly has to expect the blanks.
    EXPECT_EQ(settings.map.at("github.token"), " ghp_x\n");
    // The list splits into "QWTR", a blank, "devops" and a blank. Pieces are trimmed and the empty
    // ones dropped, while lower case is kept as written. Validation would have refused the same
    // text.
    EXPECT_EQ(settings.projectKeys, (std::vector<std::string>{"QWTR", "devops"}));
    EXPECT_TRUE(settings.keyFileCopy);
    EXPECT_EQ(settings.autoCollectMinutes, 60);
    EXPECT_FALSE(parseSettings(defaultSettings()).keyFileCopy);
    EXPECT_EQ(parseSettings(defaultSettings()).projectKeys, std::vector<std::string>{"QWTR"});
}

TEST(Settings, AZoneThatIsNotKnownCountsDaysInTheMachinesZone) {
    // A fixed system zone makes the fallback the same on every machine that runs the test.
    mirelda::base::Clock::setSystemZoneName("Asia/Tokyo");
    for (const std::string saved : {"Mars/Olympus", "", "localtime"}) {
        SCOPED_TRACE("\"" + saved + "\"");
        auto settings = parseSettings(with({{"timezone", saved}}));
        EXPECT_EQ(settings.timezone, "Asia/Tokyo");
        EXPECT_EQ(settings.zone, mirelda::base::zoneNamed("Asia/Tokyo"));
        // The optional holds the saved text even when that is empty. An empty text therefore means
        // an unknown zone, and only nullopt means that the zone was found.
        EXPECT_EQ(settings.unknownZone, saved);
    }
    // The override is shared by the process, so leaving it set would move later tests to Tokyo
    // time.
    mirelda::base::Clock::setSystemZoneName(std::nullopt);
}

TEST(Settings, EnvTextGivesTheKnownVariables) {
    using Found = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        std::string text;
        Found found;
    };
    // A value that starts and ends with the same quote loses its quotes and keeps everything
    // between them, a hash included. Otherwise a hash after a blank starts a comment, and quotes
    // stay: 'QWTR' # c gives 'QWTR' with its quotes. Backslashes are not interpreted, so a\nb
    // remains four characters. An empty value or null gives no entry at all, which differs from an
    // entry with an empty text.
    const Case cases[] = {
        {"a quoted value keeps its hash",
         "export JIRA_PROJECT_KEYS='QWTR # x'",
         {{"jira.project_keys", "QWTR # x"}}},
        {"a comment after blanks is cut", "JIRA_URL=value  # comment", {{"jira.url", "value"}}},
        {"a hash without blank before stays", "JIRA_URL=https://h/#frag", {{"jira.url", "https://h/#frag"}}},
        {"the literal null gives nothing", "MS_CLIENT_ID=null", {}},
        {"a quoted null gives nothing", "MS_CLIENT_ID=\"null\"", {}},
        {"an empty value gives nothing", "MS_CLIENT_ID=", {}},
        {"empty quotes give nothing", "MS_CLIENT_ID=''", {}},
        {"a lower-case name is not recognised", "jira_url=value", {}},
        {"an unknown name is skipped", "HOME=/root\nGITHUB_USERNAME=me", {{"github.username", "me"}}},
        {"a quoted value then a comment keeps its quotes",
         "JIRA_PROJECT_KEYS='QWTR' # c",
         {{"jira.project_keys", "'QWTR'"}}},
        {"double quotes are taken literally", "GITHUB_TOKEN=\"a\\nb\"", {{"github.token", "a\\nb"}}},
        {"mismatched quotes are kept", "GITHUB_TOKEN='abc\"", {{"github.token", "'abc\""}}},
        {"blanks around every part",
         "  export   GITLAB_URL  =   https://g.example  ",
         {{"gitlab.url", "https://g.example"}}},
        {"tabs count as blanks", "export\tGITLAB_TOKEN\t=\tglpat-1\t#\tnote", {{"gitlab.token", "glpat-1"}}},
        {"carriage returns are dropped",
         "JIRA_EMAIL=a@b.c\r\nJIRA_API_TOKEN=t\r\n",
         {{"jira.email", "a@b.c"}, {"jira.token", "t"}}},
        {"a later line wins", "MS_TENANT_ID=one\nMS_TENANT_ID=two", {{"teams.tenant", "two"}}},
        {"keys come in the order of the text",
         "JIRA_URL=https://j\nGITHUB_TOKEN=t",
         {{"jira.url", "https://j"}, {"github.token", "t"}}},
        {"a repeated name keeps its first place",
         "MS_TENANT_ID=one\nJIRA_URL=u\nMS_TENANT_ID=two",
         {{"teams.tenant", "two"}, {"jira.url", "u"}}},
        {"export without a blank is no keyword", "exportGITHUB_TOKEN=x", {}},
        {"a line without equals sign", "GITHUB_TOKEN", {}},
        {"a commented-out line", "# GITHUB_TOKEN=x", {}},
        {"every variable",
         "MIRELDA_TIMEZONE=Europe/"
         "Berlin\nMIRELDA_AUTO_COLLECT_MINUTES=30\nGITHUB_USERNAME=u\nGITHUB_TOKEN=ght\n"
         "GITLAB_URL=https://gl\nGITLAB_TOKEN=glt\nJIRA_URL=https://j\nJIRA_EMAIL=e\nJIRA_API_TOKEN=jt\n"
         "JIRA_PROJECT_KEYS=A,B\nTEAMS_ICS_URL=webcal://c\nMS_TENANT_ID=t\nMS_CLIENT_ID=c",
         {{"timezone", "Europe/Berlin"},
          {"auto_collect_minutes", "30"},
          {"github.username", "u"},
          {"github.token", "ght"},
          {"gitlab.url", "https://gl"},
          {"gitlab.token", "glt"},
          {"jira.url", "https://j"},
          {"jira.email", "e"},
          {"jira.token", "jt"},
          {"jira.project_keys", "A,B"},
          {"teams.ics_url", "webcal://c"},
          {"teams.tenant", "t"},
          {"teams.client_id", "c"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison covers order as well as content: a repeated name takes the later value
        // but stays at the place of its first line, as in MS_TENANT_ID=one, JIRA_URL=u,
        // MS_TENANT_ID=two, which gives the tenant "two" first.
        EXPECT_EQ(settingsFromEnvText(c.text), c.found);
    }
}

TEST_F(SettingsTest, EmptyTableGivesTheDefaults) {
    EXPECT_EQ(loadSettings(db), defaultSettings());
}

TEST_F(SettingsTest, StoredValuesReplaceDefaultsExceptNull) {
    // NULL counts as not set, so the default zone stays.
    storeRaw("timezone", Value{});
    // An empty text is a value of its own: it replaces the default project key instead of falling
    // back to it.
    storeRaw("jira.project_keys", std::string(""));
    storeRaw("github.username", std::string("  spaced  "));
    storeRaw("teams.oauth_token", std::string("{\"access_token\":\"a\"}"));
    storeRaw("unknown.key", std::string("x"));
    auto settings = loadSettings(db);
    auto expected = with({{"jira.project_keys", ""}, {"github.username", "  spaced  "}});
    // Comparing whole maps also proves that the sign-in record and the unknown key were left out,
    // and that loading does not trim.
    EXPECT_EQ(settings, expected);
}

TEST_F(SettingsTest, SaveStoresEveryKeyTrimmedAndEmptyAsText) {
    auto settings =
        with({{"github.username", "  me\t"}, {"jira.project_keys", ""}, {"jira.email", " a@b.c "}});
    saveSettings(db, settings);
    auto rows = rawRows();
    // Checked before the lookups below, since operator[] would add a missing key to the map. Every
    // setting gets a row, even one still at its default.
    EXPECT_EQ(rows.size(), settingKeys.size());
    EXPECT_EQ(rows["github.username"], "me");
    EXPECT_EQ(rows["jira.email"], "a@b.c");
    EXPECT_EQ(rows["jira.project_keys"], "");
    EXPECT_EQ(rows["github.token"], "") << "an empty secret is stored as an empty text";
    auto loaded = loadSettings(db);
    EXPECT_EQ(loaded["github.username"], "me");
    EXPECT_EQ(loaded["jira.project_keys"], "");
}

TEST_F(SettingsTest, SavingTwiceWritesTheSameRowsAndNeverTouchesTheSignInRecord) {
    const std::string record = "{\"access_token\":\"at\",\"refresh_token\":null,\"expires_at\":1}";
    // Planted in the clear, so any rewriting by saveSettings, sealing included, would show as a
    // changed row.
    storeRaw("teams.oauth_token", record);
    auto settings = with(
        {{"github.token", "ghp_secret"}, {"teams.ics_url", "https://h/c.ics"}, {"jira.url", "https://j"}});
    saveSettings(db, settings);
    auto first = rawRows();
    saveSettings(db, settings);
    // The rows include the sealed texts, so an unchanged secret has to keep the text it already
    // has.
    EXPECT_EQ(rawRows(), first);
    EXPECT_EQ(first["teams.oauth_token"], record);
    // One row per setting, plus the sign-in record.
    EXPECT_EQ(first.size(), settingKeys.size() + 1);

    // Changing one secret may replace the sealed text of that secret only; the calendar link next
    // to it keeps its own.
    settings["github.token"] = "ghp_other";
    saveSettings(db, settings);
    auto third = rawRows();
    EXPECT_NE(third["github.token"], first["github.token"]);
    EXPECT_EQ(third["teams.ics_url"], first["teams.ics_url"]);
    EXPECT_EQ(third["teams.oauth_token"], record);
    EXPECT_EQ(loadSettings(db), settings);
}

TEST_F(SettingsTest, GetAndSetOneSetting) {
    EXPECT_EQ(getSetting(db, "jira.url"), std::nullopt);
    // Overwrites nothing here, as no row exists yet; it adds a row with a NULL value, which has to
    // read like no row.
    storeRaw("jira.url", Value{});
    EXPECT_EQ(getSetting(db, "jira.url"), std::nullopt) << "NULL reads as none";

    setSetting(db, "jira.url", "  https://j  ");
    EXPECT_EQ(rawValue("jira.url"), "  https://j  ") << "stored unchanged, not trimmed";
    EXPECT_EQ(getSetting(db, "jira.url"), "  https://j  ");

    // An empty text is stored and read back as empty, whereas nullopt, further down, deletes the
    // row.
    setSetting(db, "jira.url", std::string());
    EXPECT_EQ(getSetting(db, "jira.url"), "");

    setSetting(db, "jira.url", std::nullopt);
    // Counts in rawRows because rawValue would also give nullopt for a row left behind with NULL.
    EXPECT_EQ(rawRows().count("jira.url"), 0u);
    EXPECT_EQ(getSetting(db, "jira.url"), std::nullopt);
}

TEST_F(SettingsTest, SecretsAreStoredProtectedAndReadPlain) {
    struct Case {
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"github.token", "ghp_0123456789abcdef"},
        {"gitlab.token", "glpat-abcdef"},
        {"jira.token", "ATATT3xFfGF0 with blanks inside"},
        {"teams.ics_url", "https://outlook.office365.com/owa/calendar/abc/def/calendar.ics"},
        {"teams.oauth_token",
         "{\"access_token\":\"eyJ0\",\"refresh_token\":\"r\",\"expires_at\":1700000000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        setSetting(db, c.key, c.value);
        auto stored = rawValue(c.key);
        ASSERT_TRUE(stored);
        // The marker at the front tells a sealed text from a plain one and carries the version of
        // the format.
        EXPECT_TRUE(stored->starts_with("mirelda-sealed:v1:")) << *stored;
        EXPECT_EQ(stored->find(c.value), std::string::npos);
        EXPECT_EQ(getSetting(db, c.key), c.value);
    }
    auto settings = loadSettings(db);
    EXPECT_EQ(settings["github.token"], "ghp_0123456789abcdef");
    EXPECT_EQ(settings["teams.ics_url"], "https://outlook.office365.com/owa/calendar/abc/def/calendar.ics");
    // loadSettings covers the settings only; the sign-in record is sealed in the same table but
    // has to be read with getSetting.
    EXPECT_FALSE(settings.contains("teams.oauth_token"));

    setSetting(db, "github.username", "plain-user");
    EXPECT_EQ(rawValue("github.username"), "plain-user") << "only secrets are protected";
    EXPECT_TRUE(unreadableSecretKeys(db).empty());
}

TEST_F(SettingsTest, PlainSecretsStillReadAndGetProtectedAtTheNextSave) {
    // Secrets stored in the clear have no marker, so they are returned as they stand instead of
    // being reported as unreadable.
    storeRaw("gitlab.token", std::string("glpat-plain"));
    storeRaw("teams.oauth_token", std::string("{\"access_token\":\"plain\"}"));
    auto settings = loadSettings(db);
    EXPECT_EQ(settings["gitlab.token"], "glpat-plain");
    EXPECT_EQ(getSetting(db, "teams.oauth_token"), "{\"access_token\":\"plain\"}");

    // The value is the same as the stored one, yet the row has to be rewritten. Skipping unchanged
    // values is right only for a secret that is already sealed.
    saveSettings(db, settings);
    auto stored = rawValue("gitlab.token");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with("mirelda-sealed:v1:"));
    EXPECT_EQ(loadSettings(db)["gitlab.token"], "glpat-plain");
    EXPECT_EQ(rawValue("teams.oauth_token"), "{\"access_token\":\"plain\"}")
        << "saving settings leaves it alone";
}

TEST_F(SettingsTest, SecretSealedUnderAnotherKeyReadsEmptyAndIsReported) {
    // A key the store does not hold stands for a database whose key file was lost or belongs to
    // another installation.
    auto foreign = randomSecretKey();
    storeRaw("jira.token", sealSecret("someone else's token", foreign));
    storeRaw("teams.oauth_token", sealSecret("{}", foreign));
    auto tampered = sealSecret("x", randomSecretKey());
    storeRaw("github.token", std::string("mirelda-sealed:v1:%%%not base64"));
    // The first 18 characters are the marker mirelda-sealed:v1:, so cutting them leaves the
    // payload, which is then put under a version the store does not know.
    storeRaw("teams.ics_url", std::string("mirelda-sealed:v2:") + tampered.substr(18));

    auto settings = loadSettings(db);
    // An unreadable secret must not stop the other settings from loading, so it reads as empty.
    // unreadableSecretKeys is then the way to tell it from one that was never set.
    EXPECT_EQ(settings["jira.token"], "");
    EXPECT_EQ(settings["github.token"], "");
    EXPECT_EQ(settings["teams.ics_url"], "");
    // Empty rather than nullopt: the row exists, only its content is out of reach.
    EXPECT_EQ(getSetting(db, "teams.oauth_token"), "");
    EXPECT_EQ(unreadableSecretKeys(db),
              (std::vector<std::string>{"github.token", "jira.token", "teams.ics_url", "teams.oauth_token"}));

    settings["jira.token"] = "a new token";
    // The map holds empty texts for the GitHub token and the calendar link, so this save replaces
    // their unreadable rows along with the Jira one. The sign-in record is not part of a save and
    // has to be removed by itself.
    saveSettings(db, settings);
    setSetting(db, "teams.oauth_token", std::nullopt);
    EXPECT_TRUE(unreadableSecretKeys(db).empty());
    EXPECT_EQ(loadSettings(db)["jira.token"], "a new token");
}

TEST_F(SettingsTest, TokenTextNeverReachesTheDatabaseFiles) {
    const std::string token = "ghp_VerySecretTokenText0123456789";
    const std::string link = "https://outlook.office365.com/owa/calendar/unique-calendar-link/calendar.ics";
    saveSettings(
        db, with({{"github.token", token}, {"github.username", "visible-user"}, {"teams.ics_url", link}}));
    // The record contains the same token, so the search below covers both ways of writing a
    // secret: the save of all settings and the single one.
    setSetting(db, "teams.oauth_token", "{\"access_token\":\"" + token + "-access\"}");
    EXPECT_EQ(loadSettings(db)["github.token"], token);

    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(config.path())) {
        // Matching the beginning of the name includes files the database keeps beside the main
        // one, where recent writes may still be.
        if (entry.path().filename().string().starts_with("mirelda.db")) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string content(std::filesystem::file_size(entry.path()), '\0');
            file.read(content.data(), static_cast<std::streamsize>(content.size()));
            bytes += content;
        }
    }
    // The control for the searches below: if the plain username were not found, the wrong bytes
    // would have been read and a missing token would prove nothing.
    ASSERT_NE(bytes.find("visible-user"), std::string::npos) << "the files read hold the settings";
    EXPECT_EQ(bytes.find(token), std::string::npos);
    // The beginning alone is searched too, in case the token was stored in pieces or cut short.
    EXPECT_EQ(bytes.find("ghp_VerySecret"), std::string::npos);
    EXPECT_EQ(bytes.find("unique-calendar-link"), std::string::npos);
}

TEST_F(SettingsTest, SettingsAreReadFromSeveralThreadsAtOnce) {
    saveSettings(db, with({{"github.token", "ghp_threads"}, {"jira.token", "jt"}}));
    // Drops the key held since the save, so the threads have to fetch it again, and do so at about
    // the same moment. Without this they would only share a key already loaded.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i) {
        // The threads share the one connection and capture local variables by reference, so they
        // have to be joined before those go out of scope.
        readers.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                auto settings = loadSettings(db);
                // The comparison adds 1 for a correct read and 0 otherwise. Checking once at the
                // end keeps test assertions out of the threads.
                good += settings["github.token"] == "ghp_threads" && settings["jira.token"] == "jt";
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    // 8 threads with 20 reads each.
    EXPECT_EQ(good.load(), 160);
}

TEST_F(SettingsTest, SaveFailsWithAMessageWhenNoKeyCanBeHadAndStoresNoSecretInTheClear) {
    // A configuration folder below a plain file: the key file cannot be made there.
    std::ofstream(config.path() / "file") << "x";
    // The database is already open in the real folder and goes on working; only the key file is
    // now looked for in a place that cannot exist.
    setConfigDirectory(config.path() / "file" / "sub");
    // Has to follow the change of folder, so that the key is looked for again, and there.
    resetSecretKeys({.only = SecretKeyStore::keyFile});
    storeRaw("jira.email", std::string("kept@example.com"));
    try {
        saveSettings(db, with({{"github.token", "ghp_never_in_clear"}}));
        // Reached only if the save went through without a key.
        FAIL() << "saved";
    } catch (const std::runtime_error& failure) {
        EXPECT_TRUE(
            std::string(failure.what()).starts_with("Tokens and the calendar link cannot be encrypted: "))
            << failure.what();
        // The message may be shown or logged, so it must not contain the secret it failed to seal.
        EXPECT_EQ(std::string(failure.what()).find("ghp_never"), std::string::npos);
    }
    EXPECT_EQ(secretKeyStoreInUse(), SecretKeyStore::unavailable);
    EXPECT_NE(rawValue("github.token"), "ghp_never_in_clear");
    // The save is one unit: a failing secret takes the plain settings with it, so the table never
    // holds half of a form.
    EXPECT_EQ(rawValue("timezone"), std::nullopt) << "the settings before the secret are not saved either";
    EXPECT_EQ(loadSettings(db)["jira.email"], "kept@example.com") << "plain values still read";

    // The username could be stored without a key, so its absence afterwards shows that the failing
    // token stopped the whole update.
    SettingsUpdate update{.values = {{"github.username", "octo"}, {"github.token", "ghp_never_in_clear"}},
                          .basis = {}};
    EXPECT_THROW(updateSettings(db, update), std::runtime_error);
    EXPECT_EQ(rawValue("github.username"), std::nullopt) << "an update stands whole or not at all";
}

TEST_F(SettingsTest, TheStampChangesWhenASettingIsSavedFromAnyConnectionAndOnlyThen) {
    struct Case {
        std::string name;
        std::function<void()> write;
        bool changes;
    };
    // The order of the cases matters, as they share one database: the third repeats the value
    // written by the first, and the fourth that of the second, to show that saving an equal value
    // is no change. The last two write to the same database, but not to a setting, and leave the
    // stamp alone.
    const Case cases[] = {
        {"a setting saved through another connection, as by another process",
         [] { setSetting(openDatabase(), "jira.project_keys", "QWTR, OPS"); }, true},
        {"a secret saved", [&] { setSetting(db, "github.token", "ghp_new"); }, true},
        {"a setting saved again with its value", [&] { setSetting(db, "jira.project_keys", "QWTR, OPS"); },
         false},
        {"a secret saved again with its value", [&] { setSetting(db, "github.token", "ghp_new"); }, false},
        {"the sign-in record saved", [&] { storeRaw("teams.oauth_token", std::string("{}")); }, false},
        {"an event collected",
         [&] {
             db.execute(
                 "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('github', 'c1', "
                 "'commit', '2025-03-04 09:00:00', 'Fix')");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken on the fixture's connection even when the write goes through another one, since
        // the stamp has to notice that as well.
        auto before = settingsStamp(db);
        c.write();
        EXPECT_EQ(settingsStamp(db) != before, c.changes);
    }
}

TEST_F(SettingsTest, AnUpdateWritesOnlyWhatChangesAndRefusesAKeySavedSinceItsBasis) {
    setSetting(db, "jira.project_keys", "QWTR, OPS");
    setSetting(db, "github.token", "ghp_stored");
    const auto rows = rawRows();

    // The basis is what the caller saw before editing. It says "QWTR" while "QWTR, OPS" is stored,
    // so the key was saved in between and the update is refused. The username, whose basis does
    // match, is held back with it.
    auto refused = updateSettings(db, {.values = {{"jira.project_keys", "WEB"}, {"github.username", "octo"}},
                                       .basis = {{"jira.project_keys", "QWTR"}, {"github.username", ""}}});
    EXPECT_EQ(refused.changedElsewhere, std::vector<std::string>{"jira.project_keys"});
    EXPECT_EQ(rawRows(), rows);
    EXPECT_EQ(refused.after, refused.before);
    // A refused update still returns the current stamp and values, so the caller can go on from
    // the stored state.
    EXPECT_EQ(refused.stamp, settingsStamp(db));

    auto saved =
        updateSettings(db, {.values = {{"github.username", " octo "}, {"github.token", "ghp_stored"}},
                            .basis = {{"github.username", ""}, {"github.token", "ghp_stored"}}});
    EXPECT_TRUE(saved.changedElsewhere.empty());
    EXPECT_EQ(rawValue("github.username"), "octo");
    EXPECT_EQ(rawValue("github.token"), rows.at("github.token")) << "the same secret is not sealed again";
    // saveSettings, by contrast, writes a row for every key.
    EXPECT_EQ(rawValue("timezone"), std::nullopt) << "a setting not given is not written";
    EXPECT_EQ(saved.before["github.username"], "");
    EXPECT_EQ(saved.after, loadSettings(db));
    EXPECT_EQ(saved.stamp, settingsStamp(db));
}

TEST_F(SettingsTest, AFurtherAccountIsSavedSealedAndLoadedBesideTheFirst) {
    auto settings = with({{"github.token", "ghp_first"}, {"github.username", "ada"}});
    // A further account lives in the same map and table under its own keys; nothing has to be
    // registered before its first save.
    settings["github@oss.token"] = "ghp_second";
    settings["github@oss.username"] = " ada-oss ";
    saveSettings(db, settings);

    EXPECT_NE(rawValue("github@oss.token"), "ghp_second");
    // Checks the marker as well as the difference: a token that was merely trimmed or changed
    // would pass the line above.
    EXPECT_TRUE(secretProtector().isProtected(rawValue("github@oss.token").value_or("")));
    EXPECT_EQ(rawValue("github@oss.username"), "ada-oss");

    auto loaded = loadSettings(db);
    EXPECT_EQ(loaded["github.token"], "ghp_first");
    EXPECT_EQ(loaded["github@oss.token"], "ghp_second");
    // The fields it was given no value for read as their defaults.
    EXPECT_EQ(loaded["github@oss.url"], "https://github.com");
    // The empty label stands for the first account. It is listed for Teams too, where nothing was
    // saved.
    EXPECT_EQ(accountsOf(loaded, sourcerow::github), (std::vector<std::string>{"", "oss"}));
    EXPECT_EQ(accountsOf(loaded, sourcerow::teams), (std::vector<std::string>{""}));

    // The account's values are moved to the plain keys of the source, so code written for
    // field::githubToken works for each account without knowing its label.
    auto oss = settingsOfAccount(parseSettings(loaded), sourcerow::github, "oss");
    EXPECT_EQ(oss.text(field::githubToken), "ghp_second");
    EXPECT_EQ(oss.text(field::githubUsername), "ada-oss");
    EXPECT_TRUE(isSourceConfigured("github@oss", parseSettings(loaded)));
    // An account without values is not configured: it does not borrow the token and username of
    // the first one.
    EXPECT_FALSE(isSourceConfigured("github@work", parseSettings(loaded)));
}

TEST_F(SettingsTest, RemovingAnAccountDeletesItsSettingsAndOpenWorkOnly) {
    auto settings = with({{"jira.url", "https://first.example"}});
    settings["jira@acme.url"] = "https://acme.example";
    settings["jira@acme.token"] = "pat";
    saveSettings(db, settings);
    // Both items have the same ticket key and differ only in their source, so a removal that
    // matched by key would delete the wrong one as well.
    db.execute(
        "INSERT INTO work_items (source, kind, key, title, fetched_at) VALUES ('jira@acme', 'ticket', "
        "'QWTR-1', 't', '2027-01-01 00:00:00'), ('jira', 'ticket', 'QWTR-1', 't', '2027-01-01 00:00:00')");
    // Events keep the plain source name and carry the account at the start of external_id. This
    // one belongs to acme and still has to survive, as collected history is not removed with the
    // account.
    db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('jira', "
        "'@acme:QWTR-1:created', 'issue_created', '2027-01-01 00:00:00', 't')");

    EXPECT_TRUE(removeAccount(db, sourcerow::jira, "acme"));
    auto rows = rawRows();
    EXPECT_FALSE(std::any_of(rows.begin(), rows.end(),
                             [](const auto& row) { return row.first.starts_with("jira@"); }));
    EXPECT_EQ(rawValue("jira.url"), "https://first.example");
    // Joins the sources of the remaining rows: an item left over from the account would show up as
    // a second name in the text.
    EXPECT_EQ(textOf(db.select("SELECT group_concat(source) FROM work_items").at(0).at(0)), "jira");
    EXPECT_EQ(integerOf(db.select("SELECT count(*) FROM events").at(0).at(0)), 1);
    EXPECT_EQ(accountsOf(loadSettings(db), sourcerow::jira), (std::vector<std::string>{""}));
    // The return value says whether there was anything to remove, so a second call gives false
    // rather than an error.
    EXPECT_FALSE(removeAccount(db, sourcerow::jira, "acme"));
}

TEST_F(SettingsTest, AFurtherAccountsFieldsAreCheckedUnderTheirOwnKeys) {
    auto settings = defaultSettings();
    settings["jira@acme.url"] = "acme.example";
    settings["jira@acme.kind"] = "server";
    settings["jira@acme.project_keys"] = "AC-ME";
    // The one valid value here: it must not appear among the errors.
    settings["github@oss.url"] = "https://ghe.example";
    auto errors = validateSettings(settings);
    // The rules and messages are those of the plain fields, but each error is filed under the
    // account's full key. Fields the account leaves out, such as its token, are no error.
    EXPECT_EQ(errors, (std::map<std::string, std::string>{
                          {"jira@acme.kind", "Either cloud or datacenter."},
                          {"jira@acme.project_keys", "Project keys separated by commas, like QWTR, DEVOPS."},
                          {"jira@acme.url", "Must be a URL starting with https:// (or http://)."},
                      }));
}

TEST_F(SettingsTest, JiraDataCenterNeedsNoEmail) {
    struct Case {
        std::string name;
        std::string kind;
        std::string email;
        bool configured;
    };
    // Address and token are filled in for every case, so only the kind and the email decide. A
    // blank kind has to ask for the email as cloud does; otherwise a Jira whose kind was never set
    // would count as configured without one.
    const Case cases[] = {
        {"cloud with an email", "cloud", "ada@example.com", true},
        {"cloud without an email", "cloud", "", false},
        {"a blank kind reads as cloud", "", "", false},
        {"data center without an email", "datacenter", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = parseSettings(with({{"jira.url", "https://jira.example"},
                                            {"jira.token", "t"},
                                            {"jira.kind", c.kind},
                                            {"jira.email", c.email}}));
        EXPECT_EQ(isSourceConfigured("jira", settings), c.configured);
    }
}

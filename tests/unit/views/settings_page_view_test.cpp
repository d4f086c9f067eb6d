#include "views/settings_page_view.h"

#include <gtest/gtest.h>

#include <regex>

using namespace mirelda;
using views::SettingsDrawing;

namespace {

// The drawn settings with one text changed, read again as a save reads them.
void set(SettingsDrawing& d, const std::string& key, const std::string& value) {
    auto texts = d.settings.map;
    texts[key] = value;
    d.settings = store::parseSettings(texts);
}

SettingsDrawing drawing() {
    SettingsDrawing d;
    // The defaults have to be parsed first: set() starts from the map already in d.settings, and
    // without them the time zone would be the only text it holds.
    d.settings = store::parseSettings(store::defaultSettings());
    set(d, "timezone", "Europe/Paris");
    d.timezones = {"Europe/Berlin", "Europe/Paris"};
    d.today = "2026-12-16";
    d.secretStorage = "The key is in the keyring.";
    d.databasePath = "/home/me/.config/com.mirelda.desktop/mirelda.db";
    return d;
}

bool has(const std::string& html, const std::string& part) {
    return html.find(part) != std::string::npos;
}

}  // namespace

TEST(SettingsPageView, ZoneChoices) {
    struct Case {
        std::string name;
        std::string drawn;
        std::vector<std::string> known;
        std::vector<std::string> offered;
    };
    // The choices come out sorted whatever order the system lists them in. A saved zone missing
    // from a filled list is dropped, but with an empty list it is the one choice left, so the
    // field is not without any.
    const Case cases[] = {
        {"a known zone stays in its sorted place",
         "Europe/Paris",
         {"UTC", "Europe/Paris", "America/Lima"},
         {"America/Lima", "Europe/Paris", "UTC"}},
        {"an unknown saved zone is not offered, for the save refuses it",
         "Mars/Olympus",
         {"UTC", "Europe/Paris"},
         {"Europe/Paris", "UTC"}},
        {"the saved zone alone when the system lists none", "Europe/Paris", {}, {"Europe/Paris"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(views::zoneChoices(c.drawn, c.known), c.offered);
    }
}

TEST(SettingsPageView, EveryInputOfTheFormCarriesItsSettingKeyInPageOrder) {
    auto html = views::renderSettingsPage(drawing());
    // The space before name keeps attributes such as data-name from matching. The "re" delimiter
    // is needed because the pattern itself contains )" and would end a plain raw string there.
    std::regex nameAttribute(R"re( name="([^"]+)")re");
    std::vector<std::string> names;
    // The iterator and its matches point into html, so the page has to stay in a variable for as
    // long as the loop runs.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), nameAttribute);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    // The whole page is scanned, not just the form, so a control that is not a setting must do
    // without a name attribute or it would turn up in this list.
    EXPECT_EQ(names, (std::vector<std::string>{"timezone",
                                               "jira.project_keys",
                                               "auto_collect_minutes",
                                               "secrets.key_file_copy",
                                               "time.run_gap_minutes",
                                               "time.lone_event_minutes",
                                               "time.working_day_minutes",
                                               "time.round_minutes",
                                               "github.url",
                                               "github.username",
                                               "github.token",
                                               "gitlab.url",
                                               "gitlab.token",
                                               "jira.url",
                                               "jira.kind",
                                               "jira.email",
                                               "jira.token",
                                               "teams.ics_url",
                                               "teams.client_id",
                                               "teams.tenant"}));
}

TEST(SettingsPageView, TheKeyFileCopyIsAYesOrNoChoiceThatStatesItsTradeOff) {
    struct Case {
        std::string name;
        std::string value;
        std::string selected;
    };
    const Case cases[] = {
        {"off by default", "no", "no"},
        {"on", "yes", "yes"},
        {"a blank value reads as off", "", "no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = drawing();
        set(d, "secrets.key_file_copy", c.value);
        auto html = views::renderSettingsPage(d);
        EXPECT_TRUE(has(html,
                        "<label for=\"setting-secrets-key-file-copy\">Keep a copy of the tokens\u2019 key in "
                        "a file</label>"
                        "<select id=\"setting-secrets-key-file-copy\" name=\"secrets.key_file_copy\""));
        // The class after selected accepts the bare attribute, one with a value and one followed
        // by another attribute, but not a longer attribute name.
        std::regex selected(R"re(<option value="(yes|no)" selected[ =>])re");
        std::vector<std::string> chosen;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), selected); it != std::sregex_iterator();
             ++it) {
            chosen.push_back((*it)[1]);
        }
        // The collected list must hold exactly one entry, so marking both options, or neither,
        // fails as surely as marking the wrong one. A second yes/no select on the page would add
        // its own entry here.
        EXPECT_EQ(chosen, std::vector<std::string>{c.selected});
        EXPECT_TRUE(has(html, "cron or SSH")) << "what it is for";
        EXPECT_TRUE(has(html, "Anyone who can read your files as you can then read the tokens."))
            << "its cost";
    }
}

TEST(SettingsPageView, SecretsAreMaskedAndNothingIsSpellCheckedOrAutofilled) {
    auto d = drawing();
    set(d, "github.token", "ghp_secret");
    auto html = views::renderSettingsPage(d);
    // The calendar address is masked along with the three tokens.
    for (std::string key : {"github-token", "gitlab-token", "jira-token", "teams-ics-url"}) {
        SCOPED_TRACE(key);
        // [^>]* cannot run past the end of a tag, so the id, the type and the autocomplete value
        // must all belong to the same input, in this order.
        std::regex input("<input id=\"setting-" + key +
                         "\"[^>]*type=\"password\"[^>]*autocomplete=\"new-password\"");
        EXPECT_TRUE(std::regex_search(html, input));
        // The show or hide button finds its input through data-field, which has to repeat the
        // input's id exactly.
        EXPECT_TRUE(has(html, "data-field=\"setting-" + key + "\" title=\"Show or hide\""));
    }
    std::regex anyInput("<(input|textarea)[^>]*>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), anyInput); it != std::sregex_iterator();
         ++it) {
        std::string tag = (*it)[0];
        // Checkboxes, date inputs and the backfill delay are exempt. Any other input or textarea
        // added to the page has to state both attributes.
        if (has(tag, "type=\"checkbox\"") || has(tag, "type=\"date\"") || has(tag, "id=\"backfill-delay\"")) {
            continue;
        }
        EXPECT_TRUE(has(tag, "spellcheck=\"false\"")) << tag;
        EXPECT_TRUE(has(tag, "autocomplete=")) << tag;
    }
}

TEST(SettingsPageView, BadgesTestRowsAndSignInRowFollowTheDrawnSettings) {
    auto d = drawing();
    set(d, "teams.ics_url", "https://outlook.office365.com/owa/calendar/x/calendar.ics");
    d.teamsSignedIn = true;
    // Only the calendar address has been set, so Teams counts as configured while GitHub, left at
    // its defaults, is shown as skipped.
    auto html = views::renderSettingsPage(d);
    EXPECT_TRUE(has(html, "Teams meetings<span class=\"badge\" data-state=\"success\">configured</span>"));
    EXPECT_TRUE(has(
        html,
        "GitHub<span class=\"badge\" data-state=\"neutral\">not configured, skipped when collecting</span>"));
    // The test rows are there for the four sources whether configured or not.
    for (std::string source : {"github", "gitlab", "jira", "teams"}) {
        EXPECT_TRUE(has(html, "id=\"test-" + source + "\"")) << source;
        EXPECT_TRUE(has(html, "id=\"test-" + source + "-result\"")) << source;
    }
    EXPECT_TRUE(has(html, ">Sign in again</button>"));
    EXPECT_TRUE(has(html, "id=\"teams-sign-out\""));
    EXPECT_TRUE(has(html, ">Signed in.</span>"));
    // The backfill preselects configured sources: Teams ends in checked, while the GitHub tag
    // closes right after its value, which shows that checked is absent.
    EXPECT_TRUE(has(html, "id=\"backfill-teams\" class=\"backfill-source\" value=\"teams\" checked"));
    EXPECT_TRUE(has(html, "id=\"backfill-github\" class=\"backfill-source\" value=\"github\">"));

    // Only the sign-in flag changes between the two drawings, so the new button text, the new
    // status and the missing sign-out button all follow from it.
    d.teamsSignedIn = false;
    html = views::renderSettingsPage(d);
    EXPECT_TRUE(has(html, ">Sign in to Microsoft</button>"));
    EXPECT_FALSE(has(html, "teams-sign-out"));
    EXPECT_TRUE(has(html, ">Not signed in.</span>"));
}

TEST(SettingsPageView, ARefusedSaveShowsEachMessageInPlaceOfTheHintAndKeepsTheTypedValues) {
    auto d = drawing();
    set(d, "auto_collect_minutes", "1441");
    set(d, "jira.url", "https://typed.example <b>");
    // The messages are handed to the view under their setting keys. 1441 is one above the limit
    // and has to survive parsing as typed, or the user would see another number beside the
    // message.
    d.errors = {{"auto_collect_minutes", "A number of minutes between 0 (off) and 1440."}};
    auto html = views::renderSettingsPage(d);
    EXPECT_TRUE(has(html, "value=\"1441\""));
    EXPECT_TRUE(has(html, "value=\"https://typed.example &lt;b&gt;\""));
    // The message takes over the id of the hint's paragraph, so an aria-describedby that names
    // this id stays valid; only the class and the text differ.
    EXPECT_TRUE(has(html,
                    "<p id=\"setting-auto-collect-minutes-note\" class=\"field-error\">A number of minutes "
                    "between 0 (off) and 1440.</p>"));
    EXPECT_FALSE(has(html, "While the app is open; 0 turns it off."));
    EXPECT_TRUE(has(html, ">Not saved: see the fields in red.</span>"));
}

TEST(SettingsPageView, AFieldIsDescribedOnlyByANoteThatIsThere) {
    auto d = drawing();
    d.errors = {{"github.username", "Enter a user name."}};
    auto html = views::renderSettingsPage(d);
    std::size_t from = 0;
    while ((from = html.find("aria-describedby=\"", from)) != std::string::npos) {
        // Moving past the attribute's opening is what lets the loop advance; otherwise find would
        // return the same place again. The value is then read up to its closing quote and looked
        // up as a single id, so a list of several ids would not be found.
        from += std::string_view("aria-describedby=\"").size();
        auto id = html.substr(from, html.find('"', from) - from);
        SCOPED_TRACE(id);
        EXPECT_TRUE(has(html, "id=\"" + id + "\"")) << html;
    }
    // The error gives the user name a note to point to. The token has none, so its input must not
    // refer to one.
    EXPECT_TRUE(has(html, "aria-describedby=\"setting-github-username-note\""));
    EXPECT_FALSE(has(html, "aria-describedby=\"setting-github-token-note\""));
}

TEST(SettingsPageView, TheSaveBarEndsThePageAndSubmitsTheFormByName) {
    auto html = views::renderSettingsPage(drawing());
    auto formEnd = html.find("</form>");
    auto bar = html.find("class=\"save-bar\"");
    ASSERT_NE(bar, std::string::npos);
    // When the section or the form's end is missing, find returns npos, the largest size_t, so
    // these two comparisons fail then as well.
    EXPECT_GT(bar, html.find("id=\"section-maintenance\""));
    EXPECT_GT(bar, formEnd);
    // The button stands after the form's closing tag, so only its form attribute ties it to the
    // form; without it a click would submit nothing.
    EXPECT_TRUE(has(html, "id=\"settings-save\" class=\"primary\" form=\"settings-form\">Save</button>"));
}

TEST(SettingsPageView, UnreadableSecretsAreNamedAtTheTopOfTheForm) {
    auto d = drawing();
    // The two kinds of secret ask for different remedies: a token is named by its label on the
    // page, while the OAuth token is put right by signing in again.
    d.unreadableSecrets = {"jira.token", std::string(store::oauthTokenKey)};
    auto html = views::renderSettingsPage(d);
    auto notice = html.find("id=\"settings-unreadable\"");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_LT(notice, html.find("id=\"section-general\""));
    EXPECT_TRUE(has(html, "The saved Jira API token cannot be unsealed"));
    EXPECT_TRUE(has(html, "sign in to Microsoft again."));
    EXPECT_FALSE(has(views::renderSettingsPage(drawing()), "settings-unreadable"));
}

// A locked keyring keeps the GitHub token sealed: the page says to unlock it (not to type the token
// again) and marks GitHub as failing rather than as an unconfigured source.
TEST(SettingsPageView, SecretsSealedByALockedKeyringAskToUnlockIt) {
    // keyringProblem chooses the wording. With a text, the notice opens with it and lists the
    // secrets that wait; with nullopt, it asks for the token to be entered again. Each badge
    // fragment starts with the '>' that closes the span's opening tag, because the check puts it
    // right after the data-state attribute.
    const struct Case {
        const char* name;
        std::optional<std::string> keyringProblem;
        const char* notice;
        const char* badge;
    } cases[] = {
        {"locked keyring", "The keyring is locked: unlock it and try again.",
         "<p>The keyring is locked: unlock it and try again.</p><p>Until then the saved GitHub token, "
         "Microsoft "
         "sign-in cannot be unsealed",
         ">token sealed until the keyring is unlocked</span>"},
        {"another user's key", std::nullopt,
         "The saved GitHub token cannot be unsealed with this computer’s key: enter it again",
         ">token cannot be unsealed</span>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = drawing();
        set(d, "github.username", "ada");
        // The token is reported as unreadable and is not set among the settings. Judged by its
        // empty value alone, GitHub would look unconfigured, which the neutral badge check below
        // rules out.
        d.unreadableSecrets = {"github.token", std::string(store::oauthTokenKey)};
        d.keyringProblem = c.keyringProblem;
        auto html = views::renderSettingsPage(d);
        EXPECT_TRUE(has(html, c.notice)) << html;
        EXPECT_TRUE(has(html, std::string("<span class=\"badge\" data-state=\"failure\"") + c.badge)) << html;
        EXPECT_FALSE(has(html, "GitHub<span class=\"badge\" data-state=\"neutral\"")) << html;
        EXPECT_EQ(has(html, "enter it again"), !c.keyringProblem);
    }
}

TEST(SettingsPageView, MaintenanceShowsTheDatabaseOnlyWhenItsPathIsKnown) {
    auto d = drawing();
    auto html = views::renderSettingsPage(d);
    EXPECT_TRUE(has(html, ">/home/me/.config/com.mirelda.desktop/mirelda.db</code>"));
    EXPECT_TRUE(has(html, "id=\"reveal-db\""));
    EXPECT_TRUE(has(html, ">The key is in the keyring.</p>"));
    // Without a path the heading goes along with the button, so no empty Database block is left.
    d.databasePath.reset();
    html = views::renderSettingsPage(d);
    EXPECT_FALSE(has(html, "reveal-db"));
    EXPECT_FALSE(has(html, ">Database</h3>"));
}

// The zone is typed and searched: a text field holding the drawn zone, the zones offered kept apart for
// the page's script.
TEST(SettingsPageView, TheZoneIsASearchableFieldOverTheOfferedZones) {
    auto html = views::renderSettingsPage(drawing());
    EXPECT_TRUE(has(html, R"(<input id="setting-timezone" name="timezone" type="text" value="Europe/Paris" )"
                          R"(role="combobox" aria-autocomplete="list" aria-expanded="false" )"
                          R"(aria-controls="setting-timezone-options")"))
        << html;
    // A template's content is not rendered by the browser, so the offered zones stay out of sight
    // until the script reads them.
    EXPECT_TRUE(has(html, R"(<template id="setting-timezone-zones"><option value="Europe/Berlin"></option>)"
                          R"(<option value="Europe/Paris"></option></template>)"));
    EXPECT_FALSE(has(html, "<select id=\"setting-timezone\""));
}

TEST(SettingsPageView, AFurtherAccountShowsItsFieldsUnderItsOwnKeysWithItsTestAndRemoval) {
    auto d = drawing();
    set(d, "jira@acme.url", "https://acme.example");
    set(d, "jira@acme.kind", "datacenter");
    set(d, "jira@acme.token", "pat");
    d.errors["jira@acme.project_keys"] = "Project keys separated by commas, like QWTR, DEVOPS.";
    auto html = views::renderSettingsPage(d);

    std::regex nameAttribute(R"re( name="(jira@[^"]+)")re");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), nameAttribute);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    // The order differs from the first Jira account, whose project keys stand near the top of the
    // page; here they close the account's own fields.
    EXPECT_EQ(names, (std::vector<std::string>{"jira@acme.url", "jira@acme.kind", "jira@acme.email",
                                               "jira@acme.token", "jira@acme.project_keys"}));
    EXPECT_TRUE(has(html,
                    "Jira account \u201c"
                    "acme\u201d"));
    EXPECT_TRUE(has(html, R"(<option value="datacenter" selected)")) << html;
    // The id has '-' where data-source keeps the '@', so the account's real name has to be read
    // from data-source.
    EXPECT_TRUE(has(html, R"(id="test-jira-acme" class="test-connection" data-source="jira@acme")"));
    // The removal button carries the source and the label as two separate values, unlike the test
    // button, which holds them joined as "jira@acme".
    EXPECT_TRUE(has(html, R"(data-source="jira" data-label="acme">Remove this account</button>)"));
    EXPECT_TRUE(has(html, R"(id="setting-jira-acme-project-keys-note" class="field-error">Project keys)"));
    // Data Center needs no email: the account counts as configured.
    EXPECT_TRUE(has(html,
                    "<h3 class=\"sub-heading\">Jira account \u201c"
                    "acme\u201d<span class=\"badge\" "
                    "data-state=\"success\">configured</span>"))
        << html;
    // GitHub, GitLab and Jira can have further accounts; Teams offers no button to add one.
    for (auto source : {"github", "gitlab", "jira"}) {
        EXPECT_TRUE(has(html, "id=\"add-account-" + std::string(source) + "\"")) << source;
    }
    EXPECT_FALSE(has(html, "add-account-teams"));
}

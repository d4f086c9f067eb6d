#include "views/settings_page_view.h"

#include <algorithm>
#include <array>

#include "collect/collection_run.h"
#include "views/html.h"
#include "views/page_chrome.h"

namespace mirelda::views {
namespace {

enum class FieldKind { choice, yesNo, text, number, url, email, secret };

struct FieldSpec {
    std::string_view key;
    std::string_view label;
    FieldKind kind;
    std::string_view placeholder;
    std::string_view hint;
};

constexpr FieldSpec timezoneField{"timezone", "Timezone", FieldKind::choice, "",
                                  "Decides what \u201ca day\u201d is and the times shown."};
constexpr FieldSpec projectKeysField{"jira.project_keys", "Jira project keys", FieldKind::text,
                                     "QWTR, DEVOPS",
                                     "Recognised as ticket references in titles, branches and comments."};
constexpr FieldSpec minutesField{"auto_collect_minutes", "Collect automatically every (minutes)",
                                 FieldKind::number, "", "While the app is open; 0 turns it off."};
constexpr FieldSpec keyFileCopyField{
    "secrets.key_file_copy", "Keep a copy of the tokens\u2019 key in a file", FieldKind::yesNo, "",
    "Lets commands run from cron or SSH, which cannot reach the desktop keyring, read and save the tokens. "
    "Anyone who can read your files as you can then read the tokens."};
constexpr FieldSpec githubUserField{"github.username", "Username", FieldKind::text, "", ""};
constexpr FieldSpec githubTokenField{"github.token", "Token", FieldKind::secret, "ghp_\u2026", ""};
constexpr FieldSpec gitlabUrlField{"gitlab.url", "URL", FieldKind::url, "https://gitlab.com", ""};
constexpr FieldSpec gitlabTokenField{"gitlab.token", "Token", FieldKind::secret, "glpat-\u2026", ""};
constexpr FieldSpec jiraUrlField{"jira.url", "URL", FieldKind::url, "https://your-company.atlassian.net", ""};
constexpr FieldSpec jiraEmailField{"jira.email", "Email", FieldKind::email, "", ""};
constexpr FieldSpec jiraTokenField{"jira.token", "API token", FieldKind::secret, "", ""};
constexpr FieldSpec icsField{
    "teams.ics_url", "ICS link", FieldKind::secret,
    "https://outlook.office365.com/owa/calendar/\u2026/calendar.ics",
    "Outlook on the web \u2192 Settings \u2192 Calendar \u2192 Shared calendars \u2192 Publish a calendar, "
    "\u201cCan view all details\u201d, then copy the ICS link. Anyone who has it can read your calendar."};
constexpr FieldSpec clientIdField{"teams.client_id", "Client ID", FieldKind::text,
                                  "Azure app (public client) with delegated Calendars.Read", ""};
constexpr FieldSpec tenantField{"teams.tenant", "Tenant", FieldKind::text, "common", ""};

constexpr std::array<const FieldSpec*, 14> settingFields = {
    &timezoneField,  &projectKeysField, &minutesField, &githubUserField, &githubTokenField,
    &gitlabUrlField, &gitlabTokenField, &jiraUrlField, &jiraEmailField,  &jiraTokenField,
    &icsField,       &clientIdField,    &tenantField,  &keyFileCopyField};

constexpr std::string_view atlassianTokensUrl = "https://id.atlassian.com/manage-profile/security/api-tokens";

std::string fieldId(std::string_view key) {
    std::string id = "setting-";
    for (char c : key) {
        id += (c == '.' || c == '_') ? '-' : c;
    }
    return id;
}

std::string_view inputType(FieldKind kind) {
    switch (kind) {
        case FieldKind::number:
            return "number";
        case FieldKind::url:
            return "url";
        case FieldKind::email:
            return "email";
        case FieldKind::secret:
            return "password";
        default:
            return "text";
    }
}

std::optional<std::string> optional(std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A result line: its text and its state (neutral, success or failure) always set together.
void appendResult(Html& html, std::string_view id, std::string_view state = "neutral",
                  std::string_view text = "") {
    html.element("span",
                 {{"id", std::string(id)},
                  {"class", "result"},
                  {"data-state", std::string(state)},
                  {"role", "status"}},
                 text);
}

void appendField(Html& html, const SettingsDrawing& drawing, const FieldSpec& field) {
    const std::string id = fieldId(field.key);
    const std::string value = store::settingOf(drawing.settings, field.key);
    auto error = drawing.errors.find(std::string(field.key));
    const bool invalid = error != drawing.errors.end();
    const std::string noteId = id + "-note";

    html.open("div", {{"class", "field"}});
    html.element("label", {{"for", id}}, field.label);
    if (field.kind == FieldKind::choice) {
        html.open("select", {{"id", id},
                             {"name", std::string(field.key)},
                             {"autocomplete", "off"},
                             {"aria-invalid", invalid ? std::optional<std::string>("true") : std::nullopt},
                             {"aria-describedby", noteId}});
        for (const auto& zone : drawing.timezones) {
            html.element("option", {{"value", zone}, flagAttribute("selected", zone == value)}, zone);
        }
        html.close();
    } else if (field.kind == FieldKind::yesNo) {
        html.open("select", {{"id", id},
                             {"name", std::string(field.key)},
                             {"autocomplete", "off"},
                             {"aria-invalid", invalid ? std::optional<std::string>("true") : std::nullopt},
                             {"aria-describedby", noteId}});
        html.element("option", {{"value", "no"}, flagAttribute("selected", !store::isYes(value))}, "No");
        html.element("option", {{"value", "yes"}, flagAttribute("selected", store::isYes(value))}, "Yes");
        html.close();
    } else {
        const bool secret = field.kind == FieldKind::secret;
        if (secret) {
            html.open("div", {{"class", "secret-input"}});
        }
        html.empty(
            "input",
            {{"id", id},
             {"name", std::string(field.key)},
             {"type", std::string(inputType(field.kind))},
             {"value", value},
             {"placeholder", optional(field.placeholder)},
             {"spellcheck", "false"},
             {"autocomplete", secret ? "new-password" : "off"},
             {"autocapitalize", "off"},
             {"autocorrect", "off"},
             {"data-lpignore", "true"},
             {"inputmode",
              field.kind == FieldKind::number ? std::optional<std::string>("numeric") : std::nullopt},
             {"min", field.kind == FieldKind::number ? std::optional<std::string>("0") : std::nullopt},
             {"step", field.kind == FieldKind::number ? std::optional<std::string>("1") : std::nullopt},
             {"aria-invalid", invalid ? std::optional<std::string>("true") : std::nullopt},
             {"aria-describedby", noteId}});
        if (secret) {
            html.element("button",
                         {{"type", "button"},
                          {"class", "secret-toggle"},
                          {"data-action", "toggle-secret"},
                          {"data-field", id},
                          {"title", "Show or hide"},
                          {"aria-controls", id},
                          {"aria-pressed", "false"}},
                         "Show");
            html.close();
        }
    }
    if (invalid) {
        html.element("p", {{"id", noteId}, {"class", "field-error"}}, error->second);
    } else if (!field.hint.empty()) {
        html.element("p", {{"id", noteId}, {"class", "hint"}}, field.hint);
    }
    html.close();
}

void appendHeading(Html& html, std::string_view title, const SettingsDrawing& drawing,
                   std::string_view source) {
    html.open("h2", {{"class", "section-title"}});
    html.text(title);
    if (!source.empty()) {
        const auto& unreadable = drawing.unreadableSecrets;
        auto secrets = store::sourceSecretKeys(source);
        bool sealed = std::any_of(secrets.begin(), secrets.end(), [&](std::string_view key) {
            return std::find(unreadable.begin(), unreadable.end(), key) != unreadable.end();
        });
        bool configured = store::isSourceConfigured(source, drawing.settings);
        if (sealed) {
            // Its token reads as empty, yet the source is set up: collecting it fails, it is not skipped.
            html.element("span", {{"class", "badge"}, {"data-state", "failure"}},
                         drawing.keyringProblem ? "token sealed until the keyring is unlocked"
                                                : "token cannot be unsealed");
        } else {
            html.element("span", {{"class", "badge"}, {"data-state", configured ? "success" : "neutral"}},
                         configured ? "configured" : "not configured, skipped when collecting");
        }
    }
    html.close();
}

void appendTestRow(Html& html, std::string_view source) {
    html.open("div", {{"class", "action-row"}});
    html.element("button",
                 {{"type", "button"},
                  {"id", "test-" + std::string(source)},
                  {"class", "test-connection"},
                  {"data-source", std::string(source)}},
                 "Test connection");
    appendResult(html, "test-" + std::string(source) + "-result");
    html.close();
}

std::string_view unreadableLabel(std::string_view key) {
    return key == store::oauthTokenKey ? "Microsoft sign-in"
           : key == "github.token"     ? "GitHub token"
           : key == "gitlab.token"     ? "GitLab token"
           : key == "jira.token"       ? "Jira API token"
                                       : "Teams ICS link";
}

void appendUnreadableNotice(Html& html, const SettingsDrawing& drawing) {
    if (drawing.unreadableSecrets.empty()) {
        return;
    }
    html.open("div", {{"id", "settings-unreadable"}, {"class", "form-warning"}, {"role", "alert"}});
    if (drawing.keyringProblem) {
        // The values are intact and come back with the keyring: entering them again is not needed.
        std::string labels;
        for (const auto& key : drawing.unreadableSecrets) {
            labels += (labels.empty() ? "" : ", ") + std::string(unreadableLabel(key));
        }
        html.element("p", *drawing.keyringProblem);
        html.element("p", "Until then the saved " + labels +
                              " cannot be unsealed, and the sources that need them fail when collecting.");
        html.close();
        return;
    }
    for (const auto& key : drawing.unreadableSecrets) {
        if (key == store::oauthTokenKey) {
            html.element(
                "p",
                "The saved Microsoft sign-in cannot be unsealed with this computer\u2019s key: sign in to "
                "Microsoft again.");
            continue;
        }
        html.element("p", "The saved " + std::string(unreadableLabel(key)) +
                              " cannot be unsealed with this computer\u2019s key: enter it again below, then "
                              "Save.");
    }
    html.close();
}

void appendSettingsForm(Html& html, const SettingsDrawing& drawing) {
    html.open("form", {{"id", "settings-form"}, {"class", "settings-form"}, {"autocomplete", "off"}});
    appendUnreadableNotice(html, drawing);

    html.open("section", {{"class", "settings-section"}, {"id", "section-general"}});
    appendHeading(html, "General", drawing, "");
    appendField(html, drawing, timezoneField);
    appendField(html, drawing, projectKeysField);
    appendField(html, drawing, minutesField);
    appendField(html, drawing, keyFileCopyField);
    html.close();

    html.open("section", {{"class", "settings-section"}, {"id", "section-github"}});
    appendHeading(html, "GitHub", drawing, "github");
    html.open("p", {{"class", "intro"}})
        .text("A personal access token: classic with the ")
        .element("code", "repo")
        .text(" scope, or fine-grained with read access.")
        .close();
    appendField(html, drawing, githubUserField);
    appendField(html, drawing, githubTokenField);
    appendTestRow(html, "github");
    html.close();

    html.open("section", {{"class", "settings-section"}, {"id", "section-gitlab"}});
    appendHeading(html, "GitLab", drawing, "gitlab");
    html.open("p", {{"class", "intro"}})
        .text("A personal access token with the ")
        .element("code", "read_api")
        .text(" scope.")
        .close();
    appendField(html, drawing, gitlabUrlField);
    appendField(html, drawing, gitlabTokenField);
    appendTestRow(html, "gitlab");
    html.close();

    html.open("section", {{"class", "settings-section"}, {"id", "section-jira"}});
    appendHeading(html, "Jira", drawing, "jira");
    html.open("p", {{"class", "intro"}})
        .text("An Atlassian API token, made on ")
        .element("a", {{"href", std::string(atlassianTokensUrl)}}, "id.atlassian.com")
        .text(" under \u201cSecurity \u2192 API tokens\u201d, with the email of the account.")
        .close();
    appendField(html, drawing, jiraUrlField);
    appendField(html, drawing, jiraEmailField);
    appendField(html, drawing, jiraTokenField);
    appendTestRow(html, "jira");
    html.close();

    html.open("section", {{"class", "settings-section"}, {"id", "section-teams"}});
    appendHeading(html, "Teams meetings", drawing, "teams");
    html.element(
        "p", {{"class", "intro"}},
        "Read from your Outlook calendar, either from its published ICS link or through Microsoft Graph "
        "(fresher data, needs an Azure app). Graph is used when a client ID is set.");
    html.element("h3", {{"class", "sub-heading"}}, "Published calendar (ICS)");
    appendField(html, drawing, icsField);
    html.element("h3", {{"class", "sub-heading"}}, "Microsoft Graph");
    appendField(html, drawing, clientIdField);
    appendField(html, drawing, tenantField);
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "teams-sign-in"}},
                 drawing.teamsSignedIn ? "Sign in again" : "Sign in to Microsoft");
    if (drawing.teamsSignedIn) {
        html.element("button", {{"type", "button"}, {"id", "teams-sign-out"}}, "Sign out");
    }
    appendResult(html, "teams-auth-result", "neutral",
                 drawing.teamsSignedIn ? "Signed in." : "Not signed in.");
    html.close();
    html.open("div", {{"id", "teams-device"}, {"class", "device-box"}, flagAttribute("hidden", true)});
    html.open("p")
        .text("Open the sign-in page and enter the code ")
        .element("code", {{"id", "teams-code"}}, "")
        .close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "teams-open"}, {"class", "primary"}},
                 "Open the sign-in page");
    html.element("button", {{"type", "button"}, {"id", "teams-cancel"}}, "Cancel");
    html.close();
    html.close();
    appendTestRow(html, "teams");
    html.close();

    html.open("div", {{"class", "save-bar"}});
    html.element("button", {{"type", "submit"}, {"id", "settings-save"}, {"class", "primary"}}, "Save");
    if (drawing.errors.empty()) {
        appendResult(html, "settings-result");
    } else {
        appendResult(html, "settings-result", "neutral", "Not saved: see the fields in red.");
    }
    html.close();
    html.close();
}

void appendBackfill(Html& html, const SettingsDrawing& drawing) {
    html.open("section", {{"class", "settings-section"}, {"id", "section-backfill"}});
    html.element("h2", {{"class", "section-title"}}, "Backfill history");
    html.element(
        "p", {{"class", "intro"}},
        "Collects past days one by one, newest first, and stops at the first problem. GitHub only keeps "
        "~30 days of pushes, PRs and reviews (commits are always found); GitLab and Jira keep what your "
        "instance keeps.");
    html.open("div", {{"class", "field-row"}});
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "backfill-since"}}, "Oldest day")
        .empty("input",
               {{"id", "backfill-since"}, {"type", "date"}, {"value", "2023-01-01"}, {"max", drawing.today}})
        .close();
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "backfill-until"}}, "Newest day")
        .empty("input",
               {{"id", "backfill-until"}, {"type", "date"}, {"value", drawing.today}, {"max", drawing.today}})
        .close();
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "backfill-delay"}}, "Seconds per day (GitHub)")
        .empty("input", {{"id", "backfill-delay"},
                         {"type", "number"},
                         {"value", "2.1"},
                         {"min", "0"},
                         {"step", "0.1"},
                         {"inputmode", "decimal"}})
        .close();
    html.close();
    html.open("div", {{"class", "check-row"}});
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"github", "GitHub"}, {"gitlab", "GitLab"}, {"jira", "Jira"}, {"teams", "Teams"}};
    for (auto source : collect::sourceNames) {
        auto label = std::find_if(std::begin(labels), std::end(labels),
                                  [&](const auto& l) { return l.first == source; });
        html.open("label", {{"class", "check"}})
            .empty("input", {{"type", "checkbox"},
                             {"id", "backfill-" + std::string(source)},
                             {"class", "backfill-source"},
                             {"value", std::string(source)},
                             flagAttribute("checked", store::isSourceConfigured(source, drawing.settings))})
            .text(label->second)
            .close();
    }
    html.close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "backfill-start"}, {"class", "primary"}}, "Start");
    html.element("button", {{"type", "button"}, {"id", "backfill-stop"}, flagAttribute("hidden", true)},
                 "Stop");
    html.close();
    html.element("pre",
                 {{"id", "backfill-output"},
                  {"class", "output"},
                  {"role", "log"},
                  {"tabindex", "0"},
                  flagAttribute("hidden", true)},
                 "");
    html.close();
}

void appendImport(Html& html) {
    html.open("section", {{"class", "settings-section"}, {"id", "section-import"}});
    html.element("h2", {{"class", "section-title"}}, "Import from the Laravel version");
    html.element(
        "p", {{"class", "intro"}},
        "Copies the events (with their highlights), ticket titles and sync checkpoints collected by the "
        "previous version. Running it again only adds what is missing.");
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "legacy-path"}}, "Path of its database")
        .empty("input", {{"id", "legacy-path"},
                         {"type", "text"},
                         {"placeholder", "C:\\\u2026\\mirelda_tovar\\database\\database.sqlite"},
                         {"spellcheck", "false"},
                         {"autocomplete", "off"},
                         {"autocapitalize", "off"}})
        .close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "legacy-import"}}, "Import");
    appendResult(html, "legacy-result");
    html.close();
    html.element("h3", {{"class", "sub-heading"}}, "Settings from its .env");
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "env-text"}},
                 "Paste the content of the .env file: the known variables fill the form above (save to keep "
                 "them).")
        .element("textarea",
                 {{"id", "env-text"},
                  {"rows", "5"},
                  {"placeholder", "GITHUB_TOKEN=\u2026\nGITLAB_URL=\u2026"},
                  {"spellcheck", "false"},
                  {"autocomplete", "off"},
                  {"autocapitalize", "off"}},
                 "")
        .close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "env-fill"}}, "Fill the form");
    appendResult(html, "env-result");
    html.close();
    html.close();
}

void appendMaintenance(Html& html, const SettingsDrawing& drawing) {
    html.open("section", {{"class", "settings-section"}, {"id", "section-maintenance"}});
    html.element("h2", {{"class", "section-title"}}, "Maintenance");
    html.element("p", {{"class", "intro"}},
                 "Switching Teams between the ICS link and Microsoft Graph changes the meeting identifiers: "
                 "delete the "
                 "collected meetings first, then collect them again.");
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "delete-teams"}, {"class", "danger"}},
                 "Delete collected Teams meetings");
    appendResult(html, "delete-teams-result");
    html.close();
    if (drawing.databasePath) {
        html.element("h3", {{"class", "sub-heading"}}, "Database");
        html.open("div", {{"class", "action-row"}});
        html.element("code", {{"id", "database-path"}, {"class", "path"}}, *drawing.databasePath);
        html.element("button", {{"type", "button"}, {"id", "reveal-db"}}, "Show in folder");
        html.close();
    }
    html.element("h3", {{"class", "sub-heading"}}, "Secrets");
    html.element("p", {{"id", "secret-storage"}, {"class", "intro"}}, drawing.secretStorage);
    html.close();
}

}  // namespace

std::string_view settingFieldLabel(std::string_view key) {
    for (const FieldSpec* field : settingFields) {
        if (field->key == key) {
            return field->label;
        }
    }
    return key;
}

std::vector<std::string> zoneChoices(const std::string& drawn, std::vector<std::string> known) {
    std::sort(known.begin(), known.end());
    if (std::find(known.begin(), known.end(), drawn) == known.end()) {
        known.insert(known.begin(), drawn);
    }
    return known;
}

std::string renderSettingsPage(const SettingsDrawing& drawing) {
    Html html;
    html.open("header", {{"class", "page-header"}});
    appendBrand(html);
    html.element("h1", {{"class", "page-title"}}, "Settings");
    html.open("nav", {{"class", "header-actions"}})
        .element("a", {{"href", "#/"}}, "\u2039 Back to the day")
        .close();
    html.close();
    html.open("main", {{"class", "page-main settings-page"}});
    appendSettingsForm(html, drawing);
    appendBackfill(html, drawing);
    appendImport(html);
    appendMaintenance(html, drawing);
    html.close();
    html.open("footer", {{"class", "page-footer"}});
    html.element("div", {{"class", "sync-states"}}, "");
    appendFooterControls(html, drawing.jobStatus);
    html.close();
    return html.str();
}

}  // namespace mirelda::views

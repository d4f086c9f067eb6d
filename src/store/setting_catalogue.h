#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the program knows of each setting and of each source's settings, in one table: the rest
// (the keys in saving order, the secrets, the names of pasted environment files, the checks, the
// "configured" rule, the settings form, the manual page) is read from it. A new source adds its
// fields and its row here, and its behaviour in collect/source_catalogue.cpp.
namespace mirelda::store {

// What a setting holds: decides how it is checked, how the form asks for it, and how it is read.
enum class SettingKind {
    // An IANA zone name, picked from the known ones.
    zone,
    // A whole number of minutes from 0 to 1440.
    minutes,
    // A whole number of minutes from 1 to 1440: a length of time that cannot be none.
    duration,
    // "yes" or "no"; blank reads as "no".
    yesNo,
    // Jira project keys separated by commas.
    projectKeys,
    text,
    email,
    // An http:// or https:// address.
    url,
    // The same, or a webcal:// one.
    calendarLink,
    // Which Jira answers: "cloud" or "datacenter" (Data Center or Server); blank reads as "cloud".
    jiraKind,
};

// A secret is sealed at rest, masked in the form and never shown by the command line.
enum class Secrecy { plain, secret };

struct SettingField {
    std::string_view key;
    // The variable that sets it in pasted environment-file text.
    std::string_view envName;
    SettingKind kind;
    Secrecy secrecy = Secrecy::plain;
    // The form's label, within its section ("Token").
    std::string_view label;
    // What a message names it by outside its section ("GitHub token"); the label when empty.
    std::string_view name = {};
    // Empty for none; the zone's default is the machine's zone.
    std::string_view defaultValue = {};
    std::string_view placeholder = {};
    std::string_view hint = {};
    // The heading of the group of fields this one opens in its section of the form.
    std::string_view subHeading = {};
};

// Not a setting, but kept protected in the same table: the Microsoft sign-in record.
inline constexpr std::string_view oauthTokenKey = "teams.oauth_token";

namespace field {

inline constexpr SettingField timezone{.key = "timezone",
                                       .envName = "MIRELDA_TIMEZONE",
                                       .kind = SettingKind::zone,
                                       .label = "Timezone",
                                       .hint = "Decides what \u201ca day\u201d is and the times shown."};
inline constexpr SettingField autoCollectMinutes{.key = "auto_collect_minutes",
                                                 .envName = "MIRELDA_AUTO_COLLECT_MINUTES",
                                                 .kind = SettingKind::minutes,
                                                 .label = "Collect automatically every (minutes)",
                                                 .defaultValue = "60",
                                                 .hint = "While the app is open; 0 turns it off."};
inline constexpr SettingField projectKeys{
    .key = "jira.project_keys",
    .envName = "JIRA_PROJECT_KEYS",
    .kind = SettingKind::projectKeys,
    .label = "Jira project keys",
    .defaultValue = "QWTR",
    .placeholder = "QWTR, DEVOPS",
    .hint = "Recognised as ticket references in titles, branches and comments."};
// Whether a copy of the key that seals the secrets is kept in the key file beside the database, for
// sessions that cannot reach the desktop keyring (cron, SSH).
inline constexpr SettingField keyFileCopy{
    .key = "secrets.key_file_copy",
    .envName = "MIRELDA_KEY_FILE_COPY",
    .kind = SettingKind::yesNo,
    .label = "Keep a copy of the tokens\u2019 key in a file",
    .defaultValue = "no",
    .hint =
        "Lets commands run from cron or SSH, which cannot reach the desktop keyring, read and save the "
        "tokens. Anyone who can read your files as you can then read the tokens."};

// The thresholds of the time per ticket estimated from the day's events (standup/time_estimate.h).
inline constexpr SettingField timeRunGap{
    .key = "time.run_gap_minutes",
    .envName = "MIRELDA_TIME_RUN_GAP_MINUTES",
    .kind = SettingKind::duration,
    .label = "Gap that ends a run of work (minutes)",
    .defaultValue = "45",
    .hint = "Events of a ticket closer than this count as one stretch of work.",
    .subHeading = "Time per ticket"};
inline constexpr SettingField timeLoneEvent{.key = "time.lone_event_minutes",
                                            .envName = "MIRELDA_TIME_LONE_EVENT_MINUTES",
                                            .kind = SettingKind::duration,
                                            .label = "Shortest run of work (minutes)",
                                            .defaultValue = "15",
                                            .hint = "What a lone event counts at least."};
inline constexpr SettingField timeWorkingDay{.key = "time.working_day_minutes",
                                             .envName = "MIRELDA_TIME_WORKING_DAY_MINUTES",
                                             .kind = SettingKind::duration,
                                             .label = "Working day (minutes)",
                                             .defaultValue = "480",
                                             .hint = "A day's estimated total never passes it."};
inline constexpr SettingField timeRound{.key = "time.round_minutes",
                                        .envName = "MIRELDA_TIME_ROUND_MINUTES",
                                        .kind = SettingKind::duration,
                                        .label = "Round the times to (minutes)",
                                        .defaultValue = "15",
                                        .hint = "1 keeps the exact minutes."};

inline constexpr SettingField githubUrl{
    .key = "github.url",
    .envName = "GITHUB_URL",
    .kind = SettingKind::url,
    .label = "URL",
    .defaultValue = "https://github.com",
    .placeholder = "https://github.com",
    .hint = "github.com, or the address of your company\u2019s GitHub Enterprise Server."};
inline constexpr SettingField githubUsername{
    .key = "github.username", .envName = "GITHUB_USERNAME", .kind = SettingKind::text, .label = "Username"};
inline constexpr SettingField githubToken{.key = "github.token",
                                          .envName = "GITHUB_TOKEN",
                                          .kind = SettingKind::text,
                                          .secrecy = Secrecy::secret,
                                          .label = "Token",
                                          .name = "GitHub token",
                                          .placeholder = "ghp_\u2026"};

inline constexpr SettingField gitlabUrl{.key = "gitlab.url",
                                        .envName = "GITLAB_URL",
                                        .kind = SettingKind::url,
                                        .label = "URL",
                                        .defaultValue = "https://gitlab.com",
                                        .placeholder = "https://gitlab.com"};
inline constexpr SettingField gitlabToken{.key = "gitlab.token",
                                          .envName = "GITLAB_TOKEN",
                                          .kind = SettingKind::text,
                                          .secrecy = Secrecy::secret,
                                          .label = "Token",
                                          .name = "GitLab token",
                                          .placeholder = "glpat-\u2026"};

inline constexpr SettingField jiraUrl{.key = "jira.url",
                                      .envName = "JIRA_URL",
                                      .kind = SettingKind::url,
                                      .label = "URL",
                                      .placeholder = "https://your-company.atlassian.net"};
inline constexpr SettingField jiraKind{
    .key = "jira.kind",
    .envName = "JIRA_KIND",
    .kind = SettingKind::jiraKind,
    .label = "Kind",
    .defaultValue = "cloud",
    .hint =
        "Jira Cloud (an Atlassian site) takes the account\u2019s email with an API token; Jira Data Center "
        "or "
        "Server (your company\u2019s own Jira) takes a personal access token, and no email."};
inline constexpr SettingField jiraEmail{
    .key = "jira.email", .envName = "JIRA_EMAIL", .kind = SettingKind::email, .label = "Email"};
inline constexpr SettingField jiraToken{.key = "jira.token",
                                        .envName = "JIRA_API_TOKEN",
                                        .kind = SettingKind::text,
                                        .secrecy = Secrecy::secret,
                                        .label = "API token",
                                        .name = "Jira API token"};

inline constexpr SettingField teamsIcsUrl{
    .key = "teams.ics_url",
    .envName = "TEAMS_ICS_URL",
    .kind = SettingKind::calendarLink,
    .secrecy = Secrecy::secret,
    .label = "ICS link",
    .name = "Teams ICS link",
    .placeholder = "https://outlook.office365.com/owa/calendar/\u2026/calendar.ics",
    .hint =
        "Outlook on the web \u2192 Settings \u2192 Calendar \u2192 Shared calendars \u2192 Publish a "
        "calendar, \u201cCan view all details\u201d, then copy the ICS link. Anyone who has it can read "
        "your calendar.",
    .subHeading = "Published calendar (ICS)"};
inline constexpr SettingField teamsTenant{.key = "teams.tenant",
                                          .envName = "MS_TENANT_ID",
                                          .kind = SettingKind::text,
                                          .label = "Tenant",
                                          .defaultValue = "common",
                                          .placeholder = "common"};
inline constexpr SettingField teamsClientId{
    .key = "teams.client_id",
    .envName = "MS_CLIENT_ID",
    .kind = SettingKind::text,
    .label = "Client ID",
    .placeholder = "Azure app (public client) with delegated Calendars.Read",
    .subHeading = "Microsoft Graph"};

}  // namespace field

using SettingFields = std::span<const SettingField* const>;

// Every setting, in saving order (the order `mirelda config` lists them in).
inline constexpr const SettingField* settingFields[] = {
    &field::timezone,       &field::autoCollectMinutes, &field::githubUsername, &field::githubToken,
    &field::gitlabUrl,      &field::gitlabToken,        &field::jiraUrl,        &field::jiraEmail,
    &field::jiraToken,      &field::projectKeys,        &field::teamsIcsUrl,    &field::teamsTenant,
    &field::teamsClientId,  &field::keyFileCopy,        &field::timeRunGap,     &field::timeLoneEvent,
    &field::timeWorkingDay, &field::timeRound,          &field::githubUrl,      &field::jiraKind};

// The settings of no source, in the form's order.
inline constexpr const SettingField* generalFields[] = {
    &field::timezone,   &field::projectKeys,   &field::autoCollectMinutes, &field::keyFileCopy,
    &field::timeRunGap, &field::timeLoneEvent, &field::timeWorkingDay,     &field::timeRound};

// When a source counts as configured: all, or any, of its needed fields hold more than blanks.
enum class Needed { all, any };

struct ConfiguredRule {
    Needed needed;
    SettingFields fields;
    // A field needed as well, unless `unlessField` reads `unlessValue` (Jira's email, which Data Center's
    // personal access tokens do without).
    const SettingField* alsoNeeded = nullptr;
    const SettingField* unlessField = nullptr;
    std::string_view unlessValue = {};
};

// How a piece of a section's introduction is shown.
enum class IntroStyle { text, code, link };

struct IntroPiece {
    IntroStyle style;
    std::string_view text;
    std::string_view href = {};
};

// One source's settings.
struct SourceSettings {
    // As events and progress rows store it.
    std::string_view name;
    // As lists of sources show it ("GitHub").
    std::string_view label;
    // The heading of its section of the form.
    std::string_view title;
    std::span<const IntroPiece> intro;
    // In the form's order.
    SettingFields fields;
    ConfiguredRule configured;
    // The protected row holding the source's sign-in, which is no setting, and what messages call it;
    // empty for a source that signs in with its settings alone.
    std::string_view signInKey = {};
    std::string_view signInName = {};
    // The fields each account of the source has, when the source may have several (a work and a
    // personal GitHub, a consultant's client Jiras): the first account reads the bare keys
    // ("github.token"), a further one "{source}@{label}.{field}" ("github@oss.token"). Empty for a
    // source with one account only.
    SettingFields accountFields = {};
};

namespace sourcerow {

inline constexpr IntroPiece githubIntro[] = {{IntroStyle::text, "A personal access token: classic with the "},
                                             {IntroStyle::code, "repo"},
                                             {IntroStyle::text, " scope, or fine-grained with read access."}};
inline constexpr const SettingField* githubFields[] = {&field::githubUrl, &field::githubUsername,
                                                       &field::githubToken};
inline constexpr const SettingField* githubNeeded[] = {&field::githubToken, &field::githubUsername};

inline constexpr IntroPiece gitlabIntro[] = {{IntroStyle::text, "A personal access token with the "},
                                             {IntroStyle::code, "read_api"},
                                             {IntroStyle::text, " scope."}};
inline constexpr const SettingField* gitlabFields[] = {&field::gitlabUrl, &field::gitlabToken};

inline constexpr IntroPiece jiraIntro[] = {
    {IntroStyle::text, "An Atlassian API token, made on "},
    {IntroStyle::link, "id.atlassian.com", "https://id.atlassian.com/manage-profile/security/api-tokens"},
    {IntroStyle::text, " under \u201cSecurity \u2192 API tokens\u201d, with the email of the account."}};
inline constexpr const SettingField* jiraFields[] = {&field::jiraUrl, &field::jiraKind, &field::jiraEmail,
                                                     &field::jiraToken};
inline constexpr const SettingField* jiraNeeded[] = {&field::jiraUrl, &field::jiraToken};
inline constexpr const SettingField* jiraAccountFields[] = {
    &field::jiraUrl, &field::jiraKind, &field::jiraEmail, &field::jiraToken, &field::projectKeys};

inline constexpr IntroPiece teamsIntro[] = {
    {IntroStyle::text,
     "Read from your Outlook calendar, either from its published ICS link or through Microsoft Graph "
     "(fresher data, needs an Azure app). Graph is used when a client ID is set."}};
inline constexpr const SettingField* teamsFields[] = {&field::teamsIcsUrl, &field::teamsClientId,
                                                      &field::teamsTenant};
inline constexpr const SettingField* teamsNeeded[] = {&field::teamsClientId, &field::teamsIcsUrl};

}  // namespace sourcerow

namespace sourcerow {

inline constexpr SourceSettings github{.name = "github",
                                       .label = "GitHub",
                                       .title = "GitHub",
                                       .intro = githubIntro,
                                       .fields = githubFields,
                                       .configured = {Needed::all, githubNeeded},
                                       .accountFields = githubFields};
inline constexpr SourceSettings gitlab{.name = "gitlab",
                                       .label = "GitLab",
                                       .title = "GitLab",
                                       .intro = gitlabIntro,
                                       .fields = gitlabFields,
                                       .configured = {Needed::all, gitlabFields},
                                       .accountFields = gitlabFields};
inline constexpr SourceSettings jira{
    .name = "jira",
    .label = "Jira",
    .title = "Jira",
    .intro = jiraIntro,
    .fields = jiraFields,
    .configured = {Needed::all, jiraNeeded, &field::jiraEmail, &field::jiraKind, "datacenter"},
    .accountFields = jiraAccountFields};
inline constexpr SourceSettings teams{.name = "teams",
                                      .label = "Teams",
                                      .title = "Teams meetings",
                                      .intro = teamsIntro,
                                      .fields = teamsFields,
                                      .configured = {Needed::any, teamsNeeded},
                                      .signInKey = oauthTokenKey,
                                      .signInName = "Microsoft sign-in"};

}  // namespace sourcerow

// The sources in the order runs and backfills visit them and lists show them.
inline constexpr const SourceSettings* sourceSettings[] = {&sourcerow::github, &sourcerow::gitlab,
                                                           &sourcerow::jira, &sourcerow::teams};

namespace catalogue {

template <std::size_t N>
constexpr std::array<std::string_view, N> keysOf(const SettingField* const (&fields)[N]) {
    std::array<std::string_view, N> keys{};
    std::transform(std::begin(fields), std::end(fields), keys.begin(),
                   [](const SettingField* f) { return f->key; });
    return keys;
}

constexpr bool isSecret(const SettingField* f) {
    return f->secrecy == Secrecy::secret;
}

inline constexpr std::size_t secretCount = std::ranges::count_if(settingFields, isSecret);

constexpr std::array<std::string_view, secretCount> secretKeys() {
    std::array<std::string_view, secretCount> keys{};
    std::size_t at = 0;
    for (const SettingField* f : settingFields) {
        if (isSecret(f)) {
            keys[at++] = f->key;
        }
    }
    return keys;
}

constexpr std::array<std::string_view, std::size(sourceSettings)> sourceNamesOf() {
    std::array<std::string_view, std::size(sourceSettings)> names{};
    std::transform(std::begin(sourceSettings), std::end(sourceSettings), names.begin(),
                   [](const SourceSettings* s) { return s->name; });
    return names;
}

}  // namespace catalogue

// In saving order.
inline constexpr auto settingKeys = catalogue::keysOf(settingFields);
inline constexpr auto secretSettingKeys = catalogue::secretKeys();
// The order in which runs and backfills visit the sources, and the settings page lists them.
inline constexpr auto sourceNames = catalogue::sourceNamesOf();

// The field of a setting key, also of a further account's key ("github@oss.token" gives the field of
// "github.token"); none for a key that is no setting.
const SettingField* settingField(std::string_view key);
bool isSettingKey(std::string_view key);

// Accounts. A further account of a source is named "{source}@{label}" ("github@oss"); its settings are
// "{source}@{label}.{field}", {field} being what follows the source's name in the first account's key.

// A further account's label: 1 to 20 lower-case letters, digits, "-" or "_", starting with a letter or
// a digit.
inline constexpr std::size_t accountLabelLimit = 20;
bool isAccountLabel(std::string_view label);
// "A label is 1 to 20 lower-case letters, digits, - or _, starting with a letter or a digit."
std::string_view accountLabelRule();

// "github.token" for the first account (label empty), "github@oss.token" for the account "oss".
std::string accountKey(const SettingField& field, std::string_view label);
// "github" for the first account, "github@oss" for another.
std::string accountName(const SourceSettings& source, std::string_view label);

// What a key of a further account names; none for any other key (a first account's key among them).
struct AccountSettingKey {
    const SourceSettings* source;
    std::string label;
    const SettingField* field;
};
std::optional<AccountSettingKey> parseAccountKey(std::string_view key);
// What an account name ("github", "jira@acme") names; none for a name that is no source, or a further
// account of a source that has one account only.
struct AccountRef {
    const SourceSettings* source;
    std::string label;  // empty for the first account
};
std::optional<AccountRef> parseAccountName(std::string_view name);
// Why "{source}@{label}[.{field}]" names no account's setting, in words for the user; none when it does
// or when the text has no "@".
std::optional<std::string> accountKeyProblem(std::string_view key);
// The settings of a source; none for a name that is no source.
const SourceSettings* sourceSettingsNamed(std::string_view name);

// The environment-variable name of each setting, for pasted environment-file text; empty for a key
// that is no setting.
std::string_view settingEnvName(std::string_view key);
// The label of a setting's field as the form shows it ("Jira project keys", "Token"); the key itself
// for a key that is no setting.
std::string_view settingLabel(std::string_view key);
// What a message names a protected key by ("GitHub token", "Microsoft sign-in"), when it asks for an
// unreadable secret again; the key itself for any other key.
// A further account's secret is named with its label ("GitHub token of the account oss").
std::string protectedKeyLabel(std::string_view key);
// The protected keys a source's account ("github", "github@oss") reads its credentials from: its
// secret settings, then its sign-in.
std::vector<std::string> sourceSecretKeys(std::string_view source);
// Whether the key's stored value is protected at rest: the secret settings and the sign-in records.
bool isProtectedKey(std::string_view key);

}  // namespace mirelda::store

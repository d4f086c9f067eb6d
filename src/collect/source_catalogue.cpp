/*
 * Holds a constant table that ties each source to the functions that collect from it, test its
 * connection and estimate its requests, so that callers go through function pointers instead of
 * branching on source names. A caller looks an entry up by name or walks the whole table, then
 * passes in the settings and database of the moment; the functions here keep no state between
 * calls. The connection tests ask the service who the credentials belong to, or whether a calendar
 * can be read, and return a sentence for the user or throw. For GitHub, GitLab and Jira that
 * sentence also carries the gaps found by the visibility checks. A compile-time check keeps the
 * table aligned with the settings' own list of names.
 */
#include "collect/source_catalogue.h"

#include <algorithm>
#include <stdexcept>

#include "base/errors.h"
#include "base/json_access.h"
#include "base/text.h"
#include "collect/token_visibility.h"
#include "net/http_client.h"
#include "sources/github_source.h"
#include "sources/gitlab_source.h"
#include "sources/graph_calendar_source.h"
#include "sources/ics_calendar_source.h"
#include "sources/ics_feed.h"
#include "sources/ics_teams.h"
#include "sources/microsoft_sign_in.h"

namespace mirelda::collect {
namespace {

namespace field = store::field;
using base::Instant;
using sources::Source;
using sources::TicketRefs;

// Folds a missing member and an empty one into the same empty string, so that callers need a
// single empty() test before they use the value.
std::string nonEmpty(const nlohmann::json& answer, std::string_view member) {
    return base::textAt(answer, {member}).value_or("");
}

// Shared by the sources whose cost does not depend on the window: both instants are ignored, and
// ten windows count as ten requests.
int oneRequestPerWindow(const store::Settings&, Instant, Instant) {
    return 1;
}

// GitHub.

std::unique_ptr<Source> githubCollector(const store::Settings& settings, const store::Database&,
                                        const std::shared_ptr<const TicketRefs>& refs) {
    // Config is filled by position with token, username, URL. The values are all text, so a
    // swapped pair would still compile; GitLab's Config below starts with the URL instead.
    return std::make_unique<sources::GitHubSource>(
        sources::GitHubSource::Config{settings.text(field::githubToken), settings.text(field::githubUsername),
                                      settings.text(field::githubUrl)},
        refs);
}

// Asks who owns the token and compares that login with the configured username. A mismatch is not
// a failure: the token works, so the text reports both names and leaves the decision to the user.
std::string githubConnection(const store::Settings& settings, const store::Database&, std::stop_token stop) {
    auto client = sources::githubClient(settings.text(field::githubToken),
                                        sources::githubHost(settings.text(field::githubUrl)));
    // The response is kept beside its parsed body because the server version is read from its
    // headers further down.
    auto response = client.get("/user", stop);
    auto answer = response.requireJson();
    std::string login = nonEmpty(answer, "login");
    if (login.empty()) {
        throw std::runtime_error("GitHub answered without naming the token's owner.");
    }
    // An Enterprise Server names its version in every answer ("enterprise-server@3.14.2").
    std::string server = base::trim(response.header("X-GitHub-Enterprise-Version"));
    if (auto at = server.find('@'); at != std::string::npos) {
        server.erase(0, at + 1);
    }
    const std::string who = server.empty() ? login : login + " on GitHub Enterprise Server " + server;
    const std::string& username = settings.text(field::githubUsername);
    // The checks use the login GitHub returned, not the configured username, so they describe the
    // token's owner even when the two differ.
    auto gaps = githubVisibilityGaps(client, login, stop);
    // Both sides are lowered first, so "Ada" and "ada" count as the same user and give the plain
    // success text.
    if (base::toLowerAscii(login) == base::toLowerAscii(username)) {
        return withVisibilityGaps("Connected as " + who + ".", gaps);
    }
    return withVisibilityGaps(
        "Connected as " + who + " \u2014 but the username above is \"" + username + "\".", gaps);
}

// The commit search, and the feed for a window it still covers.
int githubWindowRequests(const store::Settings&, Instant end, Instant now) {
    // Judged by the window's end, while the warning below is judged by its start. If the horizon
    // were 30 days, a window from 35 to 25 days ago would count two requests and still be warned
    // about, because the feed covers only its later part. A window ending exactly on the horizon
    // still counts two.
    return end >= now - sources::githubFeedHorizon ? 2 : 1;
}

std::optional<std::string> githubOldWindowWarning(Instant start, Instant now) {
    // A window that starts exactly on the horizon is still fully covered, so it gets no warning.
    if (start >= now - sources::githubFeedHorizon) {
        return std::nullopt;
    }
    return "GitHub keeps pushes, PRs, reviews and comments for " +
           std::to_string(sources::githubFeedHorizon.count()) +
           " days only; for older days only commits are returned";
}

// GitLab.

std::unique_ptr<Source> gitlabCollector(const store::Settings& settings, const store::Database&,
                                        const std::shared_ptr<const TicketRefs>& refs) {
    return std::make_unique<sources::GitLabSource>(
        sources::GitLabSource::Config{settings.text(field::gitlabUrl), settings.text(field::gitlabToken)},
        refs);
}

std::string gitlabConnection(const store::Settings& settings, const store::Database&, std::stop_token stop) {
    auto client = sources::gitlabClient(settings.text(field::gitlabUrl), settings.text(field::gitlabToken));
    // Unlike the GitHub test, only the body is needed here, so the response is not kept. A refusal
    // is meant to leave this function as an exception, which the caller turns into the message
    // shown.
    auto answer = client.get("/user", stop).requireJson();
    std::string username = nonEmpty(answer, "username");
    // An answer that parses but names nobody is treated as a failure, since the success text would
    // otherwise read "Connected as .".
    if (username.empty()) {
        throw std::runtime_error("GitLab answered without naming the token's owner.");
    }
    std::string name = nonEmpty(answer, "name");
    // The display name is optional: with username "ada" and name "Ada L" the text is "Connected as
    // ada (Ada L).", without a name "Connected as ada.".
    return withVisibilityGaps("Connected as " + username + (name.empty() ? "" : " (" + name + ")") + ".",
                              gitlabVisibilityGaps(client, stop));
}

// Jira.

// The account looked up once, then one search per window.
int jiraRunRequests(const store::Settings&) {
    return 1;
}

std::unique_ptr<Source> jiraCollector(const store::Settings& settings, const store::Database&,
                                      const std::shared_ptr<const TicketRefs>&) {
    // The shared ticket recogniser is ignored here, unlike in the other collectors; the settings'
    // time zone is passed instead.
    return std::make_unique<sources::JiraSource>(jiraConfigOf(settings), settings.timezone);
}

std::string_view jiraKindName(sources::JiraKind kind) {
    return kind == sources::JiraKind::dataCenter ? "Jira Data Center or Server" : "Jira Cloud";
}

// The kind of Jira the site says it runs (its serverInfo's deploymentType: "Cloud", "Server" or
// "DataCenter"); none when it does not say.
std::optional<sources::JiraKind> deployedJiraKind(const net::HttpClient& client, std::stop_token stop) {
    auto answer = client.get("/rest/api/2/serverInfo", stop);
    // A refusal yields none rather than an error, so jiraConnection falls back to the refusal it
    // already holds. This relies on the client being made with throwOnError = false.
    if (!answer.ok()) {
        return std::nullopt;
    }
    auto type = base::textAt(answer.json(), {"deploymentType"});
    if (type == "Cloud") {
        return sources::JiraKind::cloud;
    }
    if (type == "Server" || type == "DataCenter") {
        return sources::JiraKind::dataCenter;
    }
    return std::nullopt;
}

// Asks for the account behind the credentials on the API path of the configured kind. If the site
// refuses in a way that a wrong kind would explain, a second question to the site decides between
// a precise hint and the original error.
std::string jiraConnection(const store::Settings& settings, const store::Database&, std::stop_token stop) {
    const auto config = jiraConfigOf(settings);
    auto client = sources::jiraClient(config, {.tries = 1});
    nlohmann::json answer;
    try {
        answer = client.get(std::string(sources::jiraApiPath(config.kind)) + "/myself", stop).requireJson();
    } catch (const net::HttpError& refused) {
        // A site of the other kind refuses the credentials (401) or has no such API version (404); its
        // server information says which kind it is, which the refusal alone would not.
        const int status = refused.response().status;
        if (status == 401 || status == 404) {
            // A second client is needed because the first one throws on a refusal, whereas
            // deployedJiraKind wants to look at the status itself.
            auto deployed =
                deployedJiraKind(sources::jiraClient(config, {.tries = 1, .throwOnError = false}), stop);
            // The hint is given only when the site names a kind and it differs from the setting.
            // With the setting on Cloud and a site answering "Server", the user is told to choose
            // Data Center or Server and give a personal access token.
            if (deployed && *deployed != config.kind) {
                const std::string found(jiraKindName(*deployed));
                const bool dataCenter = *deployed == sources::JiraKind::dataCenter;
                throw base::UsageError("This site runs " + found + ", but its kind is set to " +
                                       std::string(jiraKindName(config.kind)) + ": choose " + found +
                                       (dataCenter ? " and give a personal access token."
                                                   : " and give the account's email with an API token."));
            }
        }
        // Rethrows the original refusal with its status intact when the kind is not the
        // explanation, for example a 401 from a site whose kind is set correctly.
        throw;
    }
    // The order is the order of preference: the first member that holds text names the account, so
    // an identifier is shown only when neither display name nor email is given. The visibility
    // requests are sent only once a name is found.
    for (auto member : {"displayName", "emailAddress", "accountId", "name"}) {
        if (auto who = nonEmpty(answer, member); !who.empty()) {
            return withVisibilityGaps(
                "Connected as " + who + ".",
                jiraVisibilityGaps(client, sources::jiraApiPath(config.kind), settings.projectKeys, stop));
        }
    }
    throw std::runtime_error("Jira answered without naming the account.");
}

// Teams: through Microsoft Graph whenever a client ID is set, else from the published calendar.

bool readsPublishedCalendar(const store::Settings& settings) {
    // A client ID wins even when a calendar link is filled in too. With neither filled the result
    // is false as well, so false means "use Graph", not "Graph is configured". The collector and
    // both request counts share this test and must keep doing so to agree with each other.
    return !settings.isFilled(field::teamsClientId) && settings.isFilled(field::teamsIcsUrl);
}

// The published calendar is downloaded once and kept for the run; Graph is asked for each window.
int teamsRunRequests(const store::Settings& settings) {
    return readsPublishedCalendar(settings) ? 1 : 0;
}

// The counterpart of teamsRunRequests: exactly one of the two returns 1. Over five windows the
// published calendar therefore costs one request in all, and Graph five.
int teamsWindowRequests(const store::Settings& settings, Instant, Instant) {
    return readsPublishedCalendar(settings) ? 0 : 1;
}

std::unique_ptr<Source> teamsCollector(const store::Settings& settings, const store::Database& db,
                                       const std::shared_ptr<const TicketRefs>& refs) {
    if (readsPublishedCalendar(settings)) {
        return std::make_unique<sources::IcsCalendarSource>(settings.text(field::teamsIcsUrl), refs,
                                                            sources::IcsCalendarSource::FetchFeed(),
                                                            settings.timezone);
    }
    // The sign-in is built from the database as well as the settings, which makes this the one
    // collector here that uses its database argument.
    return std::make_unique<sources::GraphCalendarSource>(
        sources::MicrosoftSignIn::fromSettings(settings, db), refs);
}

// Only the published calendar's test waits this long: a large feed takes a while to build.
constexpr long calendarTimeoutMs = 60000;
// Thirty days written as 720 hours; the success text below says "30 days" in words, so the two
// must change together.
constexpr auto meetingLookBack = std::chrono::hours(30 * 24);

// Downloads and parses the whole feed, then counts recent Teams meetings as proof that it was
// understood. A count of zero is still a success.
std::string calendarConnection(const store::Settings& settings, std::stop_token stop) {
    // The download function below captures this client by reference, so it has to stay alive until
    // fetchCalendarFeed returns.
    net::HttpClient client(
        {.headers = {{"Accept", "text/calendar, */*"}}, .tries = 1, .timeoutMs = calendarTimeoutMs});
    // Read as a collection reads it, so that no failure shows the link.
    auto body = sources::fetchCalendarFeed(
        settings.text(field::teamsIcsUrl),
        [&client](const std::string& address, std::stop_token token) {
            return client.get(address, token).body;
        },
        stop);
    auto calendar = sources::parseCalendar(body, settings.zone);
    base::Instant now = base::Clock::now();
    std::size_t count = 0;
    // Cancelled and all-day meetings count too: the question is whether the calendar can be read.
    for (const auto& occurrence : sources::expandOccurrences(calendar, now, stop)) {
        // Both bounds are inclusive and apply to the start: a meeting that began ten minutes ago
        // counts, one that starts in an hour does not.
        if (occurrence.start >= now - meetingLookBack && occurrence.start <= now &&
            sources::isTeamsMeeting(occurrence)) {
            ++count;
        }
    }
    // The note tells the user about entries the parser skipped; when it is empty nothing is added
    // to the text.
    auto note = sources::skippedNote(calendar.skipped());
    return "Calendar readable: " + std::to_string(count) + " Teams meeting(s) in the last 30 days." +
           (note.empty() ? "" : " " + note + ".");
}

std::string graphConnection(const store::Settings& settings, const store::Database& db,
                            std::stop_token stop) {
    // Today in UTC, as a window of one day; what the calendar holds does not matter, only that it
    // answers.
    auto today = date::floor<date::days>(base::Clock::now());
    auto iso = [](base::Instant at) { return date::format("%Y-%m-%dT%H:%M:%S.000Z", at); };
    // The answer is discarded: a failing request ends the test by throwing, so reaching the return
    // is the success. One event at most is requested, as its content is not read.
    sources::graphClient(sources::MicrosoftSignIn::fromSettings(settings, db), stop)
        .get("/v1.0/me/calendarView",
             {{"startDateTime", iso(base::Instant(today))},
              {"endDateTime", iso(base::Instant(today + date::days(1)))},
              {"$top", 1}},
             stop);
    return "Calendar readable through Microsoft Graph.";
}

std::string teamsConnection(const store::Settings& settings, const store::Database& db,
                            std::stop_token stop) {
    // With both a client ID and a calendar link filled in, Graph is tested, the same choice the
    // collector makes.
    if (settings.isFilled(field::teamsClientId)) {
        return graphConnection(settings, db, stop);
    }
    return calendarConnection(settings, stop);
}

// In store::sourceNames order.
constexpr SourceEntry entries[] = {
    {.settings = store::sourcerow::github,
     .collector = githubCollector,
     .testConnection = githubConnection,
     .oldWindowWarning = githubOldWindowWarning,
     .pacedBackfill = true,
     .requestsPerWindow = githubWindowRequests},
    {.settings = store::sourcerow::gitlab,
     .collector = gitlabCollector,
     .testConnection = gitlabConnection,
     .openWork = gitlabOpenWork,
     .requestsPerWindow = oneRequestPerWindow},
    {.settings = store::sourcerow::jira,
     .collector = jiraCollector,
     .testConnection = jiraConnection,
     .openWork = jiraOpenWork,
     .requestsPerRun = jiraRunRequests,
     .requestsPerWindow = oneRequestPerWindow,
     .ticketSite = true},
    {.settings = store::sourcerow::teams,
     .collector = teamsCollector,
     .testConnection = teamsConnection,
     .requestsPerRun = teamsRunRequests,
     .requestsPerWindow = teamsWindowRequests},
};

// The sizes are compared first, so the loop cannot index past the end of sourceNames. A reordered
// or misnamed row stops the build at the assertion below.
constexpr bool inSourceOrder() {
    if (std::size(entries) != store::sourceNames.size()) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        if (entries[i].settings.name != store::sourceNames[i]) {
            return false;
        }
    }
    return true;
}
// Adding a source means adding its name to the settings and its entry here at the same position;
// doing only one does not compile.
static_assert(inSourceOrder(), "one entry per source, in the order of the settings' rows");

}  // namespace

std::span<const SourceEntry> sourceCatalogue() {
    return entries;
}

// Cuts an account name at its first "@": "github@oss" looks up "github". Without "@", find gives
// npos and substr keeps the whole name. The pointer returned leads into the static table, so
// callers must not free it and may keep it.
const SourceEntry* sourceEntry(std::string_view name) {
    name = name.substr(0, name.find('@'));
    auto found =
        std::ranges::find_if(entries, [&](const SourceEntry& entry) { return entry.settings.name == name; });
    return found == std::end(entries) ? nullptr : &*found;
}

std::string sourceNameList() {
    std::string list;
    for (std::size_t i = 0; i < store::sourceNames.size(); ++i) {
        // The separator goes before each name: nothing for the first, " or " for the last, ", " in
        // between. The first case is tested first, so a single name would stand alone without " or
        // ".
        list += (i == 0                               ? ""
                 : i + 1 == store::sourceNames.size() ? " or "
                                                      : ", ") +
                std::string(store::sourceNames[i]);
    }
    return list;
}

std::string sourceNameChoices() {
    return base::join(std::vector<std::string>(store::sourceNames.begin(), store::sourceNames.end()), "|");
}

sources::JiraConfig jiraConfigOf(const store::Settings& settings) {
    // Filled by position: URL, email, token, kind. The first three are all text, so a wrong order
    // would compile and only show when Jira refuses the credentials.
    return {settings.text(field::jiraUrl), settings.text(field::jiraEmail), settings.text(field::jiraToken),
            sources::jiraKindOf(settings.text(field::jiraKind))};
}

}  // namespace mirelda::collect

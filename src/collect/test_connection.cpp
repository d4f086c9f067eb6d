#include "collect/test_connection.h"

#include <stdexcept>

#include "base/errors.h"
#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"
#include "collect/collection_run.h"
#include "net/http_client.h"
#include "sources/github_source.h"
#include "sources/gitlab_source.h"
#include "sources/ics_calendar_source.h"
#include "sources/ics_feed.h"
#include "sources/ics_teams.h"
#include "sources/jira_source.h"
#include "sources/microsoft_sign_in.h"

namespace mirelda::collect {
namespace {

namespace field = store::field;

// Only the published calendar's test waits this long: a large feed takes a while to build.
constexpr long calendarTimeoutMs = 60000;
constexpr auto meetingLookBack = std::chrono::hours(30 * 24);

std::string nonEmpty(const nlohmann::json& answer, std::string_view member) {
    return base::textAt(answer, {member}).value_or("");
}

std::string githubConnection(const store::Settings& settings, std::stop_token stop) {
    auto answer = sources::githubClient(settings.text(field::githubToken)).get("/user", stop).json();
    std::string login = nonEmpty(answer, "login");
    if (login.empty()) {
        throw std::runtime_error("GitHub answered without naming the token's owner.");
    }
    const std::string& username = settings.text(field::githubUsername);
    if (base::toLowerAscii(login) == base::toLowerAscii(username)) {
        return "Connected as " + login + ".";
    }
    return "Connected as " + login + " \u2014 but the username above is \"" + username + "\".";
}

std::string gitlabConnection(const store::Settings& settings, std::stop_token stop) {
    auto answer = sources::gitlabClient(settings.text(field::gitlabUrl), settings.text(field::gitlabToken))
                      .get("/user", stop)
                      .json();
    std::string username = nonEmpty(answer, "username");
    if (username.empty()) {
        throw std::runtime_error("GitLab answered without naming the token's owner.");
    }
    std::string name = nonEmpty(answer, "name");
    return "Connected as " + username + (name.empty() ? "" : " (" + name + ")") + ".";
}

std::string jiraConnection(const store::Settings& settings, std::stop_token stop) {
    sources::JiraConfig config{settings.text(field::jiraUrl), settings.text(field::jiraEmail),
                               settings.text(field::jiraToken)};
    auto answer = sources::jiraClient(config, {.tries = 1}).get("/rest/api/3/myself", stop).json();
    for (auto member : {"displayName", "emailAddress", "accountId"}) {
        if (auto who = nonEmpty(answer, member); !who.empty()) {
            return "Connected as " + who + ".";
        }
    }
    throw std::runtime_error("Jira answered without naming the account.");
}

std::string calendarConnection(const store::Settings& settings, std::stop_token stop) {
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
        if (occurrence.start >= now - meetingLookBack && occurrence.start <= now &&
            sources::isTeamsMeeting(occurrence)) {
            ++count;
        }
    }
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
    sources::graphClient(sources::MicrosoftSignIn::fromSettings(settings, db), stop)
        .get("/v1.0/me/calendarView",
             {{"startDateTime", iso(base::Instant(today))},
              {"endDateTime", iso(base::Instant(today + date::days(1)))},
              {"$top", 1}},
             stop);
    return "Calendar readable through Microsoft Graph.";
}

}  // namespace

std::string testConnection(std::string_view source, const store::Settings& settings,
                           const store::Database& db, std::stop_token stop) {
    if (std::ranges::find(sourceNames, source) == sourceNames.end()) {
        throw base::UsageError("Unknown source \"" + std::string(source) +
                               "\": use github, gitlab, jira or teams.");
    }
    if (!store::isSourceConfigured(source, settings)) {
        throw std::runtime_error("Fill in the fields of this source first.");
    }
    if (source == "github") {
        return githubConnection(settings, stop);
    }
    if (source == "gitlab") {
        return gitlabConnection(settings, stop);
    }
    if (source == "jira") {
        return jiraConnection(settings, stop);
    }
    if (settings.isFilled(field::teamsClientId)) {
        return graphConnection(settings, db, stop);
    }
    return calendarConnection(settings, stop);
}

}  // namespace mirelda::collect

/*
 * Builds the collectors from the settings and runs the two steps that follow them, ticket titles
 * and open work. Each step turns a failed refresh into a log line and a `StepOutcome` instead of
 * letting the exception out, so its caller can carry on with the rest of the run.
 */
#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"
#include "collect/collection_run.h"
#include "collect/open_work.h"
#include "collect/ticket_titles.h"
#include "sources/github_source.h"
#include "sources/gitlab_source.h"
#include "sources/graph_calendar_source.h"
#include "sources/ics_calendar_source.h"
#include "sources/jira_source.h"
#include "sources/microsoft_sign_in.h"
#include "sources/ticket_refs.h"

namespace mirelda::collect {

using base::Instant;
using sources::EventSink;
using sources::Source;
namespace {

using store::settingOf;

sources::JiraConfig jiraConfigOf(const store::SettingsMap& settings) {
    return {settingOf(settings, "jira.url"), settingOf(settings, "jira.email"),
            settingOf(settings, "jira.token")};
}

}  // namespace

std::vector<std::unique_ptr<Source>> buildSources(const store::SettingsMap& settings,
                                                  const store::Database& db) {
    // One set of ticket references serves several collectors. Shared ownership keeps it alive as
    // long as one of them exists, and const keeps them from changing it for each other.
    auto refs = std::make_shared<const sources::TicketRefs>(settingOf(settings, "jira.project_keys"));
    std::vector<std::unique_ptr<Source>> list;
    list.push_back(std::make_unique<sources::GitHubSource>(
        sources::GitHubSource::Config{base::trim(settingOf(settings, "github.token")),
                                      base::trim(settingOf(settings, "github.username"))},
        refs));
    list.push_back(std::make_unique<sources::GitLabSource>(
        sources::GitLabSource::Config{settingOf(settings, "gitlab.url"),
                                      base::trim(settingOf(settings, "gitlab.token"))},
        refs));
    list.push_back(
        std::make_unique<sources::JiraSource>(jiraConfigOf(settings), settingOf(settings, "timezone")));
    // The calendar has two collectors, and exactly one is added, so the list keeps its four
    // entries. The feed is used when its address is set and the client id is blank; with both set,
    // the client id wins and Graph is used.
    if (base::isBlank(settingOf(settings, "teams.client_id")) &&
        !base::isBlank(settingOf(settings, "teams.ics_url"))) {
        list.push_back(std::make_unique<sources::IcsCalendarSource>(
            settingOf(settings, "teams.ics_url"), refs, sources::IcsCalendarSource::FetchFeed(),
            settingOf(settings, "timezone")));
    } else {
        // With both blank the Graph collector reports itself not configured.
        auto clientId = base::trim(settingOf(settings, "teams.client_id"));
        list.push_back(std::make_unique<sources::GraphCalendarSource>(
            clientId, sources::MicrosoftSignIn::fromSettings(settings, db), refs));
    }
    return list;
}

StepOutcome refreshTicketTitles(const store::Database& db, const store::SettingsMap& settings, RunLog& log,
                                LogLevel failureLevel, std::stop_token stop) {
    TicketTitles titles(jiraConfigOf(settings), db);
    // Without complete settings there is nothing to look up, which counts as success and leaves no
    // line in the log.
    if (!titles.isConfigured()) {
        return StepOutcome::succeeded;
    }
    try {
        auto count = titles.refresh(stop);
        log.info("[tickets] " + std::to_string(count) + " title(s) looked up");
        return StepOutcome::succeeded;
    } catch (const std::exception& e) {
        // The caller chooses how loud the failure is in the log; the outcome is `failed` at
        // whatever level.
        log.write(failureLevel, "[tickets] " + base::errorMessage(e));
        return StepOutcome::failed;
    }
}

StepOutcome refreshOpenWork(const store::Database& db, const store::SettingsMap& settings, RunLog& log,
                            std::stop_token stop) {
    OpenWork work(settings, db);
    StepOutcome outcome = StepOutcome::succeeded;
    for (const auto& source : work.configured()) {
        // The handler sits inside the loop, so a GitLab failure is logged and Jira is still
        // refreshed. One failure is enough to settle the outcome, and a later success does not
        // reset it. With nothing configured the loop does not run and the step succeeds.
        try {
            log.info("[open work] " + source + ": " + work.refresh(source, stop));
        } catch (const std::exception& e) {
            log.error("[open work] " + source + ": " + base::errorMessage(e));
            outcome = StepOutcome::failed;
        }
    }
    return outcome;
}

}  // namespace mirelda::collect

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

namespace field = store::field;

sources::JiraConfig jiraConfigOf(const store::Settings& settings) {
    return {settings.text(field::jiraUrl), settings.text(field::jiraEmail), settings.text(field::jiraToken)};
}

}  // namespace

std::vector<std::unique_ptr<Source>> buildSources(const store::Settings& settings,
                                                  const store::Database& db) {
    auto refs = std::make_shared<const sources::TicketRefs>(settings.projectKeys);
    std::vector<std::unique_ptr<Source>> list;
    list.push_back(std::make_unique<sources::GitHubSource>(
        sources::GitHubSource::Config{settings.text(field::githubToken),
                                      settings.text(field::githubUsername)},
        refs));
    list.push_back(std::make_unique<sources::GitLabSource>(
        sources::GitLabSource::Config{settings.text(field::gitlabUrl), settings.text(field::gitlabToken)},
        refs));
    list.push_back(std::make_unique<sources::JiraSource>(jiraConfigOf(settings), settings.timezone));
    if (!settings.isFilled(field::teamsClientId) && settings.isFilled(field::teamsIcsUrl)) {
        list.push_back(std::make_unique<sources::IcsCalendarSource>(settings.text(field::teamsIcsUrl), refs,
                                                                    sources::IcsCalendarSource::FetchFeed(),
                                                                    settings.timezone));
    } else {
        // With both blank the Graph collector reports itself not configured.
        list.push_back(std::make_unique<sources::GraphCalendarSource>(
            settings.text(field::teamsClientId), sources::MicrosoftSignIn::fromSettings(settings, db), refs));
    }
    return list;
}

StepOutcome refreshTicketTitles(const store::Database& db, const store::Settings& settings, RunLog& log,
                                LogLevel failureLevel, std::stop_token stop) {
    TicketTitles titles(jiraConfigOf(settings), db);
    if (!titles.isConfigured()) {
        return StepOutcome::succeeded;
    }
    try {
        auto count = titles.refresh(stop);
        log.info("[tickets] " + std::to_string(count) + " title(s) looked up");
        return StepOutcome::succeeded;
    } catch (const std::exception& e) {
        log.write(failureLevel, "[tickets] " + base::errorMessage(e));
        return StepOutcome::failed;
    }
}

StepOutcome refreshOpenWork(const store::Database& db, const store::Settings& settings, RunLog& log,
                            std::stop_token stop) {
    OpenWork work(settings, db);
    StepOutcome outcome = StepOutcome::succeeded;
    for (const auto& source : work.configured()) {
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

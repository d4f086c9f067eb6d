#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"
#include "collect/collection_run.h"
#include "collect/open_work.h"
#include "collect/ticket_titles.h"
#include "sources/github_source.h"
#include "sources/gitlab_source.h"
#include "sources/ics_calendar_source.h"
#include "sources/jira_source.h"
#include "sources/ticket_refs.h"

namespace mirelda::collect {

using base::Instant;
using sources::EventSink;
using sources::Source;
namespace {

using store::settingOf;

// Stands for a collector this build does not have yet: it reports the settings check honestly and
// fails every collection with a clear message instead of pretending to have collected.
class UnavailableSource : public Source {
  public:
    UnavailableSource(std::string name, bool configured, std::string message)
        : name_(std::move(name)), configured_(configured), message_(std::move(message)) {}

    std::string source() const override { return name_; }
    bool isConfigured() const override { return configured_; }
    void collect(Instant, Instant, const EventSink&, std::stop_token) override {
        throw std::runtime_error(message_);
    }

  private:
    std::string name_;
    bool configured_;
    std::string message_;
};

sources::JiraConfig jiraConfigOf(const store::SettingsMap& settings) {
    return {settingOf(settings, "jira.url"), settingOf(settings, "jira.email"),
            settingOf(settings, "jira.token")};
}

}  // namespace

std::vector<std::unique_ptr<Source>> buildSources(const store::SettingsMap& settings,
                                                  const store::Database&) {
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
    if (base::isBlank(settingOf(settings, "teams.client_id")) &&
        !base::isBlank(settingOf(settings, "teams.ics_url"))) {
        list.push_back(
            std::make_unique<sources::IcsCalendarSource>(settingOf(settings, "teams.ics_url"), refs));
    } else {
        // The Microsoft sign-in and its calendar are not part of this build yet.
        list.push_back(std::make_unique<UnavailableSource>(
            "teams", store::isSourceConfigured("teams", settings),
            "Teams meetings through a Microsoft sign-in are not available yet in this build: use a published "
            "calendar link instead."));
    }
    return list;
}

StepOutcome refreshTicketTitles(const store::Database& db, const store::SettingsMap& settings, RunLog& log,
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

StepOutcome refreshOpenWork(const store::Database& db, const store::SettingsMap& settings, RunLog& log,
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

#include <stdexcept>

#include "app/text.h"
#include "collect/collection_run.h"
#include "sources/github_source.h"
#include "sources/gitlab_source.h"
#include "sources/ics_calendar_source.h"
#include "sources/ticket_refs.h"

namespace mirelda::collect {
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
    void collect(Instant, Instant, const EventSink&, std::stop_token) override { throw std::runtime_error(message_); }

private:
    std::string name_;
    bool configured_;
    std::string message_;
};

}  // namespace

std::vector<std::unique_ptr<Source>> buildSources(const store::SettingsMap& settings, const store::Database&) {
    auto refs = std::make_shared<const sources::TicketRefs>(settingOf(settings, "jira.project_keys"));
    std::vector<std::unique_ptr<Source>> list;
    list.push_back(std::make_unique<sources::GitHubSource>(
        sources::GitHubSource::Config{app::trim(settingOf(settings, "github.token")),
                                      app::trim(settingOf(settings, "github.username"))},
        refs));
    list.push_back(std::make_unique<sources::GitLabSource>(
        sources::GitLabSource::Config{settingOf(settings, "gitlab.url"), app::trim(settingOf(settings, "gitlab.token"))},
        refs));
    list.push_back(std::make_unique<UnavailableSource>("jira", store::isSourceConfigured("jira", settings),
                                                       "Collecting from Jira is not available yet in this build."));
    if (app::isBlank(settingOf(settings, "teams.client_id")) && !app::isBlank(settingOf(settings, "teams.ics_url"))) {
        list.push_back(std::make_unique<sources::IcsCalendarSource>(settingOf(settings, "teams.ics_url"), refs));
    } else {
        // The Microsoft sign-in and its calendar are not part of this build yet.
        list.push_back(std::make_unique<UnavailableSource>(
            "teams", store::isSourceConfigured("teams", settings),
            "Teams meetings through a Microsoft sign-in are not available yet in this build: use a published "
            "calendar link instead."));
    }
    return list;
}

// Ticket titles and open work come with the Jira collector; until then there is nothing to refresh.
bool refreshTicketTitles(const store::Database&, const store::SettingsMap&, RunLog&, LogLevel, std::stop_token) {
    return false;
}

bool refreshOpenWork(const store::Database&, const store::SettingsMap&, RunLog&, std::stop_token) { return false; }

}  // namespace mirelda::collect

#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"
#include "collect/collection_run.h"
#include "collect/open_work.h"
#include "collect/service_messages.h"
#include "collect/source_catalogue.h"
#include "collect/ticket_titles.h"
#include "sources/ticket_refs.h"

namespace mirelda::collect {

using sources::Source;

std::vector<std::unique_ptr<Source>> buildSources(const store::Settings& settings,
                                                  const store::Database& db) {
    auto refs = std::make_shared<const sources::TicketRefs>(settings.projectKeys);
    std::vector<std::unique_ptr<Source>> list;
    for (const SourceEntry& entry : sourceCatalogue()) {
        list.push_back(entry.collector(settings, db, refs));
    }
    return list;
}

StepOutcome refreshTicketTitles(const store::Database& db, const store::Settings& settings, RunLog& log,
                                LogLevel failureLevel, std::stop_token stop, const StepFailure& onFailure) {
    // The titles are Jira's summaries.
    if (!store::isSourceConfigured(store::sourcerow::jira, settings)) {
        return StepOutcome::succeeded;
    }
    TicketTitles titles(jiraConfigOf(settings), db);
    try {
        auto count = titles.refresh(stop);
        log.info("[tickets] " + std::to_string(count) + " title(s) looked up");
        return StepOutcome::succeeded;
    } catch (const std::exception& e) {
        // The titles come from Jira: its failure is told as a collection's would be.
        auto message = sourceFailureMessage(store::sourcerow::jira.name, e);
        log.write(failureLevel, "[tickets] " + message);
        if (onFailure) {
            onFailure(store::sourcerow::jira.name, message);
        }
        return StepOutcome::failed;
    }
}

StepOutcome refreshOpenWork(const store::Database& db, const store::Settings& settings, RunLog& log,
                            std::stop_token stop, const StepFailure& onFailure) {
    OpenWork work(settings, db);
    StepOutcome outcome = StepOutcome::succeeded;
    for (const auto& source : work.configured()) {
        try {
            log.info("[open work] " + source + ": " + work.refresh(source, stop));
        } catch (const std::exception& e) {
            auto message = sourceFailureMessage(source, e);
            log.error("[open work] " + source + ": " + message);
            if (onFailure) {
                onFailure(source, message);
            }
            outcome = StepOutcome::failed;
        }
    }
    return outcome;
}

}  // namespace mirelda::collect

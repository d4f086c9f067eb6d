/*
 * Turns the settings' accounts into the collectors of a run, and carries out the two steps that
 * refresh ticket titles and open work. Each collector comes from its catalogue entry and may be
 * wrapped so that its account's label and ticket scopes are applied. The refresh steps treat every
 * account or source on its own: a failure is logged, handed to the optional callback and
 * remembered in the outcome, and the loop goes on to the next.
 */
#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"
#include "collect/collection_run.h"
#include "collect/open_work.h"
#include "collect/service_messages.h"
#include "collect/source_accounts.h"
#include "collect/source_catalogue.h"
#include "collect/ticket_titles.h"
#include "sources/ticket_refs.h"

namespace mirelda::collect {

using sources::Source;

std::vector<std::unique_ptr<Source>> buildSources(const store::Settings& settings,
                                                  const store::Database& db) {
    // One set of scopes and one recogniser serve the whole list. They are held by shared pointer
    // because the collectors and wrappers go on using them after this function returns.
    auto scopes = std::make_shared<const TicketScopes>(settings);
    auto refs = std::make_shared<const sources::TicketRefs>(scopes->projectKeys());
    std::vector<std::unique_ptr<Source>> list;
    for (auto& account : sourceAccounts(settings)) {
        // The collector gets the account's own settings, not the whole set passed to this
        // function.
        auto collector = account.entry->collector(account.settings, db, refs);
        // With one account of each source, what is collected stays exactly as the collector gives it.
        if (account.label.empty() && scopes->singleSite()) {
            list.push_back(std::move(collector));
            continue;
        }
        list.push_back(std::make_unique<AccountSource>(std::move(collector), account.name, account.label,
                                                       account.entry->ticketSite, scopes));
    }
    return list;
}

StepOutcome refreshTicketTitles(const store::Database& db, const store::Settings& settings, RunLog& log,
                                LogLevel failureLevel, std::stop_token stop, const StepFailure& onFailure) {
    // The titles are Jira's summaries, each asked of its own site.
    StepOutcome outcome = StepOutcome::succeeded;
    for (const auto& account : sourceAccounts(settings)) {
        // Accounts that are not ticket sites or are not filled in are passed over silently, so
        // they neither log a line nor turn the outcome into a failure.
        if (!account.entry->ticketSite ||
            !store::isSourceConfigured(account.entry->settings, account.settings)) {
            continue;
        }
        // The first site's lines read as they did before there were several.
        const std::string step = account.label.empty() ? "[tickets] " : "[tickets] " + account.name + ": ";
        TicketTitles titles(jiraConfigOf(account.settings), db, account.label);
        // The try sits inside the loop so that one site's failure does not keep the others from
        // being refreshed.
        try {
            auto count = titles.refresh(stop);
            log.info(step + std::to_string(count) + " title(s) looked up");
        } catch (const std::exception& e) {
            // The titles come from Jira: its failure is told as a collection's would be.
            auto message = sourceFailureMessage(account.name, e);
            log.write(failureLevel, step + message);
            if (onFailure) {
                // The callback gets the plain Jira source name whichever account failed; the
                // account's own name appears in the log line.
                onFailure(store::sourcerow::jira.name, message);
            }
            outcome = StepOutcome::failed;
        }
    }
    return outcome;
}

StepOutcome refreshOpenWork(const store::Database& db, const store::Settings& settings, RunLog& log,
                            std::stop_token stop, const StepFailure& onFailure) {
    OpenWork work(settings, db);
    StepOutcome outcome = StepOutcome::succeeded;
    // Unlike the titles above, failures here are logged as errors whatever the caller, and the
    // callback gets the same name that the log shows.
    for (const auto& source : work.configured()) {
        try {
            log.info("[open work] " + source + ": " + work.refresh(source, stop));
        } catch (const std::exception& e) {
            auto message = sourceFailureMessage(source, e);
            log.error("[open work] " + source + ": " + message);
            if (onFailure) {
                onFailure(source, message);
            }
            // Once set, the failure stays: a later source that succeeds does not reset it.
            outcome = StepOutcome::failed;
        }
    }
    return outcome;
}

}  // namespace mirelda::collect

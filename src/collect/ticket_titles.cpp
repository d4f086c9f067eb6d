/*
 * Looks up Jira summaries for the ticket keys whose cached row is due, and stores each result at
 * once. A title Jira does not give is stored as well, so the key waits for its next due time
 * instead of being asked on every refresh.
 */
#include "collect/ticket_titles.h"

#include <map>
#include <set>
#include <utility>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"
#include "store/account_ids.h"
#include "store/tickets.h"

namespace mirelda::collect {

using net::HttpFailure;

TicketTitles::TicketTitles(sources::JiraConfig config, store::Database db, std::string label)
    : config_(std::move(config)), db_(std::move(db)), label_(std::move(label)) {}

std::optional<std::string> TicketTitles::summary(const std::string& key, std::stop_token stop) const {
    // Only a failed attempt is worth a second try: any answer, even a 5xx, ends the lookup.
    auto client = sources::jiraClient(
        config_,
        {.tries = 2, .throwOnError = false, .retryWhen = [](const HttpFailure& f) { return f.isError(); }});
    auto response =
        client.get(std::string(sources::jiraApiPath(config_.kind)) + "/issue/" + base::percentEncode(key),
                   {{"fields", "summary"}}, stop);
    // These statuses concern the one ticket, so they count as "no title"; other failures throw and
    // end the refresh.
    if (response.status == 400 || response.status == 403 || response.status == 404) {
        return std::nullopt;
    }
    if (!response.ok()) {
        throw client.errorOf(std::move(response));
    }
    return base::textAt(response.json(), {"fields", "summary"});
}

std::size_t TicketTitles::refresh(std::stop_token stop) const {
    auto due = store::dueTicketKeys(db_, base::Clock::now(), titleMaxAge, missingTitleMaxAge);
    std::size_t looked = 0;
    for (const auto& key : due) {
        auto scope = store::ticketKeyScope(key);
        // The due keys cover all accounts; those of another label are left to that account's
        // instance.
        if (scope.label != label_) {
            continue;
        }
        auto title = summary(scope.key, stop);
        // Stored under the full key, although Jira was asked for the unscoped one.
        store::storeTicketTitle(db_, key, title, base::Clock::now());
        ++looked;
    }
    return looked;
}

}  // namespace mirelda::collect

#include "collect/ticket_titles.h"

#include <map>
#include <set>
#include <utility>

#include "app/text.h"
#include "app/time.h"
#include "sources/json_access.h"

namespace mirelda::collect {

TicketTitles::TicketTitles(sources::JiraConfig config, store::Database db)
    : config_(std::move(config)), db_(std::move(db)) {}

bool TicketTitles::isConfigured() const {
    return sources::isJiraConfigured(config_);
}

std::optional<std::string> TicketTitles::summary(const std::string& key, std::stop_token stop) const {
    // Only a failed attempt is worth a second try: any answer, even a 5xx, ends the lookup.
    auto client = sources::jiraClient(
        config_,
        {.tries = 2, .throwOnError = false, .retryWhen = [](const HttpFailure& f) { return f.isError(); }});
    auto response = client.get("/rest/api/3/issue/" + app::percentEncode(key), {{"fields", "summary"}}, stop);
    if (response.status == 400 || response.status == 403 || response.status == 404) {
        return std::nullopt;
    }
    if (!response.ok()) {
        throw HttpError(std::move(response));
    }
    return sources::textAt(response.json(), {"fields", "summary"});
}

std::size_t TicketTitles::refresh(std::stop_token stop) const {
    struct Cached {
        bool hasSummary = false;
        std::optional<std::string> fetchedAt;
    };
    std::map<std::string, Cached, std::less<>> cached;
    for (const auto& row : db_.select("SELECT key, summary, fetched_at FROM tickets")) {
        if (auto key = store::textOf(row["key"])) {
            cached[*key] = Cached{!store::isNull(row["summary"]), store::textOf(row["fetched_at"])};
        }
    }

    const Instant now = app::Clock::now();
    const std::string titleLimit = app::toDbTime(now - titleMaxAge);
    const std::string missingLimit = app::toDbTime(now - missingTitleMaxAge);

    std::vector<std::string> due;
    for (const auto& row : db_.select("SELECT DISTINCT ref FROM events WHERE ref IS NOT NULL ORDER BY ref")) {
        auto key = store::textOf(row["ref"]);
        if (!key) {
            continue;
        }
        auto found = cached.find(*key);
        if (found == cached.end() || !found->second.fetchedAt) {
            due.push_back(*key);
            continue;
        }
        const std::string& limit = found->second.hasSummary ? titleLimit : missingLimit;
        // The fixed-width form makes text order time order.
        if (*found->second.fetchedAt < limit) {
            due.push_back(*key);
        }
    }

    for (const auto& key : due) {
        auto title = summary(key, stop);
        db_.execute(
            "INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?) ON CONFLICT (key) DO UPDATE SET "
            "summary = excluded.summary, fetched_at = excluded.fetched_at",
            {key, store::textOrNull(title), app::toDbTime(app::Clock::now())});
    }
    return due.size();
}

store::TicketTitleMap ticketTitleMap(const store::Database& db,
                                     const std::optional<std::vector<std::string>>& keys) {
    std::set<std::string, std::less<>> wanted;
    if (keys) {
        wanted.insert(keys->begin(), keys->end());
    }
    store::TicketTitleMap titles;
    for (const auto& row : db.select("SELECT key, summary FROM tickets WHERE summary IS NOT NULL")) {
        auto key = store::textOf(row["key"]);
        if (!key || (keys && !wanted.contains(*key))) {
            continue;
        }
        titles[*key] = store::textOf(row["summary"]);
    }
    return titles;
}

}  // namespace mirelda::collect

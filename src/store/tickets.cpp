/*
 * Caches ticket titles with the time of each fetch: dueTicketKeys compares the keys found in
 * events with that cache, storeTicketTitle records each answer, and ticketTitleMap hands out the
 * titles.
 */
#include "store/tickets.h"

#include <map>
#include <set>

#include "base/time.h"

namespace mirelda::store {

std::vector<std::string> dueTicketKeys(const Database& db, base::Instant now, std::chrono::hours titleMaxAge,
                                       std::chrono::hours missingMaxAge) {
    struct Cached {
        bool hasSummary = false;
        std::optional<std::string> fetchedAt;
    };
    std::map<std::string, Cached, std::less<>> cached;
    for (const auto& row : db.select("SELECT key, summary, fetched_at FROM tickets")) {
        if (auto key = textOf(row["key"])) {
            cached[*key] = Cached{!isNull(row["summary"]), textOf(row["fetched_at"])};
        }
    }

    // With a `titleMaxAge` of 24 hours and `now` at noon, the limit is noon yesterday: a title
    // fetched at 11:00 yesterday is due, one fetched exactly at noon is not.
    const std::string freshTitleLimit = base::toDbTime(now - titleMaxAge);
    const std::string missingLimit = base::toDbTime(now - missingMaxAge);

    std::vector<std::string> due;
    for (const auto& row : db.select("SELECT DISTINCT ref FROM events WHERE ref IS NOT NULL ORDER BY ref")) {
        auto key = textOf(row["ref"]);
        if (!key) {
            continue;
        }
        auto found = cached.find(*key);
        // A key never fetched is due at once, whatever the two ages are.
        if (found == cached.end() || !found->second.fetchedAt) {
            due.push_back(*key);
            continue;
        }
        const std::string& limit = found->second.hasSummary ? freshTitleLimit : missingLimit;
        // The fixed-width form makes text order time order.
        if (*found->second.fetchedAt < limit) {
            due.push_back(*key);
        }
    }
    return due;
}

void storeTicketTitle(const Database& db, const std::string& key, const std::optional<std::string>& title,
                      base::Instant at) {
    // A key without a title still gets a row with its fetch time; dueTicketKeys then waits
    // `missingMaxAge` before naming it again.
    db.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?) ON CONFLICT (key) DO UPDATE SET "
        "summary = excluded.summary, fetched_at = excluded.fetched_at",
        {key, textOrNull(title), base::toDbTime(at)});
}

TicketTitleMap ticketTitleMap(const Database& db, const std::optional<std::vector<std::string>>& keys) {
    std::set<std::string, std::less<>> wanted;
    if (keys) {
        wanted.insert(keys->begin(), keys->end());
    }
    TicketTitleMap titles;
    for (const auto& row : db.select("SELECT key, summary FROM tickets WHERE summary IS NOT NULL")) {
        auto key = textOf(row["key"]);
        // Tests `keys` itself and not the set, so an empty list gives no titles while no list at
        // all gives every one.
        if (!key || (keys && !wanted.contains(*key))) {
            continue;
        }
        titles[*key] = textOf(row["summary"]);
    }
    return titles;
}

}  // namespace mirelda::store

/*
 * Gathers the events of one window in memory, one row per source, external id and type, and hands
 * them to the store in one upsert once the source is done. A source that throws partway therefore
 * leaves the database as it was.
 */
#include "collect/collected_events.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "store/event_store.h"

namespace mirelda::collect {

std::size_t storeCollectedEvents(const store::Database& db, sources::Source& source, base::Instant start,
                                 base::Instant end, std::stop_token stop) {
    std::vector<store::InsertRow> rows;
    // Maps a key to its index in `rows`; an index stays right while the vector grows. Yields A, B,
    // A leave two rows, with A's later values at index 0.
    std::unordered_map<std::string, std::size_t> positions;
    // Events arrive many per second; the time of writing is formatted once per second.
    std::optional<base::Instant> writtenAt;
    std::string writtenAtText;

    source.collect(
        start, end,
        [&](store::CollectedEvent event) {
            auto now = base::Clock::now();
            if (now != writtenAt) {
                writtenAt = now;
                writtenAtText = base::toDbTime(now);
            }
            std::string key = event.source + "|" + event.externalId + "|" + event.type;
            auto [slot, added] = positions.try_emplace(std::move(key), rows.size());
            if (added) {
                rows.push_back(store::toEventRow(std::move(event), writtenAtText));
            } else {
                // The later yield wins, in the place of the first.
                rows[slot->second] = store::toEventRow(std::move(event), writtenAtText);
            }
        },
        stop);

    // Counted first, since the move below gives the rows away.
    std::size_t distinct = rows.size();
    store::upsertEvents(db, std::move(rows));
    return distinct;
}

}  // namespace mirelda::collect

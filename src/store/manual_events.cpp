/*
 * Writes the hand-made entries of the events table. The update and the delete both match on the id
 * and on source 'manual', so the id of a collected event changes nothing and gives false.
 */
#include "store/manual_events.h"

#include <stdexcept>

#include "base/time.h"

namespace mirelda::store {

std::int64_t insertManualEvent(const Database& db, const ManualEventValues& values,
                               std::string_view externalId, base::Instant writtenAt) {
    auto now = base::toDbTime(writtenAt);
    // There is no conflict clause: source, external_id and type are unique together in events, so
    // each entry needs an external id not yet used for its type.
    auto result = db.execute(
        "INSERT INTO events (source, external_id, type, title, detail, occurred_at, ended_at, ref, raw, "
        "highlighted, created_at, updated_at) VALUES ('manual', ?, ?, ?, ?, ?, ?, ?, NULL, 0, ?, ?)",
        {std::string(externalId), values.type, values.title, textOrNull(values.detail),
         base::toDbTime(values.occurredAt), textOrNull(base::toDbTime(values.endedAt)),
         textOrNull(values.ref), now, now});
    if (!result.lastInsertId) {
        throw std::runtime_error("The entry was not stored.");
    }
    return *result.lastInsertId;
}

bool updateManualEvent(const Database& db, std::int64_t id, const ManualEventValues& values,
                       base::Instant writtenAt) {
    auto result = db.execute(
        "UPDATE events SET type = ?, title = ?, detail = ?, occurred_at = ?, ended_at = ?, ref = ?, "
        "updated_at = ? WHERE id = ? AND source = 'manual'",
        {values.type, values.title, textOrNull(values.detail), base::toDbTime(values.occurredAt),
         textOrNull(base::toDbTime(values.endedAt)), textOrNull(values.ref), base::toDbTime(writtenAt), id});
    // SQLite counts the rows matched, so saving unchanged values still gives true.
    return result.rowsAffected > 0;
}

bool deleteManualEvent(const Database& db, std::int64_t id) {
    return db.execute("DELETE FROM events WHERE id = ? AND source = 'manual'", {id}).rowsAffected > 0;
}

}  // namespace mirelda::store

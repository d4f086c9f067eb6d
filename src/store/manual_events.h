#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "store/database.h"

namespace mirelda::store {

// The columns a call or a note added by hand is stored with.
struct ManualEventValues {
    std::string type;  // "meeting" for a call, "note" for a note
    std::string title;
    std::optional<std::string> detail;
    base::Instant occurredAt{};
    std::optional<base::Instant> endedAt;
    std::optional<std::string> ref;

    bool operator==(const ManualEventValues&) const = default;
};

// Inserts an event of the source "manual", not highlighted and without raw record, created and
// updated at `writtenAt`; returns its id.
std::int64_t insertManualEvent(const Database& db, const ManualEventValues& values,
                               std::string_view externalId, base::Instant writtenAt = base::Clock::now());

// Rewrites the manual event with that id; its external id, creation time and highlight stay. Returns
// whether a row changed: false for an id that is gone or belongs to a collected event.
bool updateManualEvent(const Database& db, std::int64_t id, const ManualEventValues& values,
                       base::Instant writtenAt = base::Clock::now());

// Deletes the manual event with that id; false when there is none (collected events are never deleted).
bool deleteManualEvent(const Database& db, std::int64_t id);

}  // namespace mirelda::store

#pragma once

#include <optional>

#include "base/clock.h"
#include "store/database.h"
#include "store/standup_copy.h"

// The copies of the stand-up (`standup_copies`) and the open work each showed (`standup_open_work`).
namespace mirelda::store {

// Stores one copy with its open work at once: a reader sees the copy whole or not at all. Returns its id.
std::int64_t recordStandupCopy(const Database& db, const StandupCopy& copy);

// The latest copy made before `before`, with its open work in its order; none when there is none.
std::optional<StandupCopy> lastStandupCopyBefore(const Database& db, base::Instant before);

}  // namespace mirelda::store

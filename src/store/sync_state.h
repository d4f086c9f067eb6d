#pragma once

#include <optional>
#include <string>

#include "base/clock.h"

namespace mirelda::store {

// One row of `sync_states` as the day page's footer shows it.
struct SyncState {
    std::string source;
    base::Instant lastRunAt;
    std::optional<std::string> lastError;  // none for an empty text too
};

}  // namespace mirelda::store

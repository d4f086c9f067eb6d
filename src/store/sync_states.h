#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "store/database.h"
#include "store/sync_state.h"

namespace mirelda::store {

// Every row, by source name.
std::vector<SyncState> readSyncStates(const Database& db);

// How far the automatic collection of a source has got; none before its first run.
std::optional<base::Instant> syncedUntil(const Database& db, std::string_view source);

// The latest last_run_at of any source; none when no source has run.
std::optional<base::Instant> latestRecordedRun(const Database& db);

// Records the progress of one source, run now. With `keep`, an existing synced_until stays.
void writeProgress(const Database& db, std::string_view source, base::Instant syncedUntil,
                   const std::optional<std::string>& error, bool keep);

}  // namespace mirelda::store

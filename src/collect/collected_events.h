#pragma once

#include <cstddef>
#include <stop_token>

#include "base/clock.h"
#include "sources/source.h"
#include "store/database.h"

namespace mirelda::collect {

// Collects the window [start, end) from the source and upserts its events, keyed on (source,
// external_id, type): a known event keeps its id, highlight and created_at. An event yielded twice
// is stored once, with its later values. Nothing is written when the source fails. Returns the
// number of distinct events collected.
std::size_t storeCollectedEvents(const store::Database& db, sources::Source& source, base::Instant start,
                                 base::Instant end, std::stop_token stop = {});

}  // namespace mirelda::collect

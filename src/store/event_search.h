#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/event.h"
#include "store/event_store.h"
#include "store/search_index.h"
#include "store/search_result.h"

namespace mirelda::store {

SearchQuery translateSearch(std::string_view text);

// Splits a text into the words the index holds for it: runs of letters and digits (any character
// beyond ASCII that is not punctuation, a symbol or a space counts as a letter).
std::vector<std::string> searchWords(std::string_view text);

// The events whose title, detail, ticket key, project or cached ticket title hold every term.
SearchResult searchEvents(const Database& db, std::string_view text, std::size_t limit);

// Calls `visit` with the events of [start, end) in timeline order (occurred_at, then id), reading
// them `batchRows` at a time, so a span of any length is walked in bounded memory. Returns how many
// events were passed over because their stored dates cannot be read.
std::size_t forEachEvent(const Database& db, Instant start, Instant end, EventFilter filter,
                         const std::function<void(Event&&)>& visit, std::size_t batchRows = 2000);

}  // namespace mirelda::store

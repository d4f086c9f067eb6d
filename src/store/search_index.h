#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/search_result.h"

namespace mirelda::store {

// The search index (the FTS5 table events_search) holds no copy of the events' text: only the words,
// under a key per event. The key carries the event's time in buckets of 2^20 seconds (about 12 days)
// above its low 31 bits and the event's id in them, so the index walks matches newest bucket first,
// and inside a bucket the keys of nearby events differ by little, which keeps the index small. The
// buckets of any time SQLite reads (years 0 to 9999; those before 1970 share the first) stay far from
// overflowing. Ids stay below 2^31 for any database a person fills (an id is taken only by a new
// event); an event past that is keyed by its id negated, below every other key: no key overflows or
// is shared, and such an event only comes among the oldest matches.
inline constexpr int searchKeyIdBits = 31;
inline constexpr int searchBucketSecondsBits = 20;
inline constexpr std::int64_t searchKeyIdMask = (std::int64_t{1} << searchKeyIdBits) - 1;

// The event id of a key, and the smallest key of its time bucket.
inline std::int64_t eventIdOfSearchKey(std::int64_t key) {
    return key < 0 ? -key : key & searchKeyIdMask;
}
inline std::int64_t searchBucketStart(std::int64_t key) {
    return key < 0 ? key : key & ~searchKeyIdMask;
}

SearchIndexProgress searchIndexProgress(const Database& db);

// The keys among `keys` whose events the FTS5 expression `match` finds, newest first: the texts the
// index holds for them go into a temporary table of the same tokenizer on the transaction's
// connection and `match` runs there, so it finds what it would find in the index among them, prefixes,
// phrases and ticket titles included, at the cost of indexing only those events again.
// The first word the index holds at or after `from` in byte order (words are held folded: lower case,
// without diacritics), read in the transaction's view of the index; none past the last.
std::optional<std::string> firstSearchWordFrom(const Transaction& tx, const std::string& from);

std::vector<std::int64_t> searchKeysAmong(const Transaction& tx, const std::vector<std::int64_t>& keys,
                                          const std::string& match);

// The statements that set up the index: its table, the triggers that keep it exact, its fill state,
// and the newest events (up to firstFillRows) indexed at once, so that a small database is complete
// right away and a large one is filled by prepareSearchIndex after start.
// createSearchIndexStatements drops an index table already there, which is cheap only while it holds
// little: it is for a database that never had an index. replaceSearchIndexStatements sets the table
// there aside instead, whatever its form or content, and prepareSearchIndex removes it part by part.
std::vector<std::string> createSearchIndexStatements();
std::vector<std::string> replaceSearchIndexStatements();

// Events indexed inside the migration, before the first page; the rest go in the background.
inline constexpr std::size_t firstFillRows = 10'000;
// Events indexed in one write transaction of the background fill: about 50 ms of work on a desktop
// (a tenth of a million events a second), short enough that other writers hardly notice the lock,
// long enough that the fill of a million events writes few segments.
inline constexpr std::size_t fillChunkRows = 10'000;
// Between two steps the lock stays free for half as long as the step held it, at least this long, so
// that a writer waiting in another connection (SQLite's busy handler polls every 100 ms at most) gets
// in within a few polls.
inline constexpr std::chrono::milliseconds fillPauseAtLeast{10};

enum class SearchIndexWork { done, more };

// One step of preparing the index, in a write transaction of its own: removes a part of an index set
// aside by replaceSearchIndexStatements, or else indexes the next `rows` events not yet indexed.
// Steps by several connections or processes at once are safe: each reads the fill state inside its
// transaction. A process stopped between steps loses nothing; the next step goes on from there.
SearchIndexWork prepareSearchIndexStep(const Database& db, std::size_t rows = fillChunkRows);

enum class PrepareEnd { complete, stopped };

// Runs the steps until the index is complete or `stop` is requested, pausing between them (see
// fillPauseAtLeast); calls `onProgress` after each step. A step the database refuses (its lock held
// by another writer past the usual wait) is tried again a few times, seconds apart; one that still
// fails, or a write refused (a full disk), throws. What was done stays, and a later call goes on.
PrepareEnd prepareSearchIndex(const Database& db, std::stop_token stop = {},
                              const std::function<void(const SearchIndexProgress&)>& onProgress = {});

}  // namespace mirelda::store

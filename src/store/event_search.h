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

namespace mirelda::store {

// What the user typed, made safe for FTS5: the user's text never reaches the MATCH as syntax.
// A word is one term searched as a prefix, a ticket key ("QWTR-12") one term searched exactly, a
// quoted passage one term whose words must follow each other; every term is required.
struct SearchTerm {
    // The term's words as the index splits them (letters and digits), in the user's case.
    std::vector<std::string> words;
    // The last word may be the start of a longer one.
    bool prefix = true;
};

// What a search reads of the user's text: each term costs a walk of the index, so a pasted paragraph
// is searched by its first words. Repeated terms are searched once.
inline constexpr std::size_t searchWordLimit = 32;
inline constexpr std::size_t searchTextLimit = 1000;  // bytes

struct SearchQuery {
    std::vector<SearchTerm> terms;
    // Words of the text past searchWordLimit or searchTextLimit, left out of the search.
    std::size_t leftOutWords = 0;
    // The FTS5 expression: only quoted strings joined by AND, each followed by "*" for a prefix.
    // Empty when the text holds nothing searchable (blank, or only punctuation): nothing matches.
    std::string match;
};

SearchQuery translateSearch(std::string_view text);

// Splits a text into the words the index holds for it: runs of letters and digits (any character
// beyond ASCII that is not punctuation, a symbol or a space counts as a letter).
std::vector<std::string> searchWords(std::string_view text);

struct SearchResult {
    SearchQuery query;
    // Newest first (occurred_at, then id, both descending); at most the limit asked for.
    std::vector<Event> events;
    // How many events match in all, counted up to searchCountLimit.
    std::int64_t total = 0;
    // More than searchCountLimit match: `total` is that limit.
    bool totalCapped = false;
    // Where the index stood: while it is being prepared, older events may be missing.
    SearchIndexProgress index;
    // Matching events left out because their stored dates cannot be read.
    std::size_t unreadable = 0;
};

// The notes that go with a result, as sentences: words left out, unreadable events. None when there is
// nothing to say.
std::vector<std::string> searchNotes(const SearchResult& result);

// Counting every match of a word found in a third of a million events costs a quarter of a second;
// past this many, "more than" says enough.
inline constexpr std::int64_t searchCountLimit = 10000;

// The events whose title, detail, ticket key, project or cached ticket title hold every term.
SearchResult searchEvents(const Database& db, std::string_view text, std::size_t limit);

// Calls `visit` with the events of [start, end) in timeline order (occurred_at, then id), reading
// them `batchRows` at a time, so a span of any length is walked in bounded memory. Returns how many
// events were passed over because their stored dates cannot be read.
std::size_t forEachEvent(const Database& db, Instant start, Instant end, EventFilter filter,
                         const std::function<void(Event&&)>& visit, std::size_t batchRows = 2000);

}  // namespace mirelda::store

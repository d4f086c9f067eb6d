#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/event.h"

// What a search asks for and what it finds, as values: the search itself is store/event_search.h,
// the index it walks store/search_index.h.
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

// Where the index stands. After an upgrade it is filled in the background, newest events (by id)
// first: until then a search may miss older events.
struct SearchIndexProgress {
    bool complete = true;
    // While not complete, how much of the events is indexed: 0 to 99.
    int percent = 100;

    bool operator==(const SearchIndexProgress&) const = default;
};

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

}  // namespace mirelda::store

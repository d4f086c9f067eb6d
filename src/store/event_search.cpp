#include "store/event_search.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/text.h"
#include "base/time.h"

namespace mirelda::store {
namespace {

// Decodes one UTF-8 character at `i`; an invalid byte reads as itself and counts as a letter, which
// at worst makes a term that matches nothing.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t size = byte < 0x80           ? 1
                       : (byte >> 5) == 0x6  ? 2
                       : (byte >> 4) == 0xE  ? 3
                       : (byte >> 3) == 0x1E ? 4
                                             : 1;
    if (i + size > text.size()) {
        size = 1;
    }
    char32_t c = size == 1 ? byte : byte & (0x7F >> size);
    for (std::size_t k = 1; k < size; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return byte;
        }
        c = (c << 6) | (next & 0x3F);
    }
    i += size;
    return c;
}

// The index's tokenizer (unicode61) keeps letters, digits and private-use characters and splits on
// everything else. Beyond ASCII this approximates that with the blocks of punctuation, symbols,
// spaces, emoji and joiners, which is what people put between words; a word it keeps wrongly only
// makes that search find nothing, never fail.
bool isWordCharacter(char32_t c) {
    if (c < 0x80) {
        return std::isalnum(static_cast<int>(c)) != 0;
    }
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range separators[] = {
        {0x80, 0xA9},     {0xAB, 0xB1},     {0xB4, 0xB4},     {0xB6, 0xB8},       {0xBB, 0xBB},
        {0xBF, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x2000, 0x206F},   {0x20A0, 0x20CF},
        {0x2100, 0x214F}, {0x2190, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3000, 0x303F},   {0xFE00, 0xFE0F},
        {0xFE30, 0xFE4F}, {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0x1F000, 0x1FAFF}, {0xE0000, 0xE007F},
    };
    for (const auto& range : separators) {
        if (c >= range.first && c <= range.last) {
            return false;
        }
    }
    return true;
}

// "QWTR-12", "qwtr-12": letters, then letters, digits or "_", a dash, digits. Trailing or leading
// punctuation ("(QWTR-12)," ) is not part of it.
bool isTicketKey(std::string_view word) {
    auto dash = word.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == word.size() ||
        !std::isalpha(static_cast<unsigned char>(word[0]))) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        auto c = static_cast<unsigned char>(word[i]);
        bool ok = i < dash ? (std::isalnum(c) || c == '_') : i == dash ? true : std::isdigit(c) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string_view trimNonWord(std::string_view word) {
    while (!word.empty() && static_cast<unsigned char>(word.front()) < 0x80 &&
           !std::isalnum(static_cast<unsigned char>(word.front()))) {
        word.remove_prefix(1);
    }
    while (!word.empty() && static_cast<unsigned char>(word.back()) < 0x80 &&
           !std::isalnum(static_cast<unsigned char>(word.back()))) {
        word.remove_suffix(1);
    }
    return word;
}

bool isBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t wordCount(const SearchQuery& query) {
    std::size_t count = 0;
    for (const auto& term : query.terms) {
        count += term.words.size();
    }
    return count;
}

// Each word is written as an FTS5 string: the words hold only letters and digits, so no quote can end
// the string early and no operator, column filter or NEAR can be formed.
std::string ftsString(const std::vector<std::string>& words, bool prefix) {
    std::string phrase = "\"";
    for (std::size_t i = 0; i < words.size(); ++i) {
        phrase += i ? " " : "";
        phrase += words[i];
    }
    phrase += prefix ? "\"*" : "\"";
    return phrase;
}

bool sameTerm(const SearchTerm& term, const std::vector<std::string>& words, bool prefix) {
    if (term.prefix != prefix || term.words.size() != words.size()) {
        return false;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (base::toLowerAscii(term.words[i]) != base::toLowerAscii(words[i])) {
            return false;
        }
    }
    return true;
}

void addTerm(SearchQuery& query, std::vector<std::string> words, bool prefix) {
    if (words.empty()) {
        return;
    }
    for (const auto& term : query.terms) {
        if (sameTerm(term, words, prefix)) {
            return;
        }
    }
    if (wordCount(query) + words.size() > searchWordLimit) {
        query.leftOutWords += words.size();
        return;
    }
    if (!query.match.empty()) {
        query.match += " AND ";
    }
    query.match += ftsString(words, prefix);
    query.terms.push_back(SearchTerm{.words = std::move(words), .prefix = prefix});
}

}  // namespace

std::vector<std::string> searchWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = nextCodePoint(text, i);
        if (isWordCharacter(c)) {
            current.append(text.substr(start, i - start));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

namespace {

// Adds the terms of `text` to `query`, as far as they fit.
void addTerms(SearchQuery& query, std::string_view text);

}  // namespace

SearchQuery translateSearch(std::string_view text) {
    SearchQuery query;
    std::string_view rest;
    if (text.size() > searchTextLimit) {
        // Cut at a blank, or else before a character's continuation bytes.
        auto cut = text.find_last_of(" \t\n\r\f\v", searchTextLimit);
        if (cut == std::string_view::npos || cut == 0) {
            cut = searchTextLimit;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
                --cut;
            }
        }
        rest = text.substr(cut);
        text = text.substr(0, cut);
    }
    addTerms(query, text);
    if (!rest.empty()) {
        // What lies past the limit is left out, but for the terms already searched.
        SearchQuery past;
        addTerms(past, rest);
        for (const auto& term : past.terms) {
            bool searched = std::any_of(query.terms.begin(), query.terms.end(), [&](const SearchTerm& kept) {
                return sameTerm(kept, term.words, term.prefix);
            });
            query.leftOutWords += searched ? 0 : term.words.size();
        }
        query.leftOutWords += past.leftOutWords;
    }
    return query;
}

namespace {

void addTerms(SearchQuery& query, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (isBlankByte(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '"') {
            // A quote opens a phrase up to the next quote, or to the end when none follows.
            auto end = text.find('"', i + 1);
            auto inner =
                text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            addTerm(query, searchWords(inner), false);
            i = end == std::string_view::npos ? text.size() : end + 1;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isBlankByte(text[end]) && text[end] != '"') {
            ++end;
        }
        auto word = text.substr(i, end - i);
        i = end;
        // A ticket key is searched whole: QWTR-12 must not find QWTR-120.
        bool key = isTicketKey(trimNonWord(word));
        addTerm(query, searchWords(word), !key);
    }
}

}  // namespace

namespace {

constexpr std::string_view keysSql =
    "SELECT rowid AS k FROM events_search WHERE events_search MATCH ? ORDER BY rowid DESC LIMIT ?";

// A prefix of three letters or more, or of one, has no index of its own: FTS5 gathers every matching
// word's list whole before it yields a row (20 to 100 ms for a prefix in most of a million events,
// every time the expression runs), while a whole word or a two-letter prefix is walked lazily, skipping
// to the rows the other terms reach. So a search is planned in two ways, both finding exactly what
// the typed terms find:
// - narrowed: lazy terms that find at least what each term finds (its prefix cut to two letters), the
//   rarest first, until they leave few candidates, which are checked against the search itself on
//   those events alone. This wins when the words together are rare, however common each one is.
// - rewritten: each prefix replaced by the few whole words the index holds that start with it (read
//   from the index's vocabulary in the same transaction), so the plain query is walked lazily. This
//   wins when the words go together in many events.
// Candidates checked at once: indexing them again costs about 5 to 10 µs each.
constexpr std::size_t candidateLimit = 1000;
// Matches read of each term to rank it: how far back the newest ones reach says how rare it is.
constexpr std::int64_t rankSample = 64;
// Narrowing steps use 1, 2, then 4 terms: past that, terms that still leave many candidates mostly go
// together, and each step costs more.
constexpr std::size_t narrowingTermsAtMost = 4;
// A prefix is replaced by at most this many words; one with more stays a prefix. Each word costs a
// look-up of a millisecond or two in the vocabulary.
constexpr std::size_t prefixWordsAtMost = 4;

std::vector<std::int64_t> keysOf(const std::vector<Row>& rows) {
    std::vector<std::int64_t> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) {
        keys.push_back(integerOf(row["k"]).value_or(0));
    }
    return keys;
}

bool isAsciiAlnum(char c) {
    return static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool isAsciiWord(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), isAsciiAlnum);
}

std::string anyOf(const std::vector<std::string>& terms) {
    if (terms.size() == 1) {
        return terms.front();
    }
    std::string match = "(";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        match += (i ? " OR " : "") + terms[i];
    }
    return match + ")";
}

std::string allOf(const std::vector<std::string>& terms, std::size_t count) {
    std::string match;
    for (std::size_t i = 0; i < count; ++i) {
        match += (i ? " AND " : "") + terms[i];
    }
    return match;
}

// How one term is asked of the index.
struct PlannedTerm {
    // FTS5 expressions: `exact` finds what the term finds, `cover` at least that; both lazy when set.
    std::optional<std::string> exact;
    std::optional<std::string> cover;
    // The term as typed, when it is walked lazily already.
    bool lazyAsTyped = false;
};

// The term with its last word replaced by `word`, searched whole or as a prefix.
std::string withLastWord(const SearchTerm& term, std::string word, bool prefix) {
    auto words = term.words;
    words.back() = std::move(word);
    return ftsString(words, prefix);
}

// A one-letter prefix in ASCII is the letter as a word or any two-letter prefix it starts (each
// indexed), unless the index holds a word of that letter followed by a character beyond ASCII.
std::optional<std::string> oneLetterExact(const Transaction& tx, const SearchTerm& term, char letter) {
    std::string lower(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
    auto beyond = firstSearchWordFrom(tx, lower + "\x80");
    if (beyond && beyond->starts_with(lower)) {
        return std::nullopt;
    }
    std::vector<std::string> parts = {withLastWord(term, lower, false)};
    for (char next : std::string_view("0123456789abcdefghijklmnopqrstuvwxyz")) {
        parts.push_back(withLastWord(term, lower + next, true));
    }
    return anyOf(parts);
}

// A longer prefix in ASCII as the few words the index holds that start with it.
std::optional<std::string> longPrefixExact(const Transaction& tx, const SearchTerm& term) {
    std::string prefix = base::toLowerAscii(term.words.back());
    std::vector<std::string> words;
    std::string from = prefix;
    for (;;) {
        auto word = firstSearchWordFrom(tx, from);
        if (!word || !word->starts_with(prefix)) {
            break;
        }
        if (words.size() == prefixWordsAtMost) {
            return std::nullopt;
        }
        words.push_back(*word);
        // The next word in byte order: no word holds a NUL.
        from = *word + '\x01';
    }
    if (words.empty()) {
        // Nothing starts with it: the whole word finds nothing either.
        return withLastWord(term, prefix, false);
    }
    std::vector<std::string> parts;
    parts.reserve(words.size());
    for (auto& word : words) {
        parts.push_back(withLastWord(term, std::move(word), false));
    }
    return anyOf(parts);
}

PlannedTerm planCover(const Transaction& tx, const SearchTerm& term) {
    auto typed = ftsString(term.words, term.prefix);
    const auto& last = term.words.back();
    if (!term.prefix || (last.size() == 2 && isAsciiWord(last))) {
        return PlannedTerm{.exact = typed, .cover = typed, .lazyAsTyped = true};
    }
    if (last.size() == 1 && isAsciiWord(last)) {
        auto exact = oneLetterExact(tx, term, last[0]);
        return PlannedTerm{.exact = exact, .cover = exact};
    }
    // The first two letters of a word in ASCII are the first two of its first token, whatever the
    // tokenizer makes of the rest.
    if (last.size() > 2 && isAsciiAlnum(last[0]) && isAsciiAlnum(last[1])) {
        return PlannedTerm{.exact = std::nullopt, .cover = withLastWord(term, last.substr(0, 2), true)};
    }
    return {};
}

// The matching keys, newest first: all of them (`complete`), or the first ones read.
struct Matches {
    std::vector<std::int64_t> keys;
    bool complete = false;
};

std::optional<Matches> narrowedMatches(const Transaction& tx, const SearchQuery& query,
                                       const std::vector<PlannedTerm>& plan) {
    struct Ranked {
        std::string match;
        std::int64_t sampled;
        std::int64_t reach;
    };
    std::vector<Ranked> covers;
    for (const auto& planned : plan) {
        if (!planned.cover) {
            continue;
        }
        auto rows = tx.select("SELECT count(*) AS n, min(k) AS reach FROM (" + std::string(keysSql) + ")",
                              {*planned.cover, rankSample});
        covers.push_back(Ranked{.match = *planned.cover,
                                .sampled = integerOf(rows.at(0)["n"]).value_or(0),
                                .reach = integerOf(rows.at(0)["reach"]).value_or(0)});
    }
    if (covers.empty()) {
        return std::nullopt;
    }
    // Fewer matches than the sample first, then those whose newest matches reach furthest back.
    std::stable_sort(covers.begin(), covers.end(), [](const Ranked& a, const Ranked& b) {
        return a.sampled != b.sampled ? a.sampled < b.sampled : a.reach < b.reach;
    });
    std::vector<std::string> order;
    order.reserve(covers.size());
    for (auto& cover : covers) {
        order.push_back(std::move(cover.match));
    }
    const auto most = std::min(order.size(), narrowingTermsAtMost);
    for (std::size_t count = 1;; count = std::min(count * 2, most)) {
        auto candidates =
            keysOf(tx.select(keysSql, {allOf(order, count), static_cast<std::int64_t>(candidateLimit + 1)}));
        if (candidates.size() <= candidateLimit) {
            return Matches{.keys = searchKeysAmong(tx, candidates, query.match), .complete = true};
        }
        if (count == most) {
            return std::nullopt;
        }
    }
}

// The search with each prefix replaced where the index allows, so that it is walked lazily.
std::string rewrittenMatch(const Transaction& tx, const SearchQuery& query,
                           const std::vector<PlannedTerm>& plan) {
    std::vector<std::string> terms;
    terms.reserve(query.terms.size());
    for (std::size_t i = 0; i < query.terms.size(); ++i) {
        const auto& term = query.terms[i];
        auto exact = plan[i].exact;
        if (!exact && term.prefix && term.words.back().size() > 2 && isAsciiWord(term.words.back())) {
            exact = longPrefixExact(tx, term);
        }
        terms.push_back(exact ? *exact : ftsString(term.words, term.prefix));
    }
    return allOf(terms, terms.size());
}

Matches plainMatches(const Transaction& tx, const std::string& match, std::size_t limit) {
    // One walk serves the page, its last bucket and the count.
    auto read = std::max<std::size_t>(limit, static_cast<std::size_t>(searchCountLimit) + 1);
    Matches matches{.keys = keysOf(tx.select(keysSql, {match, static_cast<std::int64_t>(read)})),
                    .complete = false};
    matches.complete = matches.keys.size() < read;
    return matches;
}

Matches plannedMatches(const Transaction& tx, const SearchQuery& query, std::size_t limit) {
    std::vector<PlannedTerm> plan;
    plan.reserve(query.terms.size());
    for (const auto& term : query.terms) {
        plan.push_back(planCover(tx, term));
    }
    if (std::all_of(plan.begin(), plan.end(), [](const PlannedTerm& p) { return p.lazyAsTyped; })) {
        return plainMatches(tx, query.match, limit);
    }
    if (query.terms.size() >= 2) {
        if (auto narrowed = narrowedMatches(tx, query, plan)) {
            return std::move(*narrowed);
        }
    }
    return plainMatches(tx, rewrittenMatch(tx, query, plan), limit);
}

}  // namespace

SearchResult searchEvents(const Database& db, std::string_view text, std::size_t limit) {
    SearchResult result{.query = translateSearch(text),
                        .events = {},
                        .total = 0,
                        .totalCapped = false,
                        .index = searchIndexProgress(db)};
    if (result.query.match.empty()) {
        return result;
    }
    const auto& match = result.query.match;
    // The index walks its keys newest time bucket first, so the first page of a common word costs no
    // sort of all its matches. Inside a bucket the keys follow the ids, not the times: the events of
    // the last bucket reached are all read and put in order with the others.
    std::vector<std::int64_t> keys;
    std::int64_t counted = 0;
    bool more = false;
    // One read transaction: every step sees the same index, and the check table stays on its connection.
    db.inReadTransaction([&](const Transaction& tx) {
        auto matches = plannedMatches(tx, result.query, limit);
        const auto& found = matches.keys;
        keys.assign(found.begin(),
                    found.begin() + static_cast<std::ptrdiff_t>(std::min(limit, found.size())));
        more = keys.size() >= limit;
        if (more && !keys.empty()) {
            auto last = keys.back();
            auto bucket = searchBucketStart(last);
            std::size_t next = keys.size();
            while (next < found.size() && found[next] >= bucket) {
                keys.push_back(found[next++]);
            }
            if (next == found.size() && !matches.complete) {
                // The walk ended inside the bucket: the rest of it is read on its own.
                keys.resize(limit);
                for (auto key : keysOf(tx.select("SELECT rowid AS k FROM events_search WHERE events_search "
                                                 "MATCH ? AND rowid >= ? AND rowid < ?",
                                                 {match, bucket, last}))) {
                    keys.push_back(key);
                }
            }
        }
        counted =
            static_cast<std::int64_t>(std::min(found.size(), static_cast<std::size_t>(searchCountLimit) + 1));
    });
    if (!keys.empty()) {
        std::string ids = "[";
        for (auto key : keys) {
            ids += (ids.size() > 1 ? "," : "") + std::to_string(eventIdOfSearchKey(key));
        }
        ids += "]";
        for (const auto& row :
             db.select("SELECT " + std::string(eventColumns) +
                           " FROM events WHERE id IN (SELECT value FROM json_each(?)) ORDER BY "
                           "coalesce(unixepoch(occurred_at), 0) DESC, id DESC LIMIT ?",
                       {ids, static_cast<std::int64_t>(limit)})) {
            if (auto event = readableEvent(row)) {
                result.events.push_back(std::move(*event));
            } else {
                ++result.unreadable;
            }
        }
    }
    if (!more) {
        result.total = static_cast<std::int64_t>(result.events.size());
    } else {
        result.total = counted;
        if (result.total > searchCountLimit) {
            result.total = searchCountLimit;
            result.totalCapped = true;
        }
    }
    return result;
}

std::vector<std::string> searchNotes(const SearchResult& result) {
    std::vector<std::string> notes;
    if (result.query.leftOutWords > 0) {
        notes.push_back("Searched for the first words only: " + std::to_string(result.query.leftOutWords) +
                        " more word(s) were left out. Search for fewer words.");
    }
    if (result.unreadable > 0) {
        notes.push_back(std::to_string(result.unreadable) +
                        " matching event(s) are left out: their dates cannot be read.");
    }
    return notes;
}

std::size_t forEachEvent(const Database& db, Instant start, Instant end, EventFilter filter,
                         const std::function<void(Event&&)>& visit, std::size_t batchRows) {
    std::string sql =
        "SELECT " + std::string(eventColumns) +
        " FROM events INDEXED BY events_occurred_at_index WHERE occurred_at >= ? AND occurred_at < ? AND "
        "(occurred_at > ? OR id > ?)";
    if (filter == EventFilter::highlightedOnly) {
        sql += " AND highlighted = 1";
    }
    sql += " ORDER BY occurred_at, id LIMIT ?";
    std::string afterTime = base::toDbTime(start);
    std::int64_t afterId = 0;
    const std::string endTime = endBoundText(end);
    std::size_t unreadable = 0;
    // Seeking past the last row read keeps every batch one index range scan, however far in.
    for (;;) {
        auto rows =
            db.select(sql, {afterTime, endTime, afterTime, afterId, static_cast<std::int64_t>(batchRows)});
        for (const auto& row : rows) {
            afterTime = textOf(row["occurred_at"]).value_or(afterTime);
            afterId = integerOf(row["id"]).value_or(afterId);
            if (auto event = readableEvent(row)) {
                visit(std::move(*event));
            } else {
                ++unreadable;
            }
        }
        if (rows.size() < batchRows) {
            return unreadable;
        }
    }
}

}  // namespace mirelda::store

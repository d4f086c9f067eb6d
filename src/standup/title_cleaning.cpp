/*
 * Cleans the titles of commits, requests and tickets for display and reads the scope out of a
 * "type(scope):" prefix. The prefix finders return the byte offset where their prefix ends, or
 * `none`, and cleanTitle cuts the text there before the next finder looks at what is left, so
 * their order matters. Bracketed parts and priority markers are then removed anywhere in the text,
 * and the blanks this leaves are collapsed last. Scopes take a separate path: scopeTextOf finds
 * the raw text and scopeOf gives it its capitals.
 */
#include "standup/title_cleaning.h"

#include <vector>

#include "standup/unicode_text.h"

namespace mirelda::standup {
namespace {

using unicode::Character;

constexpr std::size_t none = std::string_view::npos;

// These tests compare plain ranges, so they don't depend on the locale and a byte of a multi-byte
// character matches none of them.
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The trimmed text is a suffix of `s`, so the difference in size is the offset of its first
// character. `pos` may equal the size but not pass it.
std::size_t skipWhiteSpace(std::string_view s, std::size_t pos) {
    return s.size() - unicode::trimWhiteSpaceStart(s.substr(pos)).size();
}

// Returns `pos` itself when nothing matches, which callers use to detect an empty run.
template <typename Predicate>
std::size_t skipWhile(std::string_view s, std::size_t pos, Predicate predicate) {
    while (pos < s.size() && predicate(s[pos])) {
        ++pos;
    }
    return pos;
}

// Where a leading "type(scope)!:" prefix (and the blanks after it) ends, or `none`. Any single word
// before a colon counts, which also drops labels such as "Epic:".
std::size_t commitTypePrefixEnd(std::string_view s) {
    // "feat(api)!: Add" gives 12, the offset of "Add". Only letters may form the type, so "ABC-7:
    // Add" stops at the dash and is left for ticketKeyEnd.
    std::size_t pos = skipWhiteSpace(s, 0);
    std::size_t afterLetters = skipWhile(s, pos, isAsciiLetter);
    if (afterLetters == pos) {
        return none;
    }
    pos = afterLetters;
    if (pos < s.size() && s[pos] == '(') {
        std::size_t close = s.find(')', pos + 1);
        if (close == none) {
            return none;
        }
        pos = close + 1;
    }
    if (pos < s.size() && s[pos] == '!') {
        ++pos;
    }
    if (pos >= s.size() || s[pos] != ':') {
        return none;
    }
    return skipWhiteSpace(s, pos + 1);
}

// Where a leading "!42 " or "#42 " ends, or `none`.
std::size_t requestNumberEnd(std::string_view s) {
    std::size_t pos = skipWhiteSpace(s, 0);
    if (pos >= s.size() || (s[pos] != '!' && s[pos] != '#')) {
        return none;
    }
    std::size_t afterDigits = skipWhile(s, pos + 1, isAsciiDigit);
    if (afterDigits == pos + 1) {
        return none;
    }
    std::size_t end = skipWhiteSpace(s, afterDigits);
    // The blank is required: "#42 Fix" gives 4, while "#42" and "#42: Fix" are kept whole.
    return end == afterDigits ? none : end;
}

// Where a leading ticket key such as "ABC-7: " ends, or `none`. Keys are upper case: "Fix-2" is a word.
std::size_t ticketKeyEnd(std::string_view s) {
    std::size_t pos = skipWhiteSpace(s, 0);
    if (pos >= s.size() || !isAsciiUpper(s[pos])) {
        return none;
    }
    std::size_t afterName = skipWhile(s, pos + 1, [](char c) { return isAsciiUpper(c) || isAsciiDigit(c); });
    // The name needs at least two characters, so "A-1" is no key. The colon and blanks after the
    // number are optional.
    if (afterName == pos + 1 || afterName >= s.size() || s[afterName] != '-') {
        return none;
    }
    std::size_t afterNumber = skipWhile(s, afterName + 1, isAsciiDigit);
    if (afterNumber == afterName + 1) {
        return none;
    }
    pos = skipWhiteSpace(s, afterNumber);
    if (pos < s.size() && s[pos] == ':') {
        pos = skipWhiteSpace(s, pos + 1);
    }
    return pos;
}

// `none` must be tested, because erasing up to npos would empty the text.
void dropPrefix(std::string& text, std::size_t end) {
    if (end != none) {
        text.erase(0, end);
    }
}

std::string withoutBracketedParts(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t open = s.find('[', pos);
        std::size_t close = open == none ? none : s.find(']', open + 1);
        // An opening bracket that is never closed ends the search, and the text from there on is
        // kept as it stands. A part ends at the first closing bracket, so brackets don't nest.
        if (close == none) {
            break;
        }
        out.append(s.substr(pos, open - pos));
        pos = close + 1;
    }
    out.append(s.substr(std::min(pos, s.size())));
    return out;
}

// Drops each priority marker "P0".."P9" standing as a word, with the blanks and the "-" that lead to
// it ("Add export - P2" gives "Add export").
std::string withoutPriorityMarkers(std::string_view s) {
    // Works on whole characters so that the tests on both neighbours see code points and not stray
    // bytes; the output is copied from the original bytes.
    std::vector<Character> chars = unicode::characters(s);
    auto at = [&](std::size_t k) { return k < chars.size() ? chars[k].codePoint : char32_t{0}; };
    auto isBlank = [&](std::size_t k) { return unicode::isWhiteSpace(chars[k].codePoint); };
    std::string out;
    out.reserve(s.size());
    std::size_t kept = 0;  // characters before this index are settled
    for (std::size_t k = 0; k + 1 < chars.size(); ++k) {
        // The check against 0x80 comes before the cast, which could otherwise cut a larger code
        // point down to a digit. The neighbours must not be word characters, so "XP2" and "P10"
        // stay.
        bool marker = at(k) == 'P' && at(k + 1) < 0x80 && isAsciiDigit(static_cast<char>(at(k + 1))) &&
                      (k == 0 || !unicode::isAsciiWordCharacter(at(k - 1))) &&
                      (k + 2 >= chars.size() || !unicode::isAsciiWordCharacter(at(k + 2)));
        if (!marker) {
            continue;
        }
        // Walks back over the blanks, one "-" and the blanks before it. In "Add export - P2" the
        // marker is at 13 and `start` ends at 10. Stopping at `kept` avoids going back into text
        // already copied or dropped.
        std::size_t start = k;
        while (start > kept && isBlank(start - 1)) {
            --start;
        }
        if (start > kept && at(start - 1) == '-') {
            --start;
            while (start > kept && isBlank(start - 1)) {
                --start;
            }
        }
        for (std::size_t i = kept; i < start; ++i) {
            out.append(s.substr(chars[i].offset, chars[i].size));
        }
        kept = k + 2;
        // Together with the loop's own step, this moves past the marker's digit.
        k = k + 1;
    }
    for (std::size_t i = kept; i < chars.size(); ++i) {
        out.append(s.substr(chars[i].offset, chars[i].size));
    }
    return out;
}

// Characters that sit inside a word without starting or ending it: apostrophes, dots, colons.
bool isWordJoiner(char32_t c) {
    switch (c) {
        case U'\'':
        case U'.':
        case U':':
        case U'^':
        case U'`':
        case U'\u00B7':
        case U'\u2019':
            return true;
        default:
            return unicode::isCaseTransparent(c);
    }
}

}  // namespace

// "feat: !42 fix(api): ABC-7: Add export [web] - P2" loses one prefix per step, then "[web]", then
// " - P2", and gives "Add export". The type is looked for twice because it may stand before or
// after the request number. A title made up of such parts alone gives an empty string.
std::string cleanTitle(std::string_view title) {
    std::string text(title);
    dropPrefix(text, commitTypePrefixEnd(text));
    dropPrefix(text, requestNumberEnd(text));
    dropPrefix(text, commitTypePrefixEnd(text));
    dropPrefix(text, ticketKeyEnd(text));
    text = withoutBracketedParts(text);
    text = withoutPriorityMarkers(unicode::trimWhiteSpace(text));
    return unicode::collapseWhiteSpace(text);
}

// The result is a view, so the title's characters must outlive it. An empty or blank scope, as in
// "feat( ): Add", counts as none, and so does a prefix without its colon.
std::optional<std::string_view> scopeTextOf(std::string_view title) {
    std::size_t pos = skipWhiteSpace(title, 0);
    // The cast keeps a byte above 0x7F from turning negative where char is signed.
    std::size_t afterType = skipWhile(
        title, pos, [](char c) { return unicode::isAsciiWordCharacter(static_cast<unsigned char>(c)); });
    if (afterType == pos || afterType >= title.size() || title[afterType] != '(') {
        return std::nullopt;
    }
    std::size_t close = title.find(')', afterType + 1);
    if (close == none || close == afterType + 1) {
        return std::nullopt;
    }
    std::size_t after = close + 1;
    if (after < title.size() && title[after] == '!') {
        ++after;
    }
    if (after >= title.size() || title[after] != ':') {
        return std::nullopt;
    }
    std::string_view scope = unicode::trimWhiteSpace(title.substr(afterType + 1, close - afterType - 1));
    if (scope.empty()) {
        return std::nullopt;
    }
    return scope;
}

// The scope is lowered first, then capitalised: "feat(API): Add" gives "Api".
std::optional<std::string> scopeOf(std::string_view title) {
    auto text = scopeTextOf(title);
    return text ? std::optional(titleCase(unicode::toLower(*text))) : std::nullopt;
}

std::string titleCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool afterLetter = false;
    for (const Character& c : unicode::characters(text)) {
        bool letter = unicode::isLetter(c.codePoint);
        if (letter && afterLetter) {
            unicode::appendLower(out, c.codePoint);
        } else if (letter) {
            unicode::appendUpper(out, c.codePoint);
        } else {
            out.append(text.substr(c.offset, c.size));
        }
        // A joiner leaves the state as it was, so "don't" becomes "Don't" and not "Don'T", and a
        // word that opens with an apostrophe still gets its capital. Any other character that is
        // not a letter ends the word.
        if (!isWordJoiner(c.codePoint)) {
            afterLetter = letter;
        }
    }
    return out;
}

}  // namespace mirelda::standup

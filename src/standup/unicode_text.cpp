/*
 * Decodes UTF-8 one code point at a time, looks it up in sorted tables for its class or case
 * mapping, and builds trimming, splitting and collapsing on that. The scanning loops share one
 * pattern: decodeAt describes the character at a byte offset, the loop acts on it, then advances
 * by its size, which is at least 1, so the scan ends. A byte that does not decode comes back as
 * U+FFFD with size 1, and its source bytes are copied rather than re-encoded. Functions returning
 * string_view point into the caller's text, which must outlive the result.
 */
#include "standup/unicode_text.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace mirelda::standup::unicode {
namespace {

// Both ends belong to the range. A table of these must be sorted and free of overlaps, because
// inRanges tests a single candidate.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The target is NUL-terminated UTF-8 text rather than a code point, so one character can map to
// several. Tables must be sorted by `from` for mappingOf.
struct CaseMapping {
    char32_t from;
    const char* to;
};

#include "standup/unicode_tables.inc"

constexpr char32_t replacementCharacter = 0xFFFD;

template <std::size_t N>
bool inRanges(const CodePointRange (&ranges)[N], char32_t c) {
    // Finds the first range that starts after c, so the one before it is the only range that can
    // hold c. With ranges 10-20 and 30-40, 25 lands on 30-40, steps back to 10-20 and fails the
    // check against 20. When c precedes the whole table there is nothing to step back to.
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t value, const CodePointRange& r) { return value < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

template <std::size_t N>
const char* mappingOf(const CaseMapping (&mappings)[N], char32_t c) {
    // Gives the first entry not below c, which may belong to a larger code point, hence the
    // equality check. nullptr tells the caller that the character maps to itself.
    auto it = std::lower_bound(std::begin(mappings), std::end(mappings), c,
                               [](const CaseMapping& m, char32_t value) { return m.from < value; });
    return it != std::end(mappings) && it->from == c ? it->to : nullptr;
}

// Decodes the character at `i`; a malformed sequence yields one byte, as base::codePointCount counts it.
Character decodeAt(std::string_view s, std::size_t i) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and break the
    // comparisons and shifts below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        return {lead, i, 1};
    }
    // The high bits of the lead byte give the sequence length: 110 means 2, 1110 means 3, 11110
    // means 4. A continuation byte standing alone gets 0.
    std::size_t n = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Tested before any continuation byte is read, so a sequence cut off by the end of the text
    // never reads past it.
    if (n == 0 || i + n > s.size()) {
        return {replacementCharacter, i, 1};
    }
    // Strips the length bits from the lead: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // For "é" (C3 A9), C3 leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return {replacementCharacter, i, 1};
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return {cp, i, n};
}

template <typename Append>
std::string mapCharacters(std::string_view text, Append append) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Character c = decodeAt(text, i);
        // Also true for a real U+FFFD in the text, whose size is 3; copying the source bytes is
        // right in both cases. Encoding the code point instead would turn one bad byte into three.
        if (c.codePoint == replacementCharacter) {
            out.append(text.substr(c.offset, c.size));
        } else {
            append(out, c.codePoint);
        }
        i += c.size;
    }
    return out;
}

}  // namespace

std::vector<Character> characters(std::string_view text) {
    std::vector<Character> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        out.push_back(decodeAt(text, i));
        i += out.back().size;
    }
    return out;
}

// Each byte after the lead carries six bits, highest first. U+2026 gives E2 (top bits 2), 80
// (middle bits 0) and A6 (low bits 0x26).
void appendUtf8(std::string& out, char32_t cp) {
    auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

bool isLetter(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return inRanges(letterRanges, c);
}

bool isDecimalDigit(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    return inRanges(decimalDigitRanges, c);
}

// Of the ASCII characters, only ^ and ` count; the table is consulted from 0x80 up.
bool isCaseTransparent(char32_t c) {
    return c >= 0x80 ? inRanges(caseTransparentRanges, c) : c == '^' || c == '`';
}

bool isWhiteSpace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            // U+2000 to U+200A is the one contiguous run; the zero-width space U+200B just after
            // it is not white space here.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isWordCharacter(char32_t c) {
    return c == '_' || isLetter(c) || isDecimalDigit(c);
}

// Maps the code point without looking at its neighbours, so a letter gets the same result anywhere
// in a word. The mapped text can differ in byte length from the source.
void appendLower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (const char* mapped = mappingOf(lowerMappings, c)) {
        out.append(mapped);
    } else {
        appendUtf8(out, c);
    }
}

void appendUpper(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    } else if (const char* mapped = mappingOf(upperMappings, c)) {
        out.append(mapped);
    } else {
        appendUtf8(out, c);
    }
}

std::string toLower(std::string_view text) {
    return mapCharacters(text, [](std::string& out, char32_t c) { appendLower(out, c); });
}

std::string toUpper(std::string_view text) {
    return mapCharacters(text, [](std::string& out, char32_t c) { appendUpper(out, c); });
}

// Identical texts skip the two lower-cased copies. Nothing is normalized: a precomposed "é" and an
// "e" with a combining accent stay different.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a == b || toLower(a) == toLower(b);
}

std::string_view trimWhiteSpaceEnd(std::string_view text) {
    while (!text.empty()) {
        // Walk back to the lead byte of the last character.
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes, since a sequence has at most four
        // bytes.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        Character last = decodeAt(text, start);
        // The decoded character must end exactly where the text does. In "a" followed by a stray
        // 0x80, the walk reaches "a", whose size of 1 leaves the last byte uncovered; that byte is
        // then taken as a malformed character, which ends the trimming.
        if (last.offset + last.size != text.size()) {
            last = {replacementCharacter, text.size() - 1, 1};
        }
        if (!isWhiteSpace(last.codePoint)) {
            break;
        }
        text.remove_suffix(last.size);
    }
    return text;
}

std::string_view trimWhiteSpaceStart(std::string_view text) {
    while (!text.empty()) {
        Character first = decodeAt(text, 0);
        if (!isWhiteSpace(first.codePoint)) {
            break;
        }
        text.remove_prefix(first.size);
    }
    return text;
}

std::string_view trimWhiteSpace(std::string_view text) {
    return trimWhiteSpaceEnd(trimWhiteSpaceStart(text));
}

std::string collapseWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (std::size_t i = 0; i < text.size();) {
        Character c = decodeAt(text, i);
        i += c.size;
        if (isWhiteSpace(c.codePoint)) {
            // A blank is only noted here and written when a later character needs it, so trailing
            // white space vanishes; leading white space is dropped because `out` is still empty. "
            // a \t b " gives "a b".
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) {
            out.push_back(' ');
            pendingBlank = false;
        }
        out.append(text.substr(c.offset, c.size));
    }
    return out;
}

// A word opens at the first non-blank character and closes at the next blank, so runs of blanks
// yield no empty words. The views share the memory of `text`.
std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t wordStart = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        Character c = decodeAt(text, i);
        bool blank = isWhiteSpace(c.codePoint);
        if (blank && wordStart != std::string_view::npos) {
            words.push_back(text.substr(wordStart, i - wordStart));
            wordStart = std::string_view::npos;
        } else if (!blank && wordStart == std::string_view::npos) {
            wordStart = i;
        }
        i += c.size;
    }
    // A word that runs to the end of the text meets no blank to close it.
    if (wordStart != std::string_view::npos) {
        words.push_back(text.substr(wordStart));
    }
    return words;
}

std::string cutText(std::string_view text, std::size_t limit) {
    if (base::codePointCount(text) <= limit) {
        return std::string(text);
    }
    // `head` has to stay a named string: the trimmed view points into it until `out` has copied
    // it. The ellipsis comes on top of the limit, so the result can hold limit + 1 characters.
    std::string head = base::firstCodePoints(text, limit);
    std::string out(trimWhiteSpaceEnd(head));
    out += "…";
    return out;
}

}  // namespace mirelda::standup::unicode

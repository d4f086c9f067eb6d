/*
 * Trims, compares, cuts and encodes text byte by byte without consulting the locale, and makes
 * text fit for a terminal. It reads UTF-8 in two ways. sequenceLength is lenient and only finds
 * where the next character starts, enough for counting and cutting; decodeAt is strict and yields
 * the code point, which terminalText needs to decide what to replace. On a malformed byte both
 * paths move on by one, so their loops always end.
 */
#include "base/text.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace mirelda::base {
namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Length of the UTF-8 sequence starting at `i`, or 1 for a stray byte.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    auto lead = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so two bytes. Overlong
    // forms and surrogates are ruled out only in decodeAt.
    std::size_t n = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 1;
    // A sequence cut off by the end of the text counts as stray bytes, which also keeps the loop
    // below within bounds.
    if (i + n > s.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

}  // namespace

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isAsciiSpace);
}

// The result points into the caller's text and is valid only as long as that is; trim makes a
// copy.
std::string_view trimView(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string trim(std::string_view text) {
    return std::string(trimView(text));
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upperAscii);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a holds.
    // Letters outside ASCII must match byte for byte.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t codePointCount(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); i += sequenceLength(utf8, i)) {
        ++count;
    }
    return count;
}

std::string quotedStart(std::string_view utf8, std::size_t limit) {
    auto start = firstCodePoints(utf8, limit);
    // Fewer bytes than the whole means something was cut: "héllo" with limit 2 gives "hé", 3 of 6
    // bytes, so the ellipsis follows.
    return start.size() < utf8.size() ? start + "\u2026" : start;
}

std::string firstCodePoints(std::string_view utf8, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < utf8.size() && count < limit; ++count) {
        i += sequenceLength(utf8, i);
    }
    return std::string(utf8.substr(0, i));
}

std::string cutText(std::string_view utf8, std::size_t limit, std::string_view mark) {
    if (codePointCount(utf8) <= limit) {
        return std::string(utf8);
    }
    auto cut = firstCodePoints(utf8, limit);
    // Spaces before the cut go, and the mark comes on top of the limit: "one two" with limit 4 is
    // cut to "one " and becomes "one" plus the mark.
    while (!cut.empty() && isAsciiSpace(cut.back())) {
        cut.pop_back();
    }
    return cut + std::string(mark);
}

std::string percentEncode(std::string_view text, Slashes slashes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char shifted right would index before the start of
    // hex. The two bytes of "é" become "%C3%A9".
    for (unsigned char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || (c == '/' && slashes == Slashes::keep);
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string formEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Unlike in percentEncode, '*' stays, '~' is encoded and a space becomes '+'. A real '+'
        // turns into "%2B", so formDecode can tell the two apart.
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (kept) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '%' without two hex digits after it is kept as it is, so no input fails: "%4a" gives 4
        // * 16 + 10 = 74, which is 'J', while "100%" stays unchanged.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// The code point of the well-formed UTF-8 sequence at `i` and its length; none for bytes that are not
// one (overlong forms and surrogates included).
std::optional<std::pair<char32_t, std::size_t>> decodeAt(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto lead = byte(0);
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t point = 0;
    if (lead < 0x80) {
        return std::pair{char32_t{lead}, std::size_t{1}};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        point = lead & 0x0F;
        // The range of the second byte does the strict part: after 0xE0 a byte below 0xA0 would be
        // overlong, after 0xED one above 0x9F a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // After 0xF4 a second byte above 0x8F would pass 0x10FFFF, the last code point.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return std::nullopt;
    }
    if (i + n > s.size() || byte(1) < low || byte(1) > high) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        point = (point << 6) | (byte(k) & 0x3F);
    }
    return std::pair{point, n};
}

bool actsOnTerminal(char32_t point) {
    // Control characters, tab and line breaks among them, and the bidirectional controls, which
    // can reorder the text shown.
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string terminalText(std::string_view text, LineBreaks breaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto decoded = decodeAt(text, i);
        if (!decoded) {
            out += replacementCharacter;
            // Only one byte is skipped, so a valid character right after the bad byte is still
            // read.
            ++i;
            continue;
        }
        auto [point, length] = *decoded;
        // A carriage return counts as a line break only right before a newline; alone it would
        // send the cursor back and let later text overwrite the line.
        bool lineBreak = point == '\n' || (point == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (actsOnTerminal(point) && !(lineBreak && breaks == LineBreaks::keep)) {
            out += replacementCharacter;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

}  // namespace mirelda::base

#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Unicode rules the French stand-up needs: its titles come from people, in any script, with
// emoji, combining accents and non-breaking spaces. Invalid UTF-8 bytes are kept as they are and
// count as one character each that is neither a letter, a digit nor white space.
namespace mirelda::standup::unicode {

// One decoded character: its code point and where its bytes lie in the text.
struct Character {
    char32_t codePoint = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

std::vector<Character> characters(std::string_view text);
void appendUtf8(std::string& out, char32_t codePoint);

bool isLetter(char32_t c);
bool isDecimalDigit(char32_t c);
// Combining marks, modifier letters, modifier symbols and format characters: they attach to the
// letter before them instead of starting or ending a word.
bool isCaseTransparent(char32_t c);
// White space as regular expressions mean it by \s (ASCII blanks, no-break spaces, the Unicode
// space separators, line and paragraph separators, the byte order mark).
bool isWhiteSpace(char32_t c);
// A letter, a digit or "_": what may not touch a word matched as a whole word.
bool isWordCharacter(char32_t c);
// A-Z, a-z, 0-9 and "_": the word characters of rules that ignore the rest of Unicode.
constexpr bool isAsciiWordCharacter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
void appendLower(std::string& out, char32_t c);
void appendUpper(std::string& out, char32_t c);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

std::string_view trimWhiteSpace(std::string_view text);
std::string_view trimWhiteSpaceStart(std::string_view text);
std::string_view trimWhiteSpaceEnd(std::string_view text);
// Every run of white space made one blank, then trimmed: a free text as one line.
std::string collapseWhiteSpace(std::string_view text);
std::vector<std::string_view> splitWords(std::string_view text);

// A text of at most `limit` characters is left alone; a longer one keeps its first `limit`
// characters without trailing white space, followed by "…".
std::string cutText(std::string_view text, std::size_t limit);

}  // namespace mirelda::standup::unicode

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirelda::base {

// Blanks are ASCII white space; the services' texts never rely on other spaces being trimmed.
bool isBlank(std::string_view text);
std::string trim(std::string_view text);
std::string_view trimView(std::string_view text);
// ASCII letters only: used for keys, schemes and keywords, never for user text.
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool equalsNoCase(std::string_view a, std::string_view b);

// Text limits count Unicode code points, not bytes. Invalid UTF-8 bytes count as one each.
std::size_t codePointCount(std::string_view utf8);
// The first `limit` code points of the text (never splits a character).
std::string firstCodePoints(std::string_view utf8, std::size_t limit);
// The text as a message quotes it: whole up to `limit` code points, else its start and "…".
std::string quotedStart(std::string_view utf8, std::size_t limit = 60);

// A text of at most `limit` code points unchanged; a longer one as its first `limit` code points,
// trailing white space removed, followed by `mark` (e.g. "..." or "…").
std::string cutText(std::string_view utf8, std::size_t limit, std::string_view mark);

// Percent-encodes every byte but the URL-unreserved ones (letters, digits, "-._~"). With
// Slashes::keep, "/" stays too: a branch name's folders stay folders in a link.
enum class Slashes { encode, keep };
std::string percentEncode(std::string_view text, Slashes slashes = Slashes::encode);

// The form encoding of a query or form body (application/x-www-form-urlencoded, as URLSearchParams
// writes it): letters, digits and "*-._" stay, a blank becomes "+", every other byte %XX.
std::string formEncode(std::string_view text);
// Its reverse: "+" is a blank, %XX a byte; a "%" not followed by two hex digits stays as it is.
std::string formDecode(std::string_view text);

// What a terminal shows of text from the database or a service. Control characters (C0, DEL, C1) would
// act on the terminal instead (ESC sequences set the clipboard, clear the screen, retitle the window;
// a lone carriage return writes over the line) and bidirectional overrides (U+202A-U+202E,
// U+2066-U+2069) reorder what follows them: each becomes U+FFFD, as does every byte that is not UTF-8
// (a stray 0x9B is a CSI to an 8-bit terminal). U+FFFD rather than "?": it cannot be mistaken for the
// text's own punctuation, and the program writes UTF-8 already. With LineBreaks::keep a line feed,
// and a carriage return just before one, stay: the lines of a stand-up or of a CSV document.
enum class LineBreaks { keep, replace };
std::string terminalText(std::string_view text, LineBreaks breaks = LineBreaks::keep);
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The pieces with the separator between them.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace mirelda::base

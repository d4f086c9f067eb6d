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

// The pieces with the separator between them.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace mirelda::base

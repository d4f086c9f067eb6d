#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirelda::standup {

// The readable part of a commit, merge-request or ticket title: without its conventional-commit
// type, request number, leading ticket key, bracketed tags and priority markers, on one line.
// "!42 feat(ui): ABC-7: Add export [WIP] - P2" gives "Add export".
std::string cleanTitle(std::string_view title);

// The conventional-commit scope of a title, title-cased: "feat(api-gateway): add routes" gives
// "Api-Gateway". None when the title has no scope (or only blanks between the parentheses).
std::optional<std::string> scopeOf(std::string_view title);
// The scope as the title writes it, trimmed ("api-gateway"); none as for scopeOf. The text lies
// inside `title`.
std::optional<std::string_view> scopeTextOf(std::string_view title);

// Upper-cases each letter that starts a word and lower-cases the others. Combining marks, modifier
// letters and symbols, format characters and ' . : ^ ` · ’ neither start nor end a word, so
// "l'app" gives "L'app".
std::string titleCase(std::string_view text);

}  // namespace mirelda::standup

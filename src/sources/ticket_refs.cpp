/*
 * Searches text for the first ticket reference by trying each position from left to right and, at
 * each position, the keys in their stored order. A match needs the key, a hyphen and at least one
 * digit between word boundaries, and is returned in upper case. The keys are fixed at construction
 * and the searches only read them.
 */
#include "sources/ticket_refs.h"

#include "base/text.h"
#include "store/settings.h"

namespace mirelda::sources {
namespace {

// Word characters in the sense of a regular-expression word boundary: ASCII letters, digits, '_'.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool boundaryAt(std::string_view text, std::size_t at) {
    bool before = at > 0 && isWordChar(text[at - 1]);
    bool after = at < text.size() && isWordChar(text[at]);
    return before != after;
}

}  // namespace

TicketRefs::TicketRefs(std::string_view projectKeys) : keys_(store::projectKeyList(projectKeys)) {}

TicketRefs::TicketRefs(std::vector<std::string> projectKeys) : keys_(std::move(projectKeys)) {}

// Keys are matched literally (no character of a key is special), case-insensitively, between word
// boundaries: "xQWTR-12" and "QWTR-12a" are not references, "[QWTR-12]" is.
std::optional<std::string> TicketRefs::matchAt(std::string_view text, std::size_t at) const {
    for (const auto& key : keys_) {
        // The hyphen and one digit need two more characters, so "QWTR" requires six from here on.
        // This also keeps the read of text[pos] below in range; the caller must pass `at` within
        // the text.
        if (!boundaryAt(text, at) || text.size() - at < key.size() + 2) {
            continue;
        }
        if (!base::equalsNoCase(text.substr(at, key.size()), key)) {
            continue;
        }
        std::size_t pos = at + key.size();
        if (text[pos] != '-') {
            continue;
        }
        std::size_t digitsStart = ++pos;
        while (pos < text.size() && isDigit(text[pos])) {
            ++pos;
        }
        // The digits were taken greedily, so "QWTR-12a" stops before the "a", where no boundary
        // lies, and is refused, not shortened to "QWTR-12".
        if (pos == digitsStart || !boundaryAt(text, pos)) {
            continue;
        }
        return base::toUpperAscii(text.substr(at, pos - at));
    }
    return std::nullopt;
}

std::optional<std::string> TicketRefs::findIn(std::string_view text) const {
    if (keys_.empty()) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (auto found = matchAt(text, at)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<std::string> TicketRefs::find(
    std::initializer_list<std::optional<std::string_view>> texts) const {
    for (const auto& text : texts) {
        if (!text) {
            continue;
        }
        if (auto found = findIn(*text)) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace mirelda::sources

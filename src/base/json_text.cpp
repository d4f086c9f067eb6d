/*
 * Parses JSON text only after a flat scan has bounded its nesting. The scan keeps a single counter
 * and does not recurse, so deep input costs it no stack. Text that passes may still be malformed,
 * which the parser then reports through a discarded value.
 */
#include "base/json_text.h"

#include <string>

namespace mirelda::base {

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("The JSON nests arrays and objects more than " + std::to_string(maxJsonDepth) +
                         " levels deep.") {}

bool nestsDeeperThan(std::string_view text, std::size_t depth) {
    std::size_t open = 0;
    const char* at = text.data();
    const char* end = at + text.size();
    while (at != end) {
        switch (*at++) {
            case '[':
            case '{':
                // With a depth of 2, "[[" passes and the third bracket in "[[[" returns true at
                // once, leaving the rest unread.
                if (++open > depth) {
                    return true;
                }
                break;
            case ']':
            case '}':
                // Stray closers must not wrap the unsigned counter below zero. Bracket kinds are
                // not matched against each other.
                if (open > 0) {
                    --open;
                }
                break;
            case '"':
                // Brackets inside a string do not nest; an escaped quote does not end it.
                while (at != end && *at != '"') {
                    // Steps over the backslash here and the escaped character below. A backslash
                    // as the last byte is not paired, so the pointer cannot pass the end.
                    if (*at == '\\' && at + 1 != end) {
                        ++at;
                    }
                    ++at;
                }
                if (at != end) {
                    ++at;
                }
                break;
            default:
                break;
        }
    }
    return false;
}

nlohmann::json parseJson(std::string_view text) {
    if (nestsDeeperThan(text, maxJsonDepth)) {
        throw JsonTooDeep();
    }
    // The false turns parse exceptions off.
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace mirelda::base

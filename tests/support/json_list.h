#pragma once

#include <utility>

#include <nlohmann/json.hpp>

namespace mirelda::testing {

// A list written in braces for a JSON parameter: `{a, b}` is an array with every compiler, but `{a}`
// is an array of one with GCC and a copy of `a` itself with clang. Helpers that take a list read it
// through this, so that both compilers build the same answer.
inline nlohmann::json jsonList(nlohmann::json items) {
    return items.is_array() ? items : nlohmann::json::array({std::move(items)});
}

}  // namespace mirelda::testing

#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string_view>

// Reading JSON text that comes from outside the program: the services' answers, the page's calls,
// and records the program stored from them.
namespace mirelda::base {

// Far deeper than any answer a service gives (a few levels of objects in lists), and far shallower
// than what the recursive walks over a value (writing it out, copying it) take on a thread's stack.
inline constexpr std::size_t maxJsonDepth = 512;

// JSON text that nests arrays and objects deeper than `maxJsonDepth`.
class JsonTooDeep : public std::runtime_error {
  public:
    JsonTooDeep();
};

// Whether the text opens more than `depth` arrays and objects inside one another. One pass over
// the bytes that skips strings; it does not check that the text is JSON.
bool nestsDeeperThan(std::string_view text, std::size_t depth);

// The parsed text; a discarded value when it is not JSON. Throws JsonTooDeep when it nests deeper
// than `maxJsonDepth`, before anything is built.
nlohmann::json parseJson(std::string_view text);

}  // namespace mirelda::base

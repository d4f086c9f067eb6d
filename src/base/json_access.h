#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace mirelda::base {

// Tolerant readers for the services' JSON: a member that is absent or of another type reads as
// none instead of throwing, because one odd item must not fail a whole collection.

// The value at a path of object members, or nullptr when any step is missing or not an object.
const nlohmann::json* memberAt(const nlohmann::json& value, std::initializer_list<std::string_view> path);
// The same, but a JSON null counts as missing too.
const nlohmann::json* presentAt(const nlohmann::json& value, std::initializer_list<std::string_view> path);
// A string member; none when absent or not a string.
std::optional<std::string> textAt(const nlohmann::json& value, std::initializer_list<std::string_view> path);
// A string member, or a number/boolean written as text ("12", "true"); none otherwise.
std::optional<std::string> scalarTextAt(const nlohmann::json& value,
                                        std::initializer_list<std::string_view> path);
bool isTrueAt(const nlohmann::json& value, std::initializer_list<std::string_view> path);
// An array member; an empty array when absent or not an array.
const nlohmann::json& arrayAt(const nlohmann::json& value, std::initializer_list<std::string_view> path);
// An object member; an empty object when absent or not an object.
const nlohmann::json& objectAt(const nlohmann::json& value, std::initializer_list<std::string_view> path);
// A JSON scalar as the text a person would write: strings as they are, integers without a fraction.
std::string scalarText(const nlohmann::json& value);

}  // namespace mirelda::base

/*
 * Reads members out of parsed JSON without throwing on a missing step or an unexpected type. The
 * other path readers all go through memberAt and then check the type of what it found. Pointers
 * and references returned for a found member point into the caller's value, so they last only as
 * long as that value stays alive and unchanged.
 */
#include "base/json_access.h"

#include <cmath>
#include <cstdio>

namespace mirelda::base {

const nlohmann::json* memberAt(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    const nlohmann::json* current = &value;
    // An empty path skips the loop and yields the value itself. Array elements cannot be reached,
    // since each step needs an object.
    for (auto name : path) {
        if (!current->is_object()) {
            return nullptr;
        }
        auto it = current->find(name);
        if (it == current->end()) {
            return nullptr;
        }
        current = &*it;
    }
    return current;
}

const nlohmann::json* presentAt(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    const nlohmann::json* member = memberAt(value, path);
    return member && !member->is_null() ? member : nullptr;
}

std::optional<std::string> textAt(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    auto member = memberAt(value, path);
    if (!member || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

std::string scalarText(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // True for signed and unsigned integers alike, so large unsigned values keep all their digits.
    if (value.is_number_integer()) {
        return value.dump();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // A whole number stored as a float loses its fraction: 12.0 gives "12", while 2.5 goes to
        // dump(). The 1e15 bound keeps the text to 15 digits and a sign, well within the buffer.
        // Infinities and NaN fail the first test.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.0f", d);
            return buffer;
        }
        return value.dump();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    return {};
}

std::optional<std::string> scalarTextAt(const nlohmann::json& value,
                                        std::initializer_list<std::string_view> path) {
    auto member = memberAt(value, path);
    // Checked here because scalarText turns null, arrays and objects into empty text, which a
    // caller could not tell from an empty string.
    if (!member || !(member->is_string() || member->is_number() || member->is_boolean())) {
        return std::nullopt;
    }
    return scalarText(*member);
}

bool isTrueAt(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    auto member = memberAt(value, path);
    return member && member->is_boolean() && member->get<bool>();
}

const nlohmann::json& arrayAt(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    // Static, so the reference stays valid after the return; all calls share this one empty array.
    static const nlohmann::json empty = nlohmann::json::array();
    auto member = memberAt(value, path);
    return member && member->is_array() ? *member : empty;
}

const nlohmann::json& objectAt(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
    static const nlohmann::json empty = nlohmann::json::object();
    auto member = memberAt(value, path);
    return member && member->is_object() ? *member : empty;
}

}  // namespace mirelda::base

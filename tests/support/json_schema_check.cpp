/*
 * Walks a schema and a JSON value side by side and reports disagreements as test failures carrying
 * the path to the spot. One recursive function does the work: it descends into object members and
 * array elements, extending the path as it goes, and hands the root schema down unchanged so that
 * references found at any depth can be resolved. Keywords are first compared with two fixed lists,
 * so an unsupported one fails instead of being skipped.
 */
#include "support/json_schema_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

namespace mirelda::testing {

namespace {

using nlohmann::json;

// Keywords that say nothing a document could break.
const std::set<std::string, std::less<>> annotations = {"$schema", "title", "description", "format", "$defs"};
// Each name here has its own branch in expectMatches. Adding a name without a branch would let
// schemas use the keyword with nothing enforcing it.
const std::set<std::string, std::less<>> checked = {
    "type",  "const", "enum", "pattern", "minimum", "required", "properties", "additionalProperties",
    "items", "$ref"};

// The integer 3 counts as both "integer" and "number"; a value stored as floating point, such as
// 3.5, only as "number". An unknown type name matches nothing.
bool isOfType(const json& value, const std::string& type) {
    return (type == "object" && value.is_object()) || (type == "array" && value.is_array()) ||
           (type == "string" && value.is_string()) || (type == "integer" && value.is_number_integer()) ||
           (type == "number" && value.is_number()) || (type == "boolean" && value.is_boolean()) ||
           (type == "null" && value.is_null());
}

void expectMatches(const json& root, const json& schema, const json& value, const std::string& at) {
    for (const auto& [keyword, _] : schema.items()) {
        EXPECT_TRUE(annotations.contains(keyword) || checked.contains(keyword))
            << at << ": the schema's keyword " << keyword << " is not checked";
    }
    if (schema.contains("$ref")) {
        auto ref = schema["$ref"].get<std::string>();
        ASSERT_TRUE(ref.starts_with("#/")) << at << ": only references into the same schema are checked";
        // Dropping the "#" leaves a JSON pointer: "#/$defs/day" becomes "/$defs/day", looked up
        // from the root and not from the current subschema.
        json::json_pointer pointer(ref.substr(1));
        ASSERT_TRUE(root.contains(pointer)) << at << ": " << ref << " is not in the schema";
        expectMatches(root, root[pointer], value, at);
    }
    if (schema.contains("const")) {
        EXPECT_EQ(value, schema["const"]) << at;
    }
    if (schema.contains("enum")) {
        EXPECT_NE(std::find(schema["enum"].begin(), schema["enum"].end(), value), schema["enum"].end()) << at;
    }
    if (schema.contains("type")) {
        // A single type is wrapped in a list, so "string" and ["string", "null"] take the same
        // path below.
        auto types = schema["type"].is_array() ? schema["type"] : json::array({schema["type"]});
        EXPECT_TRUE(std::any_of(types.begin(), types.end(),
                                [&](const json& type) { return isOfType(value, type.get<std::string>()); }))
            << at << " is not " << types.dump();
    }
    // The search accepts a match anywhere in the text, so a pattern that must cover the whole
    // string needs its own ^ and $.
    if (schema.contains("pattern") && value.is_string()) {
        EXPECT_TRUE(
            std::regex_search(value.get<std::string>(), std::regex(schema["pattern"].get<std::string>())))
            << at << ": \"" << value.get<std::string>() << "\" does not match " << schema["pattern"];
    }
    if (schema.contains("minimum") && value.is_number()) {
        EXPECT_GE(value.get<double>(), schema["minimum"].get<double>()) << at;
    }
    if (value.is_object()) {
        if (schema.contains("required")) {
            for (const auto& key : schema["required"]) {
                EXPECT_TRUE(value.contains(key.get<std::string>())) << at << " lacks " << key;
            }
        }
        if (schema.contains("additionalProperties")) {
            EXPECT_TRUE(schema["additionalProperties"].is_boolean())
                << at << ": only true or false is checked";
        }
        // Without additionalProperties the object stays open and unlisted members pass unchecked;
        // only a literal false closes it.
        const bool closed =
            schema.contains("additionalProperties") && schema["additionalProperties"] == false;
        for (const auto& [key, item] : value.items()) {
            if (schema.contains("properties") && schema["properties"].contains(key)) {
                expectMatches(root, schema["properties"][key], item, at + "." + key);
            } else {
                EXPECT_FALSE(closed) << at << " has " << key;
            }
        }
    }
    if (value.is_array() && schema.contains("items")) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            expectMatches(root, schema["items"], value[i], at + "[" + std::to_string(i) + "]");
        }
    }
}

}  // namespace

void expectMatchesSchema(const json& schema, const json& value) {
    expectMatches(schema, schema, value, "$");
}

}  // namespace mirelda::testing

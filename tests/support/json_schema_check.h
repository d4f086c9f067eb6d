#pragma once

#include <nlohmann/json.hpp>

namespace mirelda::testing {

// Checks `value` against `schema` with the parts of JSON Schema (draft 2020-12) that the program's
// schemas use: type, const, enum, pattern, minimum, required, properties, additionalProperties: false,
// items, and $ref into $defs. Each mismatch is a non-fatal test failure naming where it is ("$.days[0]
// .date"); a keyword it does not know fails too, so a schema never asks for more than is checked.
void expectMatchesSchema(const nlohmann::json& schema, const nlohmann::json& value);

}  // namespace mirelda::testing

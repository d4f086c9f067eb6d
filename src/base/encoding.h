#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirelda::base {

// Standard base64 with padding, as libsodium writes it.
std::string toBase64(std::span<const unsigned char> bytes);
// None when the text is not entirely valid base64.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view text);

// Makes libsodium ready; safe to call from any thread, any number of times.
void ensureSodium();

}  // namespace mirelda::base

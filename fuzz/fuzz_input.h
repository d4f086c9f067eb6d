#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What every fuzz target shares: the fuzzer's bytes as the text an outside party sent.
namespace mirelda::fuzz {

inline std::string_view inputText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace mirelda::fuzz

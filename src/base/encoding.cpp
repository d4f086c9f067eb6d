/*
 * Converts bytes to and from base64 through libsodium and runs that library's one-time setup. Both
 * conversions allocate first and then shrink the result to its real length. Neither of them calls
 * ensureSodium itself.
 */
#include "base/encoding.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace mirelda::base {

std::string toBase64(std::span<const unsigned char> bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
    // Always large enough: "TWE=" gets 4 / 4 * 3 + 3 = 6 bytes, of which 2 remain after the
    // resize.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can succeed after stopping at an invalid character, so the
    // end is compared too.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

void ensureSodium() {
    static std::once_flag once;
    // A throw leaves the flag unset, so the next call tries again.
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            throw std::runtime_error("The encryption library could not be initialised.");
        }
    });
}

}  // namespace mirelda::base

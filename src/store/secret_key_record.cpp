/*
 * Turns a key into a base64 fingerprint, stores that behind a fixed prefix as a record, and takes
 * the fingerprint out of such a record again, so keys are compared as text.
 */
#include "store/secret_key_record.h"

#include <sodium.h>

#include <array>

#include "base/encoding.h"

namespace mirelda::store {
namespace {

constexpr std::string_view keyringPlace = "keyring:";
// Part of every fingerprint: if it changes, fingerprints already recorded match no key and a key
// file's copy is no longer recognised.
constexpr std::string_view fingerprintText = "mirelda secret key fingerprint v1";
// Enough that two keys never share one; the fingerprint is no help in finding the key either way.
constexpr std::size_t fingerprintBytes = 16;

}  // namespace

std::string secretKeyFingerprint(const SecretKey& key) {
    base::ensureSodium();
    std::array<unsigned char, fingerprintBytes> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(fingerprintText.data()), fingerprintText.size(),
                       key.data(), key.size());
    return base::toBase64(hash);
}

std::string keyringKeyRecord(const SecretKey& key) {
    return std::string(keyringPlace) + secretKeyFingerprint(key);
}

std::optional<std::string> keyringFingerprintOf(std::string_view record) {
    // The prefix alone names no key; "keyring:abc" gives "abc", not checked to be base64.
    if (!record.starts_with(keyringPlace) || record.size() == keyringPlace.size()) {
        return std::nullopt;
    }
    return std::string(record.substr(keyringPlace.size()));
}

}  // namespace mirelda::store

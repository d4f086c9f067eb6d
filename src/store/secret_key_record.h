#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/secret_protection.h"

namespace mirelda::store {

// The row of the settings table (not a setting) that says that the key sealing the secrets lives in
// the desktop keyring, so that a session that cannot reach the keyring still knows that the key exists:
// a new key made there would seal values that the keyring's key cannot open. It holds the place and a
// fingerprint of the key, "keyring:" + fingerprint, never the key. A key kept only in the key file is
// not recorded: every session that could use it finds the file.
inline constexpr std::string_view secretKeyRecordKey = "secrets.key_record";

// A keyed hash of a fixed text under `key`: tells whether a key file is a copy of the keyring's key,
// without revealing anything of the key.
std::string secretKeyFingerprint(const SecretKey& key);
// The record of a key kept in the keyring.
std::string keyringKeyRecord(const SecretKey& key);
// The fingerprint a record names as the keyring's key; none for any other text.
std::optional<std::string> keyringFingerprintOf(std::string_view record);

// Stores the record of the key in use (secretKeyRecord) when the settings table does not hold it yet.
// `statements`: the database, or the transaction that writes sealed values, so that the values and
// the record of their key are stored together.
template <typename Statements>
void recordSecretKeyPlace(const Statements& statements) {
    auto record = secretKeyRecord();
    if (!record) {
        return;
    }
    auto rows =
        statements.select("SELECT value FROM settings WHERE key = ?", {std::string(secretKeyRecordKey)});
    if (!rows.empty() && textOf(rows.front().at(0)) == record) {
        return;
    }
    statements.execute(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
        "excluded.value",
        {std::string(secretKeyRecordKey), *record});
}

}  // namespace mirelda::store

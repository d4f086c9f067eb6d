#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/secret_protection.h"

namespace mirelda::store {

// The answer of the keyring to "which key protects the secrets?".
struct KeyringLookup {
    // noService: nothing on the bus speaks the Secret Service (or the bus itself is silent).
    // unavailable: a keyring answered but cannot give the key now (locked, failing, damaged key).
    enum class Outcome { found, absent, unavailable, noService };
    Outcome outcome = Outcome::unavailable;
    std::optional<SecretKey> key;  // when found
    std::string problem;           // otherwise: why, as a clause ("the keyring is locked")

    static KeyringLookup found(const SecretKey& key) { return {Outcome::found, key, {}}; }
    static KeyringLookup absent() { return {Outcome::absent, std::nullopt, {}}; }
    static KeyringLookup unavailable(std::string why) {
        return {Outcome::unavailable, std::nullopt, std::move(why)};
    }
    static KeyringLookup noService(std::string why) {
        return {Outcome::noService, std::nullopt, std::move(why)};
    }
};

// The clause a locked keyring is reported with.
inline constexpr std::string_view keyringLockedProblem = "the keyring is locked";

// A short conversation with the desktop keyring through the Secret Service. Every call of one object
// shares a single time box: when it runs out the pending call is cancelled and reports the keyring
// as unavailable, so a keyring that never answers costs at most the time box. Never prompts the
// user: a locked keyring is reported, not unlocked. Call only when sessionBusPresent() holds, or
// libsecret may launch a bus and a keyring daemon of its own.
class Keyring {
  public:
    explicit Keyring(std::chrono::milliseconds timeBox);
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
    ~Keyring();

    // noService when no Secret Service could be reached at all.
    KeyringLookup find(const std::string& entry);
    // None on success, else why the key could not be stored (a locked default collection refuses).
    std::optional<std::string> store(const std::string& entry, const SecretKey& key);
    bool remove(const std::string& entry);

  private:
    bool defaultCollectionLocked();

    struct Session;
    std::unique_ptr<Session> session_;
};

}  // namespace mirelda::store

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mirelda::store {

// Protects secrets kept in the database (tokens, the calendar link, the Microsoft sign-in record)
// with the operating system's per-user secret store. One implementation per platform; the settings
// only see this interface.
class SecretProtector {
  public:
    virtual ~SecretProtector() = default;

    // Whether a stored value is in the protected form. Anything else is a plain value, read unchanged.
    virtual bool isProtected(std::string_view stored) const = 0;
    // The protected form of `plain`, different at every call. Fails with a message when no key can be
    // had: a secret is never stored in the clear instead.
    virtual std::string protect(std::string_view plain) = 0;
    // The plain text of a protected value; none when this user's keys cannot open it (another user's
    // or a lost key, a damaged or altered value).
    virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
    // One sentence for the settings page saying where the key that protects the secrets is kept.
    virtual std::string storageDescription() = 0;
    // When the key exists but cannot be had now (a locked keyring, one this session cannot reach), the
    // sentence that tells the user what to do ("The keyring is locked: unlock it and try again."); none
    // otherwise. Asks again when the last answer was such a refusal, so an unlock is seen without
    // restarting.
    virtual std::optional<std::string> unavailableKeyMessage() = 0;
    // The value sealed again under the current key when it opens only with a key that is being retired
    // (a key file left from a time the keyring could not be used); none otherwise.
    virtual std::optional<std::string> resealed(std::string_view stored) = 0;
    // Removes the keys being retired; call once every value they sealed was sealed again.
    virtual void retireOldKeys() = 0;
    // The value of the record that says where the key in use lives (see secret_key_record.h), to be
    // stored beside the values it seals; none when there is nothing to record (no key found yet, a key
    // kept only in the key file). Never asks the keyring itself.
    virtual std::optional<std::string> keyRecord() = 0;
    // Follows the setting that keeps a copy of the key in the key file for sessions that cannot reach
    // the keyring: with the keyring's key in use, writes the copy or removes it. Fails with a message
    // when the copy cannot be written.
    virtual void keepKeyFileCopy(bool keep) = 0;
};

// The protector of this platform, shared by every thread.
SecretProtector& secretProtector();

// Where the key that seals the secrets is kept (Linux).
enum class SecretKeyStore {
    // A random key in the desktop keyring, reached through the Secret Service over D-Bus.
    secretService,
    // No keyring on the bus (or no bus), and none recorded as holding the key: a random key in the file
    // "secret.key" of the configuration folder, mode 0600.
    keyFile,
    // A keyring answered but cannot give the key now (locked, refusing to keep one, failing): no key
    // file is made, since the keyring would hold another key once unlocked. Secrets can be neither
    // sealed nor opened, except by a key file left from before.
    keyringUnavailable,
    // The database records a key in the keyring, and this session reaches no keyring (no D-Bus session,
    // as from cron or SSH, or nothing on the bus answering): no key file is made, for the same reason.
    keyringUnreachable,
    // The keyring's key cannot be had in this session (unreachable or locked), and the key file holds a
    // copy of it (the setting secrets.key_file_copy): that copy seals and opens the secrets.
    keyFileCopy,
    // Neither could be used: secrets cannot be saved (plain values already stored are still read).
    unavailable,
};

// The store in use, found at the first need of a key and kept for the life of the process (a keyring
// that could not be used is asked again at the next save or page drawing). Finding it never takes
// more than a few hundred milliseconds: without a D-Bus session the keyring is not asked at all, and a
// bus that does not answer in time counts as having no keyring.
SecretKeyStore secretKeyStoreInUse();
// Starts finding the key on a thread of its own, so that the keyring's answer (tens of milliseconds)
// overlaps other start-up work instead of delaying the first loadSettings, which then only waits for
// what is left. Call once the configuration folder is settled (after --config-dir).
void findSecretKeyInBackground();
// The storage description of the protector, e.g. for the key file: where it is and why it is used.
std::string secretStorageDescription();
// The protector's unavailableKeyMessage.
std::optional<std::string> unavailableSecretKeyMessage();
// The protector's keyRecord and keepKeyFileCopy.
std::optional<std::string> secretKeyRecord();
void keepSecretKeyFileCopy(bool keep);

// The sealed form: "mirelda-sealed:v1:" + base64(nonce || ciphertext) of XChaCha20-Poly1305 (IETF),
// with a fresh random 192-bit nonce per value.
inline constexpr std::string_view sealedPrefix = "mirelda-sealed:";
inline constexpr std::string_view sealedPrefixV1 = "mirelda-sealed:v1:";

using SecretKey = std::array<unsigned char, 32>;

SecretKey randomSecretKey();
std::string sealSecret(std::string_view plain, const SecretKey& key);
// None when the text is not a v1 sealed value or does not open with this key.
std::optional<std::string> openSealedSecret(std::string_view sealed, const SecretKey& key);

// The name of the key file inside the configuration folder.
inline constexpr std::string_view secretKeyFileName = "secret.key";

// For tests: forgets the key found so far; the next need finds it again with these options.
struct SecretKeyOptions {
    // Consult only this store (keyFile: never ask the keyring).
    std::optional<SecretKeyStore> only;
    // The value of the keyring item's "use" attribute that names the key; tests take their own.
    std::string keyringEntry = "settings";
};
void resetSecretKeys(const SecretKeyOptions& options = {});
// For tests: removes the keyring item of `keyringEntry`; false when the keyring could not be reached.
bool removeKeyringKey(const std::string& keyringEntry);
// Whether a D-Bus session bus is there to ask (its address in the environment, or $XDG_RUNTIME_DIR/bus).
bool sessionBusPresent();

}  // namespace mirelda::store

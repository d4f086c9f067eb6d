#include "store/secret_protection.h"

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "store/database.h"
#include "store/secret_key_file.h"
#include "store/secret_keyring.h"

namespace mirelda::store {

using base::ensureSodium;
using base::fromBase64;
using base::toBase64;
namespace {

constexpr std::size_t nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(std::tuple_size_v<SecretKey> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// Long enough for a keyring that answers (a lookup takes a few milliseconds, storing a key some
// tens), short enough that start-up does not visibly wait for one that does not.
constexpr std::chrono::milliseconds keyringTimeBox{400};

constexpr std::string_view protectedWhat = "Tokens and the calendar link";

}  // namespace

SecretKey randomSecretKey() {
    ensureSodium();
    SecretKey key;
    randombytes_buf(key.data(), key.size());
    return key;
}

std::string sealSecret(std::string_view plain, const SecretKey& key) {
    ensureSodium();
    std::vector<unsigned char> sealed(nonceBytes + plain.size() + tagBytes);
    randombytes_buf(sealed.data(), nonceBytes);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + nonceBytes, &length,
                                               reinterpret_cast<const unsigned char*>(plain.data()),
                                               plain.size(), nullptr, 0, nullptr, sealed.data(), key.data());
    return std::string(sealedPrefixV1) + toBase64(sealed);
}

std::optional<std::string> openSealedSecret(std::string_view sealed, const SecretKey& key) {
    ensureSodium();
    if (!sealed.starts_with(sealedPrefixV1)) {
        return std::nullopt;
    }
    auto bytes = fromBase64(sealed.substr(sealedPrefixV1.size()));
    if (!bytes || bytes->size() < nonceBytes + tagBytes) {
        return std::nullopt;
    }
    std::string plain(bytes->size() - nonceBytes - tagBytes, '\0');
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, bytes->data() + nonceBytes,
            bytes->size() - nonceBytes, nullptr, 0, bytes->data(), key.data()) != 0) {
        return std::nullopt;
    }
    plain.resize(length);
    return plain;
}

bool sessionBusPresent() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return true;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
    }
    return false;
}

namespace {

// The keys that protect the secrets, found once per process.
//
// Which key is used:
// - With a keyring holding the key: that key. A key file left from a time the keyring could not be
//   used still opens the values sealed then; those are sealed again under the keyring's key when the
//   settings are next read, and the file is removed after that (resealed, retireOldKeys).
// - With a keyring answering but holding no key: the key file's key when there is one (it moves into
//   the keyring, and the file is removed once the keyring gives the key back), else a new random key.
// - With a keyring answering but unable to give a key (locked, refusing to store one, failing): no
//   key at all, and no key file made: the keyring holds or will hold the key once unlocked, and a file
//   key would seal values the keyring's key cannot open. The user is told to unlock it; the keyring
//   is asked again at the next save or drawing of the settings page.
// - With no keyring (no D-Bus session, nothing on the bus answering): the key file, created on first
//   need. The settings page says so.
class KeyringSecretProtector final : public SecretProtector {
  public:
    bool isProtected(std::string_view stored) const override { return stored.starts_with(sealedPrefix); }

    std::string protect(std::string_view plain) override {
        std::optional<SecretKey> key;
        std::string why;
        {
            std::lock_guard lock(mutex_);
            askAgainIfRefused();
            resolve();
            key = primary_;
            why = unavailableMessage_.empty() ? description_ : unavailableMessage_;
        }
        if (!key) {
            throw std::runtime_error(why);
        }
        auto sealed = sealSecret(plain, *key);
        sodium_memzero(key->data(), key->size());
        return sealed;
    }

    std::optional<std::string> unprotect(std::string_view stored) override {
        std::lock_guard lock(mutex_);
        resolve();
        for (const auto& key : {primary_, secondary_}) {
            if (key) {
                if (auto plain = openSealedSecret(stored, *key)) {
                    return plain;
                }
            }
        }
        return std::nullopt;
    }

    std::string storageDescription() override {
        std::lock_guard lock(mutex_);
        askAgainIfRefused();
        resolve();
        return description_;
    }

    std::optional<std::string> unavailableKeyMessage() override {
        std::lock_guard lock(mutex_);
        askAgainIfRefused();
        resolve();
        if (unavailableMessage_.empty()) {
            return std::nullopt;
        }
        return unavailableMessage_;
    }

    std::optional<std::string> resealed(std::string_view stored) override {
        std::lock_guard lock(mutex_);
        resolve();
        if (!retiring_ || !primary_ || !secondary_ || openSealedSecret(stored, *primary_)) {
            return std::nullopt;
        }
        auto plain = openSealedSecret(stored, *secondary_);
        if (!plain) {
            return std::nullopt;
        }
        auto sealed = sealSecret(*plain, *primary_);
        sodium_memzero(plain->data(), plain->size());
        return sealed;
    }

    void retireOldKeys() override {
        std::lock_guard lock(mutex_);
        if (retiring_) {
            removeKeyFile(keyFile_);
            retiring_ = false;
        }
    }

    SecretKeyStore keyStore() {
        std::lock_guard lock(mutex_);
        resolve();
        return store_;
    }

    void reset(const SecretKeyOptions& options) {
        std::lock_guard lock(mutex_);
        forget();
        options_ = options;
    }

    void resolveInBackground() {
        std::lock_guard lock(aheadMutex_);
        if (!ahead_.joinable()) {
            ahead_ = std::jthread([this] { storageDescription(); });
        }
    }

    ~KeyringSecretProtector() override {
        if (ahead_.joinable()) {
            ahead_.join();
        }
        forget();
    }

  private:
    void forget() {
        for (auto* key : {&primary_, &secondary_}) {
            if (*key) {
                sodium_memzero((*key)->data(), (*key)->size());
                key->reset();
            }
        }
        resolved_ = false;
        retiring_ = false;
        unavailableMessage_.clear();
    }

    // A keyring that refused may have been unlocked since.
    void askAgainIfRefused() {
        if (resolved_ && store_ == SecretKeyStore::keyringUnavailable) {
            forget();
        }
    }

    void resolve() {
        if (resolved_) {
            return;
        }
        resolved_ = true;
        ensureSodium();
        std::optional<SecretKey> fileKey;
        std::string fileProblem;
        try {
            keyFile_ = configDirectory() / secretKeyFileName;
            fileKey = readKeyFile(keyFile_);
        } catch (const std::exception& failure) {
            fileProblem = failure.what();
        }

        std::string keyringProblem = "the keyring is not consulted";
        if (options_.only != SecretKeyStore::keyFile) {
            keyringProblem = "no D-Bus session is running";
            if (sessionBusPresent()) {
                Keyring keyring(keyringTimeBox);
                auto answer = keyFromKeyring(keyring, fileKey);
                if (answer.outcome == KeyringLookup::Outcome::found) {
                    primary_ = answer.key;
                    if (fileKey && *fileKey != *answer.key) {
                        secondary_ = fileKey;
                        retiring_ = true;
                    }
                    store_ = SecretKeyStore::secretService;
                    description_ = std::string(protectedWhat) +
                                   " are encrypted with a key kept in your desktop keyring (Secret Service).";
                    return;
                }
                if (answer.outcome != KeyringLookup::Outcome::noService) {
                    // Values sealed by a key file left from before can still be read.
                    secondary_ = fileKey;
                    store_ = SecretKeyStore::keyringUnavailable;
                    unavailableMessage_ = refusalMessage(answer.problem);
                    description_ = std::string(protectedWhat) +
                                   " are encrypted with a key kept in your desktop keyring, which cannot be "
                                   "used now. " +
                                   unavailableMessage_;
                    return;
                }
                keyringProblem = answer.problem;
            }
        }

        if (options_.only != SecretKeyStore::secretService && fileProblem.empty()) {
            try {
                primary_ = fileKey ? *fileKey : createKeyFile(keyFile_, randomSecretKey());
            } catch (const std::exception& failure) {
                fileProblem = failure.what();
            }
        }
        if (primary_) {
            store_ = SecretKeyStore::keyFile;
            description_ = std::string(protectedWhat) + " are encrypted with a key kept in the file " +
                           keyFile_.string() +
                           ", readable only by you, because no desktop keyring could be used (" +
                           keyringProblem + ").";
        } else {
            store_ = SecretKeyStore::unavailable;
            description_ = std::string(protectedWhat) +
                           " cannot be encrypted: no desktop keyring could be used (" + keyringProblem + ")";
            if (!fileProblem.empty()) {
                description_ += ", and " + lowerFirst(fileProblem);
            }
            if (!description_.ends_with('.')) {
                description_ += '.';
            }
        }
    }

    // The keyring's key (found), storing one first when it has none; otherwise why it cannot be had.
    KeyringLookup keyFromKeyring(Keyring& keyring, const std::optional<SecretKey>& fileKey) {
        auto found = keyring.find(options_.keyringEntry);
        if (found.outcome != KeyringLookup::Outcome::absent) {
            return found;
        }
        auto candidate = fileKey ? *fileKey : randomSecretKey();
        if (auto failure = keyring.store(options_.keyringEntry, candidate)) {
            return KeyringLookup::unavailable(*failure);
        }
        // Read back: another instance starting at the same moment may have stored its own key last,
        // and the keyring's copy is the one every later start will find.
        auto stored = keyring.find(options_.keyringEntry);
        if (stored.outcome == KeyringLookup::Outcome::absent) {
            return KeyringLookup::unavailable("the keyring did not keep the key");
        }
        if (stored.outcome == KeyringLookup::Outcome::found && fileKey && *stored.key == *fileKey) {
            removeKeyFile(keyFile_);
        }
        return stored;
    }

    // What the user reads when the keyring answered but gave no key.
    static std::string refusalMessage(const std::string& problem) {
        if (problem == keyringLockedProblem) {
            return "The keyring is locked: unlock it and try again.";
        }
        return "The keyring cannot be used now (" + problem + "): try again.";
    }

    static std::string lowerFirst(std::string text) {
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        }
        return text;
    }

    std::mutex mutex_;
    SecretKeyOptions options_;
    bool resolved_ = false;
    std::optional<SecretKey> primary_;
    std::optional<SecretKey> secondary_;
    // The secondary key is a leftover key file to remove once its values are sealed again.
    bool retiring_ = false;
    SecretKeyStore store_ = SecretKeyStore::unavailable;
    std::string description_;
    // With keyringUnavailable: what the user should do.
    std::string unavailableMessage_;
    std::filesystem::path keyFile_;
    std::mutex aheadMutex_;
    std::jthread ahead_;
};

KeyringSecretProtector& linuxProtector() {
    static KeyringSecretProtector protector;
    return protector;
}

}  // namespace

SecretProtector& secretProtector() {
    return linuxProtector();
}

SecretKeyStore secretKeyStoreInUse() {
    return linuxProtector().keyStore();
}

void findSecretKeyInBackground() {
    linuxProtector().resolveInBackground();
}

std::string secretStorageDescription() {
    return linuxProtector().storageDescription();
}

std::optional<std::string> unavailableSecretKeyMessage() {
    return linuxProtector().unavailableKeyMessage();
}

void resetSecretKeys(const SecretKeyOptions& options) {
    linuxProtector().reset(options);
}

bool removeKeyringKey(const std::string& keyringEntry) {
    if (!sessionBusPresent()) {
        return false;
    }
    Keyring keyring(keyringTimeBox);
    return keyring.remove(keyringEntry);
}

}  // namespace mirelda::store

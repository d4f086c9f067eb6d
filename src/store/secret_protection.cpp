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
#include "store/secret_key_record.h"
#include "store/secret_keyring.h"
#include "store/settings.h"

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

// What the program's database says about the key, read on a connection of the protector's own: a
// call that needs a key may come from inside a transaction of the caller, which a write would have to
// wait for, but a read never does. A database not made yet (or not readable) says nothing.
struct RecordedKey {
    // The fingerprint of the key recorded as kept in the keyring.
    std::optional<std::string> keyringFingerprint;
    bool keepFileCopy = false;
};

RecordedKey readRecordedKey() {
    RecordedKey recorded;
    auto path = databaseFilePath();
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) {
        return recorded;
    }
    try {
        auto db = openDatabaseReadOnly(path->string());
        for (const auto& row : db.select("SELECT key, value FROM settings WHERE key IN (?, ?)",
                                         {std::string(secretKeyRecordKey), std::string(keyFileCopyKey)})) {
            auto key = textOf(row.at(0));
            auto value = textOf(row.at(1)).value_or("");
            if (key == secretKeyRecordKey) {
                recorded.keyringFingerprint = keyringFingerprintOf(value);
            } else {
                recorded.keepFileCopy = isYes(value);
            }
        }
        db.close();
    } catch (const DatabaseError&) {
        // Without the table (a database being made) nothing is recorded yet.
    }
    return recorded;
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// The keys that protect the secrets, found once per process.
//
// Which key is used:
// - With a keyring holding the key: that key. A key file left from a time the keyring could not be
//   used (by a version that kept no record of the key's place, or in another configuration folder
//   while the keyring already held the key) still opens the values sealed then; those are sealed again
//   under the keyring's key when the settings are next read, and the file is removed after that
//   (resealed, retireOldKeys). With the setting secrets.key_file_copy on, the key file then holds a
//   copy of the keyring's key, written here and kept; with it off, a copy is removed.
// - With a keyring answering but holding no key: the key file's key when there is one (it moves into
//   the keyring, and the file is removed once the keyring gives the key back, unless it is kept as the
//   copy), else a new random key.
// - With a keyring answering but unable to give a key (locked, refusing to store one, failing): the
//   copy in the key file when it is one (its fingerprint is the recorded one); else no key at all, and
//   no key file made: the keyring holds or will hold the key once unlocked, and a file key would seal
//   values the keyring's key cannot open. The user is told to unlock it; the keyring is asked again at
//   the next save or drawing of the settings page.
// - With no keyring (no D-Bus session, nothing on the bus answering) while the database records a key
//   in the keyring: the copy in the key file when there is one; else no key, for the same reason, and
//   the user is told how to allow these sessions a copy.
// - With no keyring and no key recorded there: the key file, created on first need. The settings page
//   says so.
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
            followCopySettingQuietly();
        }
    }

    std::optional<std::string> keyRecord() override {
        std::lock_guard lock(mutex_);
        if (!resolved_ || !primary_ ||
            (store_ != SecretKeyStore::secretService && store_ != SecretKeyStore::keyFileCopy)) {
            return std::nullopt;
        }
        return keyringKeyRecord(*primary_);
    }

    void keepKeyFileCopy(bool keep) override {
        std::lock_guard lock(mutex_);
        keepCopy_ = keep;
        if (!resolved_) {
            return;  // the first need of a key reads the setting
        }
        copyProblem_.clear();
        try {
            followCopySetting();
        } catch (const std::exception& failure) {
            copyProblem_ = failure.what();
            describe();
            throw;
        }
        describe();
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
        keepCopy_ = false;
        store_ = SecretKeyStore::unavailable;
        keyringProblem_.clear();
        fileProblem_.clear();
        copyProblem_.clear();
        description_.clear();
        unavailableMessage_.clear();
    }

    // A keyring that refused may have been unlocked since, and a copy of the key written meanwhile by a
    // desktop session serves a session that cannot reach the keyring.
    void askAgainIfRefused() {
        if (resolved_ &&
            (store_ == SecretKeyStore::keyringUnavailable || store_ == SecretKeyStore::keyringUnreachable)) {
            forget();
        }
    }

    void resolve() {
        if (resolved_) {
            return;
        }
        resolved_ = true;
        ensureSodium();
        findKey();
        describe();
    }

    void findKey() {
        std::optional<SecretKey> fileKey;
        try {
            keyFile_ = configDirectory() / secretKeyFileName;
            fileKey = readKeyFile(keyFile_);
        } catch (const std::exception& failure) {
            fileProblem_ = failure.what();
        }
        const auto recorded = readRecordedKey();
        keepCopy_ = recorded.keepFileCopy;
        const bool fileIsCopy = fileKey && recorded.keyringFingerprint &&
                                secretKeyFingerprint(*fileKey) == *recorded.keyringFingerprint;

        keyringProblem_ = "the keyring is not consulted";
        if (options_.only != SecretKeyStore::keyFile) {
            keyringProblem_ = "no D-Bus session is running";
            if (sessionBusPresent()) {
                Keyring keyring(keyringTimeBox);
                auto answer = keyFromKeyring(keyring, fileKey);
                if (answer.outcome == KeyringLookup::Outcome::found) {
                    useKeyringKey(*answer.key, fileKey);
                    return;
                }
                if (answer.outcome != KeyringLookup::Outcome::noService) {
                    keyringProblem_ = answer.problem;
                    if (fileIsCopy) {
                        primary_ = fileKey;
                        store_ = SecretKeyStore::keyFileCopy;
                        return;
                    }
                    // Values sealed by a key file left from before can still be read.
                    secondary_ = fileKey;
                    store_ = SecretKeyStore::keyringUnavailable;
                    return;
                }
                keyringProblem_ = answer.problem;
            }
        }

        if (recorded.keyringFingerprint) {
            if (fileIsCopy) {
                primary_ = fileKey;
                store_ = SecretKeyStore::keyFileCopy;
                return;
            }
            // The key exists, in a keyring out of reach: a new one would split the secrets over two keys.
            secondary_ = fileKey;
            store_ = SecretKeyStore::keyringUnreachable;
            return;
        }

        if (options_.only != SecretKeyStore::secretService && fileProblem_.empty()) {
            try {
                primary_ = fileKey ? *fileKey : createKeyFile(keyFile_, randomSecretKey());
            } catch (const std::exception& failure) {
                fileProblem_ = failure.what();
            }
        }
        store_ = primary_ ? SecretKeyStore::keyFile : SecretKeyStore::unavailable;
    }

    void useKeyringKey(const SecretKey& key, const std::optional<SecretKey>& fileKey) {
        primary_ = key;
        store_ = SecretKeyStore::secretService;
        if (fileKey && *fileKey != key) {
            secondary_ = fileKey;
            retiring_ = true;
            return;
        }
        followCopySettingQuietly();
    }

    // With the keyring's key in use: the key file holds a copy of it exactly when the setting asks
    // for one. A key file holding another key is a leftover to retire, never overwritten.
    void followCopySetting() {
        if (store_ != SecretKeyStore::secretService || !primary_ || retiring_) {
            return;
        }
        auto onDisk = readKeyFile(keyFile_);
        if (onDisk && *onDisk != *primary_) {
            secondary_ = onDisk;
            retiring_ = true;
        } else if (keepCopy_ && !onDisk) {
            if (auto made = createKeyFile(keyFile_, *primary_); made != *primary_) {
                secondary_ = made;  // another program's key won the race: retire it like a leftover
                retiring_ = true;
            }
        } else if (!keepCopy_ && onDisk) {
            removeKeyFile(keyFile_);
        }
    }

    // The same where a failure must not stop the secrets from being read: the settings say it.
    void followCopySettingQuietly() {
        try {
            followCopySetting();
        } catch (const std::exception& failure) {
            copyProblem_ = failure.what();
        }
        if (resolved_) {
            describe();
        }
    }

    // The sentences of the settings page and of the refusals, from what was found.
    void describe() {
        unavailableMessage_.clear();
        const std::string keyring =
            std::string(protectedWhat) + " are encrypted with a key kept in your desktop keyring";
        switch (store_) {
            case SecretKeyStore::secretService:
                description_ = keyring + " (Secret Service).";
                if (keepCopy_ && !retiring_ && copyProblem_.empty()) {
                    description_ += " A copy of the key is kept in the file " + keyFile_.string() +
                                    ", readable only by you, for the sessions that cannot reach the keyring "
                                    "(cron, SSH).";
                } else if (keepCopy_ && !copyProblem_.empty()) {
                    description_ +=
                        " No copy of the key could be kept for the sessions that cannot reach "
                        "the keyring: " +
                        lowerFirst(copyProblem_);
                }
                return;
            case SecretKeyStore::keyFileCopy:
                description_ = keyring + ", which this session cannot reach (" + keyringProblem_ +
                               "): its copy in the file " + keyFile_.string() +
                               ", readable only by you, is used.";
                return;
            case SecretKeyStore::keyringUnavailable:
                unavailableMessage_ = refusalMessage(keyringProblem_);
                break;
            case SecretKeyStore::keyringUnreachable:
                unavailableMessage_ = unreachableMessage();
                break;
            case SecretKeyStore::keyFile:
                description_ = std::string(protectedWhat) + " are encrypted with a key kept in the file " +
                               keyFile_.string() +
                               ", readable only by you, because no desktop keyring could be used (" +
                               keyringProblem_ + ").";
                return;
            case SecretKeyStore::unavailable:
                description_ = std::string(protectedWhat) +
                               " cannot be encrypted: no desktop keyring could be used (" + keyringProblem_ +
                               ")";
                if (!fileProblem_.empty()) {
                    description_ += ", and " + lowerFirst(fileProblem_);
                }
                if (!description_.ends_with('.')) {
                    description_ += '.';
                }
                return;
        }
        description_ = keyring + ", which cannot be used now. " + unavailableMessage_;
    }

    // The keyring's key, storing one first when it has none; otherwise why it cannot be had.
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
        return stored;
    }

    // What the user reads when the keyring answered but gave no key.
    static std::string refusalMessage(const std::string& problem) {
        if (problem == keyringLockedProblem) {
            return "The keyring is locked: unlock it and try again.";
        }
        return "The keyring cannot be used now (" + problem + "): try again.";
    }

    // What the user reads when the key is in a keyring this session cannot reach.
    std::string unreachableMessage() const {
        auto what = capitalised(keyringProblem_) +
                    ": the key is in your desktop keyring, which this session cannot reach";
        if (keepCopy_) {
            return what + ", and the file " + keyFile_.string() +
                   " holds no copy of it yet: run Mirelda once in your desktop session to write it.";
        }
        return what +
               ". To use the secrets from cron or SSH as well, keep a copy of the key in a file readable "
               "only "
               "by you: turn it on in the settings (mirelda config set secrets.key_file_copy yes), then run "
               "Mirelda once in your desktop session.";
    }

    std::mutex mutex_;
    SecretKeyOptions options_;
    bool resolved_ = false;
    std::optional<SecretKey> primary_;
    std::optional<SecretKey> secondary_;
    // The secondary key is a leftover key file to remove once its values are sealed again.
    bool retiring_ = false;
    // The setting secrets.key_file_copy, as read at resolving or saved since.
    bool keepCopy_ = false;
    SecretKeyStore store_ = SecretKeyStore::unavailable;
    // Why the keyring gave no key, as a clause ("no D-Bus session is running").
    std::string keyringProblem_;
    std::string fileProblem_;
    // Why the copy of the keyring's key could not be written.
    std::string copyProblem_;
    std::string description_;
    // With keyringUnavailable or keyringUnreachable: what the user should do.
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

std::optional<std::string> secretKeyRecord() {
    return linuxProtector().keyRecord();
}

void keepSecretKeyFileCopy(bool keep) {
    linuxProtector().keepKeyFileCopy(keep);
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

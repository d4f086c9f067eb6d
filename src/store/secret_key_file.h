#pragma once

#include <filesystem>
#include <optional>

#include "store/secret_protection.h"

namespace mirelda::store {

// The key of the key file; none when there is no such file. Fails with a message when the file
// exists but cannot be read or does not hold a key: it is then left alone, never replaced.
std::optional<SecretKey> readKeyFile(const std::filesystem::path& path);

// Creates the key file holding `key`, readable and writable by its owner only from the moment it
// appears, and complete when it appears. When another process created it first, its key wins and is
// returned instead. Fails with a message when the file cannot be made.
SecretKey createKeyFile(const std::filesystem::path& path, const SecretKey& key);

void removeKeyFile(const std::filesystem::path& path);

}  // namespace mirelda::store

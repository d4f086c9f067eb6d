#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/database.h"
#include "support/temp_dir.h"

namespace mirelda::testing {

// Opens the database of the configuration folder `config` (made and migrated when new) with the secret
// keys of that folder, hands it to `use`, and closes it again, so that the program started next finds
// everything written.
void withConfigDatabase(const TempDir& config, const std::function<void(const store::Database&)>& use);

// Saves the default settings with these changes in the folder, as the settings page would.
void saveSettingsIn(const TempDir& config, const std::vector<std::pair<std::string, std::string>>& changes);

}  // namespace mirelda::testing

#pragma once

#include <cstdint>

#include "store/database.h"

namespace mirelda::store {

// What an import added to mirelda.db.
struct LegacyImportResult {
    std::int64_t events = 0;
    std::int64_t tickets = 0;
    std::int64_t syncStates = 0;
};

// Copies the events (with their highlights), ticket titles and sync checkpoints of a database of the
// previous generation of the tool into mirelda.db. Only adds what mirelda.db lacks, plus highlights
// on events it knows: running it twice adds nothing the second time. Reads the legacy file only;
// the caller opens it (without creating it) and closes it afterwards.
LegacyImportResult importLegacyDatabase(const Database& mirelda, const Database& legacy);

}  // namespace mirelda::store

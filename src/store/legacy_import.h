#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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

// A legacy file opened for reading (never created), closed however the import ends. Raises when the
// file cannot be opened, before anything touches mirelda.db.
class LegacyFile {
  public:
    explicit LegacyFile(const std::filesystem::path& path);
    LegacyFile(const LegacyFile&) = delete;
    LegacyFile& operator=(const LegacyFile&) = delete;
    ~LegacyFile() { db_.close(); }

    const Database& db() const { return db_; }

  private:
    Database db_;
};

// "Imported {n} event(s), {n} ticket title(s), {n} sync checkpoint(s)."
std::string importedText(const LegacyImportResult& result);

}  // namespace mirelda::store

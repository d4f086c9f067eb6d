#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/database.h"

namespace mirelda::store {

// What an import added to mirelda.db, and what it left out.
struct LegacyImportResult {
    std::int64_t events = 0;
    std::int64_t tickets = 0;
    std::int64_t syncStates = 0;
    // Events new to mirelda.db whose occurred_at or ended_at, and checkpoints whose synced_until or
    // last_run_at, cannot be read as a date: nothing could place them, so they are not copied.
    std::int64_t unreadableEvents = 0;
    std::int64_t unreadableSyncStates = 0;
};

// Copies the events (with their highlights), ticket titles and sync checkpoints of a database of the
// previous generation of the tool into mirelda.db. Only adds what mirelda.db lacks, plus highlights
// on events it knows: running it twice adds nothing the second time. Reads the legacy file only;
// the caller opens it (without creating it) and closes it afterwards.
//
// Timestamps are written in the database form ("yyyy-MM-dd HH:mm:ss", UTC): a number (the previous
// tool wrote seconds since 1970) and any other form fromDbTime reads. A timestamp in no readable form
// stays as it is in created_at, updated_at and fetched_at, which nothing places on a day; an event or a
// checkpoint whose own dates cannot be read is left out and counted.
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

// "Imported {n} event(s), {n} ticket title(s), {n} sync checkpoint(s).", followed by " Left out {n}
// event(s) and {n} sync checkpoint(s) whose dates cannot be read." (either part alone) when some were.
std::string importedText(const LegacyImportResult& result);

}  // namespace mirelda::store

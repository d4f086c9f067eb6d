#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/database.h"

namespace mirelda::store {

// Raised when the database holds migrations this version does not know: a newer version wrote it, and
// this one must not write to it. The message names both versions.
class NewerDatabaseError : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
};

struct Migration {
    std::string name;
    std::vector<std::string> statements;
};

// Every migration of the program, oldest first.
const std::vector<Migration>& migrations();

// Applies the migrations not yet recorded in schema_migrations, in order, and returns their names.
// Each runs in a transaction of its own with its record, after reading schema_migrations again inside
// it: a process stopped at any moment leaves the schema before or after a migration, never between,
// and a migration another process applied meanwhile is skipped. While another process migrates, the
// call waits for it, calling `waitingForAnother` once when it has waited a second. A database that
// holds a migration this version does not know throws NewerDatabaseError and is left unchanged.
std::vector<std::string> runMigrations(const Database& db,
                                       const std::function<void()>& waitingForAnother = {});

}  // namespace mirelda::store

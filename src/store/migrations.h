#pragma once

#include <string>
#include <vector>

#include "store/database.h"

namespace mirelda::store {

struct Migration {
    std::string name;
    std::vector<std::string> statements;
};

// Every migration of the program, oldest first.
const std::vector<Migration>& migrations();

// Applies the migrations not yet recorded in schema_migrations, in order, and returns their names.
// No transaction: every statement creates only what is missing, so a run that stopped midway is
// completed by the next one.
std::vector<std::string> runMigrations(const Database& db);

}  // namespace mirelda::store

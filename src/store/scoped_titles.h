#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace mirelda::store {

// A ticket key of the code events and the latest of its titles that carries a scope.
struct ScopedTitle {
    std::string ref;
    std::string title;
};

// Whether a title carries a scope ("type(scope): …"); the reading only narrows the candidates down to
// titles of that shape.
using ScopeTest = std::function<bool(std::string_view title)>;

// For each ticket key of the stored GitHub and GitLab events whose titles carry a scope, the latest such
// title, in the order the keys first had one (by occurred_at, then id).
std::vector<ScopedTitle> readScopedTitles(const Database& db, const ScopeTest& hasScope);
// The statement readScopedTitles runs first, for checking its query plan.
std::string scopedTitlesQuery();

}  // namespace mirelda::store

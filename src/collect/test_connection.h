#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/settings.h"

namespace mirelda::collect {

// Checks that a source's service answers with the given settings (the form's values, saved or not)
// and that its credentials work, with one read-only request ("github", "gitlab", "jira", "teams").
// Returns the text shown on success ("Connected as ada."); fails with the message shown otherwise
// ("Fill in the fields of this source first." without sending anything). Stores nothing, except that
// the Microsoft Graph test may refresh the stored Microsoft access token.
std::string testConnection(std::string_view source, const store::Settings& settings,
                           const store::Database& db, std::stop_token stop = {});

}  // namespace mirelda::collect

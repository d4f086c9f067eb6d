/*
 * Resolves a source or account name to its settings, refuses unknown or unfilled ones before any
 * request is sent, and then runs the test from the account's catalogue entry.
 */
#include "collect/test_connection.h"

#include <stdexcept>

#include "base/errors.h"
#include "collect/service_messages.h"
#include "collect/source_accounts.h"
#include "collect/source_catalogue.h"

namespace mirelda::collect {

std::string testConnection(std::string_view source, const store::Settings& settings,
                           const store::Database& db, std::stop_token stop) {
    auto account = sourceAccountNamed(settings, source);
    if (!account) {
        if (store::parseAccountName(source)) {
            throw base::UsageError("There is no account \"" + std::string(source) + "\" in the settings.");
        }
        throw base::UsageError("Unknown source \"" + std::string(source) + "\": use " + sourceNameList() +
                               ".");
    }
    if (!store::isSourceConfigured(account->entry->settings, account->settings)) {
        throw std::runtime_error("Fill in the fields of this source first.");
    }
    try {
        return account->entry->testConnection(account->settings, db, stop);
    } catch (...) {
        // Must stay inside the handler, where the caught exception is still current, and must end
        // by throwing, since no return follows.
        rethrowSourceFailure(source);
    }
}

}  // namespace mirelda::collect

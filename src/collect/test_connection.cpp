#include "collect/test_connection.h"

#include <stdexcept>

#include "base/errors.h"
#include "collect/service_messages.h"
#include "collect/source_catalogue.h"

namespace mirelda::collect {

std::string testConnection(std::string_view source, const store::Settings& settings,
                           const store::Database& db, std::stop_token stop) {
    const SourceEntry* entry = sourceEntry(source);
    if (!entry) {
        throw base::UsageError("Unknown source \"" + std::string(source) + "\": use " + sourceNameList() +
                               ".");
    }
    if (!store::isSourceConfigured(entry->settings, settings)) {
        throw std::runtime_error("Fill in the fields of this source first.");
    }
    try {
        return entry->testConnection(settings, db, stop);
    } catch (...) {
        rethrowSourceFailure(source);
    }
}

}  // namespace mirelda::collect

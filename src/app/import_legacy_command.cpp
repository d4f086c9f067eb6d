#include "app/import_legacy_command.h"

#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "base/errors.h"
#include "store/database.h"
#include "store/legacy_import.h"
#include "store/migrations.h"

namespace mirelda::app {

using base::errorMessage;
using base::UsageError;

int importLegacyCommand(CommandContext& context) {
    if (context.args.empty() || context.args.front().empty()) {
        throw UsageError("Give the path of the file to import: mirelda import-legacy PATH");
    }
    if (context.args.size() > 1) {
        throw UsageError("import-legacy takes one path, " + std::to_string(context.args.size()) + " given.");
    }

    // A relative path names a file of the current folder, not of the configuration folder.
    auto path = std::filesystem::absolute(context.args.front());
    // Opened first: a file that cannot be read leaves mirelda.db untouched, even uncreated.
    std::optional<store::LegacyFile> legacy;
    try {
        legacy.emplace(path);
    } catch (const std::exception& e) {
        context.err << "Cannot open this file: " << errorMessage(e) << "\n";
        return exitFailure;
    }
    auto mirelda = openProgramDatabase(context);
    context.out << store::importedText(store::importLegacyDatabase(mirelda, legacy->db())) << "\n";
    return exitSuccess;
}

}  // namespace mirelda::app

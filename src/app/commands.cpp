#include "app/command_line.h"
#include "app/import_legacy_command.h"

namespace mirelda::app {

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"import-legacy", "import-legacy PATH",
         "copy the events, ticket titles and sync checkpoints of the previous tool's database file",
         importLegacyCommand},
    };
    return list;
}

}  // namespace mirelda::app

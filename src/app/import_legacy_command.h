#pragma once

#include "app/command_line.h"

namespace mirelda::app {

// `mirelda import-legacy PATH`: copies a database of the previous generation of the tool into
// mirelda.db and prints what it added.
int importLegacyCommand(CommandContext& context);

}  // namespace mirelda::app

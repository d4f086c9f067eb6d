#pragma once

#include "app/command_line.h"

namespace mirelda::app {

// `mirelda config [get KEY | set KEY VALUE|- | fill-env FILE|-]`: lists, reads and changes the settings
// from a terminal or a script, with the settings page's validation and save.
int configCommand(CommandContext& context);

}  // namespace mirelda::app

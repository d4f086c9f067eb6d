#pragma once

#include "app/command_line.h"

namespace mirelda::app {

// `mirelda add call|note --title TEXT [--text TEXT] [--date DAY] --start HH:MM [--end HH:MM]`: adds a
// call or a note by hand, checked as the window's dialog checks it.
int addCommand(CommandContext& context);

}  // namespace mirelda::app

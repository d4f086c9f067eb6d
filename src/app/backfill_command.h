#pragma once

#include "app/command_line.h"

namespace mirelda::app {

// `mirelda backfill --since DAY [--until DAY] [--sources LIST] [--delay SECONDS]`: the settings page's
// backfill, printing each line as it is written. Exits 0 when every day was collected, 1 when it
// stopped (a problem, Ctrl-C or SIGTERM), 2 when refused at the start.
int backfillCommand(CommandContext& context);

// `mirelda test-connection SOURCE` (a source name): the settings page's connection test with the
// saved settings; the success text on the standard output, the failure on the error output (exit 1).
int testConnectionCommand(CommandContext& context);

}  // namespace mirelda::app

#pragma once

#include "app/command_line.h"

namespace mirelda::host {

// Opens the window and runs until it is closed; returns the process exit status.
int openWindow(const app::GlobalOptions& globals, int argc, char** argv);

}  // namespace mirelda::host

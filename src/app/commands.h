#pragma once

#include <string>

#include "app/command_line.h"

namespace mirelda::app {

// One function per command; the table in commands.cpp names them.
int runCollectCommand(CommandContext& context);
int runStandupCommand(CommandContext& context);
std::string standupUsage();
int signInCommand(CommandContext& context);
int signOutCommand(CommandContext& context);
int searchCommand(CommandContext& context);
int exportCommand(CommandContext& context);
int timesheetCommand(CommandContext& context);
std::string timesheetUsage();

}  // namespace mirelda::app

#pragma once

#include <string>

namespace mirelda::app {

// The manual page mirelda(1), in roff, written from the same tables as --help: adding a command or a
// global option adds it here too. The build runs `mirelda --help-man` to install it.
std::string manualPage();

// The bash completion script for mirelda, from the same tables: commands, global options, the words
// and options each command's usage names, setting keys, source names and endpoint names. The build runs
// `mirelda --help-bash-completion` to install it.
std::string bashCompletion();

}  // namespace mirelda::app

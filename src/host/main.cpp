/*
 * Passes the arguments to the command line code with a callback that opens the window; argc and
 * argv go along in their original form for the toolkit.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "host/window.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return mirelda::app::runCommandLine(args, std::cout, std::cerr,
                                        [&](const mirelda::app::GlobalOptions& globals) {
                                            return mirelda::host::openWindow(globals, argc, argv);
                                        });
}

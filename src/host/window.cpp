/*
 * Passes the global automation setting and the program's arguments on to the platform window.
 */
#include "host/window.h"

#include "host/platform.h"

namespace mirelda::host {

int openWindow(const app::GlobalOptions& globals, int argc, char** argv) {
    return runPlatformWindow(WindowOptions{.automation = globals.automation}, argc, argv);
}

}  // namespace mirelda::host

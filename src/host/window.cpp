#include "host/window.h"

#include <iostream>

namespace mirelda::host {

int openWindow(const app::GlobalOptions&, int, char**) {
    std::cerr << "Mirelda: the window is not available in this build.\n";
    return app::exitFailure;
}

}  // namespace mirelda::host

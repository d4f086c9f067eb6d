#pragma once

namespace mirelda::host {

struct WindowOptions {
    // Lets a WebDriver session drive the window (end-to-end tests only).
    bool automation = false;
};

// Opens the program's one window on this platform's toolkit and runs until it is closed; returns the
// process exit status. Each platform provides its own (gtk/gtk_host.cpp).
int runPlatformWindow(const WindowOptions& options, int argc, char** argv);

}  // namespace mirelda::host

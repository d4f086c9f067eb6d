#pragma once

#include <optional>
#include <string>

namespace mirelda::host {

struct WindowOptions {
    // Lets a WebDriver session drive the window (end-to-end tests only).
    bool automation = false;
    // The name a later start of the program finds this window by, to raise it instead of opening a
    // window of its own; none when every start opens its own window.
    std::optional<std::string> instanceId;
};

// Opens the program's one window on this platform's toolkit and runs until it is closed; returns the
// process exit status. When a window of the same `instanceId` is open already, raises that one instead
// and returns 0. Each platform provides its own (gtk/gtk_host.cpp).
int runPlatformWindow(const WindowOptions& options, int argc, char** argv);

}  // namespace mirelda::host

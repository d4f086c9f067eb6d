#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

namespace mirelda::host::gtk {

// The window's zoom, as desktop programs with web content have it: Ctrl+plus (or Ctrl+=) one step
// larger, Ctrl+minus one step smaller, Ctrl+0 back to 100 %, on the main keys and the keypad. The
// whole page scales (text, boxes and images), so the page reflows as in a narrower window. The level
// is kept in `stateFile` (a key file of the window's own state, beside its web storage) and applied
// again at the next start; a missing or unreadable file means 100 %.
void followZoomKeys(GtkWidget* window, WebKitWebView* view, const std::filesystem::path& stateFile);

}  // namespace mirelda::host::gtk

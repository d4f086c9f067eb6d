#include "host/gtk/gtk_zoom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <string>

namespace mirelda::host::gtk {
namespace {

// The steps browsers offer, from half the size to three times it.
constexpr std::array<double, 12> zoomSteps = {0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double defaultZoom = 1.0;
constexpr const char* stateGroup = "window";
constexpr const char* zoomKey = "zoom";

struct ZoomState {
    WebKitWebView* view;
    std::filesystem::path file;
};

// The step `direction` steps away from `level` (a level between two steps moves to the nearer one
// in that direction).
double steppedZoom(double level, int direction) {
    constexpr double tolerance = 0.001;
    if (direction > 0) {
        auto next = std::find_if(zoomSteps.begin(), zoomSteps.end(),
                                 [&](double step) { return step > level + tolerance; });
        return next == zoomSteps.end() ? level : *next;
    }
    auto previous = std::find_if(zoomSteps.rbegin(), zoomSteps.rend(),
                                 [&](double step) { return step < level - tolerance; });
    return previous == zoomSteps.rend() ? level : *previous;
}

double storedZoom(const std::filesystem::path& file) {
    g_autoptr(GKeyFile) keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return defaultZoom;
    }
    g_autoptr(GError) error = nullptr;
    double level = g_key_file_get_double(keys, stateGroup, zoomKey, &error);
    if (error || !std::isfinite(level)) {
        return defaultZoom;
    }
    return std::clamp(level, zoomSteps.front(), zoomSteps.back());
}

// Kept with the rest of the file's keys; a write that fails only loses the level for the next start.
void storeZoom(const std::filesystem::path& file, double level) {
    g_autoptr(GKeyFile) keys = g_key_file_new();
    g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_double(keys, stateGroup, zoomKey, level);
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_save_to_file(keys, file.c_str(), &error)) {
        std::cerr << "Mirelda could not keep the zoom level for the next start: " << error->message << "\n";
    }
}

gboolean onZoomKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& state = *static_cast<ZoomState*>(data);
    GdkModifierType modifiers = gtk_accelerator_get_default_mod_mask();
    if ((event->state & modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) {
        return FALSE;
    }
    double level = webkit_web_view_get_zoom_level(state.view);
    double next = level;
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            next = steppedZoom(level, 1);
            break;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            next = steppedZoom(level, -1);
            break;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            next = defaultZoom;
            break;
        default:
            return FALSE;
    }
    if (next != level) {
        webkit_web_view_set_zoom_level(state.view, next);
        storeZoom(state.file, next);
    }
    return TRUE;
}

}  // namespace

void followZoomKeys(GtkWidget* window, WebKitWebView* view, const std::filesystem::path& stateFile) {
    auto* state = new ZoomState{view, stateFile};
    webkit_web_view_set_zoom_level(view, storedZoom(stateFile));
    // On the window, before the view sees the key: the page never takes these keys for itself.
    g_signal_connect_data(
        window, "key-press-event", G_CALLBACK(onZoomKey), state,
        [](gpointer data, GClosure*) { delete static_cast<ZoomState*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace mirelda::host::gtk

/*
 * Opens addresses and shows files through the desktop, using GIO. Both public functions can end in
 * the same default-handler launch, which turns a failure into an exception; revealing an item
 * first tries the file manager over D-Bus.
 */
#include "host/gtk/gtk_opener.h"

#include <gio/gio.h>

#include <stdexcept>

namespace mirelda::host::gtk {
namespace {

// A file manager that never answers must not hold the caller for long.
constexpr int fileManagerTimeoutMs = 5000;

void launchDefault(const std::string& uri) {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        throw std::runtime_error("Could not open " + uri + ": " + (error ? error->message : "no handler") +
                                 ".");
    }
}

std::string fileUri(const std::filesystem::path& path) {
    g_autoptr(GError) error = nullptr;
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        throw std::runtime_error("Cannot show " + path.string() + ": " +
                                 (error ? error->message : "bad path") + ".");
    }
    return uri;
}

}  // namespace

void openUrl(const std::string& url) {
    launchDefault(url);
}

void revealItem(const std::filesystem::path& item) {
    std::filesystem::path absolute = std::filesystem::absolute(item);
    std::string uri = fileUri(absolute);

    // Without a session bus or a file manager answering on it, the folder opens instead.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        const char* uris[] = {uri.c_str(), nullptr};
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, fileManagerTimeoutMs, nullptr, nullptr);
        // No reply covers a missing service, an error and a timeout alike; each falls through to
        // opening the parent folder.
        if (reply) {
            return;
        }
    }
    launchDefault(fileUri(absolute.parent_path()));
}

}  // namespace mirelda::host::gtk

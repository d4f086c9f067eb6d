#include "host/gtk/gtk_opener.h"

#include <gio/gio.h>

#include <memory>
#include <stdexcept>

namespace mirelda::host::gtk {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct CharFree {
    void operator()(char* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<char, CharFree>;

// A file manager that never answers must not hold the caller for long.
constexpr int fileManagerTimeoutMs = 5000;

void launchDefault(const std::string& uri) {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
        ErrorPtr error(raw);
        throw std::runtime_error("Could not open " + uri + ": " + (error ? error->message : "no handler") +
                                 ".");
    }
}

std::string fileUri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    OwnedText uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    ErrorPtr error(raw);
    if (!uri) {
        throw std::runtime_error("Cannot show " + path.string() + ": " +
                                 (error ? error->message : "bad path") + ".");
    }
    return uri.get();
}

}  // namespace

void openUrl(const std::string& url) {
    launchDefault(url);
}

void revealItem(const std::filesystem::path& item) {
    std::filesystem::path absolute = std::filesystem::absolute(item);
    std::string uri = fileUri(absolute);

    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr busError(raw);
    if (bus) {
        const char* uris[] = {uri.c_str(), nullptr};
        raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, fileManagerTimeoutMs, nullptr, &raw);
        ErrorPtr callError(raw);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
    }
    launchDefault(fileUri(absolute.parent_path()));
}

}  // namespace mirelda::host::gtk

/* The floor of the start-up benchmark: the least a WebKitGTK window showing one static page costs.
 * It reports "first page drawn." on stderr once the page has painted, as mirelda does.
 *   webkit_floor [--no-acceleration] [--document-viewer] [--no-page-cache]
 * The options apply one by one the memory settings mirelda uses, to measure what each changes. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Floor</title></head>"
    "<body><header><b>Floor</b></header><main>One static page.</main><footer>footer</footer>"
    "<script>requestAnimationFrame(() => setTimeout(() => "
    "window.webkit.messageHandlers.floor.postMessage('shown'), 0));</script></body></html>";

static void onShown(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
    (void)manager;
    (void)result;
    (void)data;
    g_printerr("first page drawn.\n");
}

int main(int argc, char **argv) {
    gboolean noAcceleration = FALSE, documentViewer = FALSE, noPageCache = FALSE;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--no-acceleration") == 0) noAcceleration = TRUE;
        else if (strcmp(argv[i], "--document-viewer") == 0) documentViewer = TRUE;
        else if (strcmp(argv[i], "--no-page-cache") == 0) noPageCache = TRUE;
    }
    if (!gtk_init_check(NULL, NULL)) {
        g_printerr("webkit_floor: no display\n");
        return 1;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::floor", G_CALLBACK(onShown), NULL);
    webkit_user_content_manager_register_script_message_handler(manager, "floor");
    WebKitSettings *settings = webkit_settings_new();
    if (noAcceleration)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (noPageCache) webkit_settings_set_enable_page_cache(settings, FALSE);
    WebKitWebView *view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "settings", settings, NULL));
    if (documentViewer)
        webkit_web_context_set_cache_model(webkit_web_view_get_context(view), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

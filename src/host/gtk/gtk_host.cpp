// The GTK 3 + WebKitGTK 4.1 window: one web view showing the pages compiled into the program, locked
// to them, talking to the program through one script message handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/startup.h"
#include "base/errors.h"
#include "base/identity.h"
#include "base/text.h"
#include "host/gtk/gtk_clipboard.h"
#include "host/gtk/gtk_opener.h"
#include "host/gtk/gtk_zoom.h"
#include "host/platform.h"
#include "host/ui_files.h"
#include "store/database.h"

namespace mirelda::host {
namespace {

// The name the page calls through: window.webkit.messageHandlers.mirelda.postMessage(...).
constexpr const char* messageHandlerName = "mirelda";
// What WebDriver clients must ask for as browserName.
constexpr const char* automationBrowserName = "mirelda";
constexpr int windowWidth = 1280;
constexpr int windowHeight = 860;
constexpr int minimumWidth = 720;
constexpr int minimumHeight = 480;

// Runs `work` on the GTK thread: at once when already there, else at the main loop's next turn.
// `priority` G_PRIORITY_DEFAULT_IDLE lets what is already waiting go first (the reply of the call that
// asked for the work).
void onGtkThread(std::function<void()> work, int priority = G_PRIORITY_DEFAULT) {
    auto* task = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct Host {
    bool automation = false;
    // None until the window opens, and again once it is gone.
    GtkWidget* window = nullptr;
    std::unique_ptr<WebKitWebContext, ObjectUnref> context;
    WebKitWebView* view = nullptr;
    std::unique_ptr<app::Application> program;
    // The user chose "Close" over the job that runs: the window closes without asking again.
    bool closeConfirmed = false;
};

// Pushes go through a function call with the payload as an argument: no text of the payload is ever
// spliced into script.
void pushToPage(Host& host, const std::string& event, const app::Json& payload) {
    std::string payloadJson = payload.dump();
    onGtkThread([&host, event, payloadJson] {
        if (!host.view) {
            return;
        }
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "event", "s", event.c_str());
        g_variant_dict_insert(&args, "payload", "s", payloadJson.c_str());
        webkit_web_view_call_async_javascript_function(
            host.view, "if (window.mireldaReceive) window.mireldaReceive(event, JSON.parse(payload));", -1,
            g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
    auto& host = *static_cast<Host*>(data);
    g_autofree char* json = jsc_value_to_json(message, 0);
    std::string messageJson = json ? json : "";
    JSCContext* jsContext = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    host.program->bridge().dispatchMessage(
        messageJson, [reply, jsContext](const app::Bridge::Outcome& outcome) {
            // The page reads the kind back from the rejection's text (app.js `call`).
            std::string text = outcome.ok ? outcome.value.dump() : app::rejectionText(outcome);
            onGtkThread([reply, jsContext, ok = outcome.ok, text = std::move(text)] {
                if (ok) {
                    webkit_script_message_reply_return_value(
                        reply, jsc_value_new_from_json(jsContext, text.c_str()));
                } else {
                    webkit_script_message_reply_return_error_message(reply, text.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(jsContext);
            });
        });
    return TRUE;
}

void serveUiFile(WebKitURISchemeRequest* request, gpointer) {
    const UiFile& file = uiFileFor(webkit_uri_scheme_request_get_path(request));
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(file.data, static_cast<gssize>(file.size), nullptr);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.size));
    webkit_uri_scheme_response_set_content_type(response, std::string(file.mimeType).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(contentSecurityPolicy).c_str());
    // The type goes into the headers too: once headers are given, WebKit checks nosniff against them.
    soup_message_headers_append(headers, "Content-Type", std::string(file.mimeType).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// The view never leaves the program's pages: web addresses go to the browser, new windows are refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    auto& host = *static_cast<Host*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        base::startsWithNoCase(uri, std::string(uiScheme) + ":")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (base::startsWithNoCase(uri, "http://") || base::startsWithNoCase(uri, "https://")) {
        host.program->bridge().dispatch(
            "openUrl", app::Json{{"url", uri}}, [uri](const app::Bridge::Outcome& outcome) {
                if (!outcome.ok) {
                    std::cerr << "Mirelda: could not open " << uri << ": " << outcome.error << "\n";
                }
            });
    }
    return TRUE;
}

// Closes the window for good, as confirmed (on the GTK thread).
void closeWindow(Host& host) {
    host.closeConfirmed = true;
    if (host.window) {
        gtk_window_close(GTK_WINDOW(host.window));
    }
}

// The page asks the question in a dialog of its own; a page that cannot (it failed to load, or its
// script is not there yet) does not keep the window open.
void askBeforeClosing(Host& host, const std::string& question) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "question", "s", question.c_str());
    webkit_web_view_call_async_javascript_function(
        host.view, "return Boolean(window.mirelda && window.mirelda.askToClose(question));", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) asked =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (!asked || !jsc_value_to_boolean(asked)) {
                closeWindow(*static_cast<Host*>(data));
            }
        },
        &host);
}

// Closing the window ends the program, and with it the job it runs (after the job's current step):
// while one runs, the user is asked first.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    if (host.closeConfirmed || !host.view) {
        return FALSE;
    }
    auto question = host.program->closeQuestion();
    if (!question) {
        return FALSE;
    }
    askBeforeClosing(host, *question);
    return TRUE;
}

WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
    return static_cast<Host*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, automationBrowserName);
    webkit_application_info_set_version(info, MIRELDA_VERSION_MAJOR, MIRELDA_VERSION_MINOR,
                                        MIRELDA_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
}

// Changes one of GTK's settings as the desktop would; blocks the calling worker until the GTK thread
// applied it.
void changeGtkSetting(const std::function<void(GtkSettings*)>& change) {
    std::promise<void> done;
    onGtkThread([&done, &change] {
        change(gtk_settings_get_default());
        done.set_value();
    });
    done.get_future().wait();
}

// The logo the pages use is also the window's icon.
void setWindowIcon(GtkWindow* window) {
    const UiFile& logo = uiFileFor("/logo.png");
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
    bool read = gdk_pixbuf_loader_write(loader, logo.data, logo.size, nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    if (read) {
        gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
    }
}

// The desktop's interface font family, as GTK has it ("Cantarell 11" gives "Cantarell"); empty when GTK
// names only the generic sans-serif family (its own default is "Sans").
std::string desktopFontFamily() {
    g_autofree char* fontName = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &fontName, nullptr);
    if (!fontName) {
        return {};
    }
    PangoFontDescription* description = pango_font_description_from_string(fontName);
    const char* families = pango_font_description_get_family(description);
    std::string family = families ? families : "";
    pango_font_description_free(description);
    family = base::trim(std::string_view(family).substr(0, family.find(',')));
    for (const char* generic : {"sans", "sans serif", "sans-serif", "system-ui"}) {
        if (base::equalsNoCase(family, generic)) {
            return {};
        }
    }
    return family;
}

// The pages' text is in sans-serif, made the desktop's own font here: WebKitGTK does not take CSS's
// system-ui for GTK's font (it finds no such family here), and each family a page names that is not
// installed costs a font lookup for every size and weight as the first page is laid out.
void applyDesktopFont(WebKitSettings* settings) {
    std::string family = desktopFontFamily();
    // WebKit's own default, for a desktop that names only the generic family.
    webkit_settings_set_sans_serif_font_family(settings, family.empty() ? "sans-serif" : family.c_str());
}

// A desktop that changes its font while the window is open redraws the pages in the new one.
void followDesktopFont(WebKitWebView* view) {
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-font-name",
                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                applyDesktopFont(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(data)));
                            }),
                            view, G_CONNECT_DEFAULT);
}

WebKitSettings* viewSettings() {
    WebKitSettings* settings = webkit_settings_new();
    applyDesktopFont(settings);
    // The pages are plain documents: no GPU compositing, no WebGL, no back-forward cache, no plug-ins.
    // This is most of the memory a web view costs here.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    return settings;
}

// Date and time fields draw their parts in the order of the web process's language, which is "C"
// (month first) unless told: hand it the system's time locale, or day-month-year when there is none.
std::string dateFieldLanguage() {
    std::string name = g_get_language_names_with_category("LC_TIME")[0];
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return "en-GB";
    }
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

void raiseWindow(GApplication*, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    if (host.window) {
        gtk_window_present(GTK_WINDOW(host.window));
    }
}

void forgetWindow(GtkWidget*, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    host.window = nullptr;
    host.view = nullptr;
}

void onActivate(GtkApplication* application, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    if (host.window) {
        // Another start of the program on this folder: this window comes to the front instead.
        raiseWindow(G_APPLICATION(application), data);
        return;
    }
    host.window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(host.window), std::string(base::productName).c_str());
    gtk_window_set_default_size(GTK_WINDOW(host.window), windowWidth, windowHeight);
    GdkGeometry geometry{};
    geometry.min_width = minimumWidth;
    geometry.min_height = minimumHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(host.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // Installed, the icon comes from the icon theme under the application id, as the desktop entry's
    // does; run from the build folder, where no theme has it, the window shows the logo compiled in.
    std::string iconName(base::applicationId);
    gtk_window_set_default_icon_name(iconName.c_str());
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName.c_str())) {
        setWindowIcon(GTK_WINDOW(host.window));
    }

    // Web storage (the theme choice) lives beside the database, so --config-dir keeps runs apart; the
    // web cache is made again at will, so it goes to the cache folder (where backups leave it out).
    std::filesystem::path config = store::configDirectory();
    std::string dataDir = (config / "web-data").string();
    std::filesystem::path cache = store::cacheDirectory() / "web-cache";
    if (cache != config / "web-cache") {
        std::error_code ec;
        std::filesystem::remove_all(config / "web-cache", ec);  // where earlier versions kept it
    }
    std::string cacheDir = cache.string();
    g_autoptr(WebKitWebsiteDataManager) dataManager = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    host.context.reset(webkit_web_context_new_with_website_data_manager(dataManager));
    webkit_web_context_set_cache_model(host.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string language = dateFieldLanguage();
    const char* languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(host.context.get(), languages);
    std::string scheme(uiScheme);
    webkit_web_context_register_uri_scheme(host.context.get(), scheme.c_str(), serveUiFile, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (host.automation) {
        webkit_web_context_set_automation_allowed(host.context.get(), TRUE);
        g_signal_connect(host.context.get(), "automation-started", G_CALLBACK(onAutomationStarted), &host);
    }

    g_autoptr(WebKitUserContentManager) contentManager = webkit_user_content_manager_new();
    g_signal_connect(contentManager,
                     (std::string("script-message-with-reply-received::") + messageHandlerName).c_str(),
                     G_CALLBACK(onScriptMessage), &host);
    webkit_user_content_manager_register_script_message_handler_with_reply(contentManager, messageHandlerName,
                                                                           nullptr);
    g_autoptr(WebKitSettings) settings = viewSettings();
    host.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", host.context.get(), "settings", settings, "user-content-manager",
        contentManager, "is-controlled-by-automation", host.automation ? TRUE : FALSE, nullptr));
    g_signal_connect(host.view, "decide-policy", G_CALLBACK(onDecidePolicy), &host);
    followDesktopFont(host.view);
    g_signal_connect_swapped(host.view, "close", G_CALLBACK(gtk_widget_destroy), host.window);
    g_signal_connect(host.window, "delete-event", G_CALLBACK(onDeleteEvent), &host);
    g_signal_connect(host.window, "destroy", G_CALLBACK(forgetWindow), &host);

    // The zoom is the window's own state, kept beside its web storage (the theme choice), not a
    // setting: it belongs to this window on this screen, as its web storage does.
    gtk::followZoomKeys(host.window, host.view, config / "window-state.ini");
    gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
    webkit_web_view_load_uri(host.view, std::string(startPageUrl).c_str());
    gtk_widget_show_all(host.window);
    gtk_widget_grab_focus(GTK_WIDGET(host.view));
}

// The window's GApplication, and what finds this instance of the window from another process. The
// window's application always has the program's id: the desktop ties the window to its entry and icon
// by it. It is also the instance's name for the default folder; a folder named with --config-dir is
// found by a second, windowless application of its own name instead.
struct Instance {
    std::unique_ptr<GtkApplication, ObjectUnref> window;
    std::unique_ptr<GApplication, ObjectUnref> folder;

    // The application that was found registered by another process (activating it raises that window),
    // or none when this process is the instance.
    GApplication* elsewhere() const {
        GApplication* unique = folder ? folder.get() : G_APPLICATION(window.get());
        return g_application_get_is_registered(unique) && g_application_get_is_remote(unique) ? unique
                                                                                              : nullptr;
    }
};

// Registers an instance under its id; false when it could not be (it is then left unregistered). Without a
// session bus there is no other instance to find, and registering succeeds as the only one.
bool registerInstance(GApplication* application) {
    g_autoptr(GError) error = nullptr;
    if (g_application_register(application, nullptr, &error)) {
        return true;
    }
    std::cerr << "Mirelda could not look for a window already open (" << error->message
              << "); this one opens on its own.\n";
    return false;
}

Instance startInstance(const WindowOptions& options) {
    std::string id(base::applicationId);
    Instance instance;
    if (options.instanceId == id) {
        instance.window.reset(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
        if (registerInstance(G_APPLICATION(instance.window.get()))) {
            return instance;
        }
    }
    instance.window.reset(gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
    if (options.instanceId && options.instanceId != id) {
        // Made after the window's application, which stays the process's default one.
        instance.folder.reset(g_application_new(options.instanceId->c_str(), G_APPLICATION_DEFAULT_FLAGS));
        if (!registerInstance(instance.folder.get())) {
            instance.folder.reset();
        }
    }
    return instance;
}

}  // namespace

int runPlatformWindow(const WindowOptions& options, int argc, char** argv) {
    // One identity for the window, the task switcher and the desktop entry: X11's WM_CLASS becomes
    // (application id, product name), the entry's file name and its StartupWMClass. The name must be
    // set before GTK starts, the class after (starting derives one from the name).
    g_set_prgname(std::string(base::applicationId).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "Mirelda cannot open its window: no graphical display is available.\n";
        return app::exitFailure;
    }
    gdk_set_program_class(std::string(base::productName).c_str());
    Instance instance = startInstance(options);
    if (GApplication* open = instance.elsewhere()) {
        // A window of this folder is open in another process: running hands it the activation, which
        // brings it to the front, and returns 0.
        return g_application_run(open, argc > 0 ? 1 : 0, argv);
    }
    Host host;
    host.automation = options.automation;
    host.program = std::make_unique<app::Application>(
        app::HostServices{
            .openUrl = [](const std::string& url) { gtk::openUrl(url); },
            .revealItem = [](const std::filesystem::path& item) { gtk::revealItem(item); },
            .push = [&host](const std::string& event,
                            const app::Json& payload) { pushToPage(host, event, payload); },
            .copyRich =
                [](const std::string& text, const std::string& html) {
                    std::promise<void> done;
                    onGtkThread([&done, &text, &html] {
                        gtk::copyTextAndHtml(text, html);
                        done.set_value();
                    });
                    done.get_future().wait();
                },
        },
        app::StartupOptions{.automation = options.automation});
    // The database opens and the first page is read while GTK and WebKit start.
    host.program->prepare();
    if (options.automation) {
        // The system's colour preference, as a desktop setting would change it.
        host.program->bridge().add("test.preferDark", [](const app::Json& args, std::stop_token) {
            app::Arguments a("test.preferDark", args);
            bool dark = a.flag("dark");
            a.finish();
            changeGtkSetting([dark](GtkSettings* settings) {
                g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
            });
            return app::Json::object();
        });
        // Text alone at `percent` of its size, as a desktop's larger text would draw it (boxes and images
        // keep theirs); 100 ends it.
        host.program->bridge().add("test.textZoom", [&host](const app::Json& args, std::stop_token) {
            app::Arguments a("test.textZoom", args);
            double level = static_cast<double>(a.integer("percent")) / 100.0;
            a.finish();
            onGtkThread([&host, level] {
                if (host.view) {
                    webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(host.view), level != 1.0);
                    webkit_web_view_set_zoom_level(host.view, level);
                }
            });
            return app::Json::object();
        });
        // A key pressed on the window as the window system delivers it (WebDriver's keys go to the page
        // only, past the window's own shortcuts): `key` is its GDK name ("plus", "minus", "0").
        host.program->bridge().add("test.windowKey", [&host](const app::Json& args, std::stop_token) {
            app::Arguments a("test.windowKey", args);
            std::string key = a.text("key");
            bool control = a.flag("control");
            a.finish();
            std::promise<void> done;
            onGtkThread([&host, &done, &key, control] {
                if (host.window) {
                    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
                    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(host.window)));
                    event->key.keyval = gdk_keyval_from_name(key.c_str());
                    event->key.state = control ? GDK_CONTROL_MASK : 0;
                    event->key.time = GDK_CURRENT_TIME;
                    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                                    gtk_widget_get_display(host.window))));
                    gtk_widget_event(host.window, event);
                    gdk_event_free(event);
                }
                done.set_value();
            });
            done.get_future().wait();
            return app::Json::object();
        });
        // The desktop's interface font, as a desktop setting would change it ("DejaVu Sans Mono 10").
        host.program->bridge().add("test.desktopFont", [](const app::Json& args, std::stop_token) {
            app::Arguments a("test.desktopFont", args);
            std::string name = a.text("name");
            a.finish();
            changeGtkSetting([&name](GtkSettings* settings) {
                g_object_set(settings, "gtk-font-name", name.c_str(), nullptr);
            });
            return app::Json::object();
        });
    }

    // The page's "Close" in the question asked before closing while a job runs.
    host.program->bridge().add("closeWindow", [&host](const app::Json& args, std::stop_token) {
        app::Arguments("closeWindow", args).finish();
        onGtkThread([&host] { closeWindow(host); }, G_PRIORITY_DEFAULT_IDLE);
        return app::Json::object();
    });
    if (options.automation) {
        // The window manager's close button, which WebDriver has no command for.
        host.program->bridge().add("test.closeWindow", [&host](const app::Json& args, std::stop_token) {
            app::Arguments("test.closeWindow", args).finish();
            onGtkThread(
                [&host] {
                    if (host.window) {
                        gtk_window_close(GTK_WINDOW(host.window));
                    }
                },
                G_PRIORITY_DEFAULT_IDLE);
            return app::Json::object();
        });
    }

    g_signal_connect(instance.window.get(), "activate", G_CALLBACK(onActivate), &host);
    if (instance.folder) {
        g_signal_connect(instance.folder.get(), "activate", G_CALLBACK(raiseWindow), &host);
    }
    // The command line was read already; GTK gets only the program name.
    int status = g_application_run(G_APPLICATION(instance.window.get()), argc > 0 ? 1 : 0, argv);
    // The window is gone: the display hears of it now, and a later start no longer finds this process,
    // which may still wait below for a job to end its current step.
    gdk_display_flush(gdk_display_get_default());
    instance = {};
    // The program's calls may still push to the view: it goes first, the web context after it.
    host.view = nullptr;
    host.program.reset();
    host.context.reset();
    return status;
}

}  // namespace mirelda::host

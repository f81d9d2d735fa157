/*
 * Puts the platform's desktop application on GTK 3, WebKitGTK and an Ayatana app indicator.
 * DesktopApp::build initialises the toolkit, then Impl::create_tray builds the indicator and its
 * menu when the options ask for a tray, and Impl::create_window builds the web context, the web
 * view and the top-level window. The window and web view signals are connected with the Impl as
 * their data and forwarded to the caller's Handlers as tray, window and script-message events.
 * GtkWindowHandle and WebPage are the Window and Page those handlers receive; WebPage carries
 * script answers and print requests from any thread to the UI thread through idle callbacks. run
 * and stop drive gtk_main, while exit and end_process end the process at once.
 */
#include "platform/desktop_app.hpp"

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace pelmar::platform {

namespace {

// Formats an error as `StartupError { kind: K, details: "D" }`, with a backslash before each quote
// and backslash of the details; e.g. kind Tray with details `say "hi"` gives `StartupError { kind:
// Tray, details: "say \"hi\"" }`. The kind is written as it stands.
std::string startup_error(std::string_view kind, std::string_view details) {
    std::string text = "StartupError { kind: ";
    text += kind;
    text += ", details: \"";
    for (char c : details) {
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
    }
    text += "\" }";
    return text;
}

// Takes ownership of `error`: its message is copied out and the error freed, so the caller must
// not free it again; a null error reads as "unknown error".
std::string take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// The light appearance whatever the desktop's setting: a dark variant requested through the
// environment is dropped before the toolkit reads it, and the dark preference is switched off.
void drop_dark_theme_variant_from_environment() {
    // GTK_THEME holds a theme name, optionally followed by ":variant"; everything from the first
    // colon on is dropped, so "Adwaita:dark" becomes "Adwaita". An unset variable, or one without
    // a colon, is left untouched.
    const char* theme = std::getenv("GTK_THEME");
    if (theme == nullptr) return;
    std::string name = theme;
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos) return;
    name.erase(colon);
    g_setenv("GTK_THEME", name.c_str(), TRUE);
}

// Each setting is written only when it differs: a write reloads the whole theme.
void force_light_settings() {
    // Without a default settings object nothing is changed; build calls this only after
    // gtk_init_check has succeeded.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    if (prefer_dark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    // The theme name goes through light_theme_name, so "Adwaita-dark" is rewritten as "Adwaita"; a
    // name without the suffix gives nullopt and is not written. The toolkit's string is freed
    // first, since `light` holds its own copy.
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
    if (theme_name != nullptr) {
        const std::optional<std::string> light = light_theme_name(theme_name);
        g_free(theme_name);
        if (light) g_object_set(settings, "gtk-theme-name", light->c_str(), nullptr);
    }
}

// Creates the folder and any missing parents, open to the user only (mode 0700); a folder that
// already exists counts as success.
bool make_directory(const std::string& path) {
    return g_mkdir_with_parents(path.c_str(), 0700) == 0;
}

// Writes `text` to `path` through a temporary file beside it, so that a reader never sees half.
bool write_file_atomically(const std::string& path, const std::string& text) {
    // The temporary name carries the process id, so two processes writing the same file use
    // different temporaries; e.g. "a.svg" is first written as "a.svg.1234.tmp". When the rename
    // fails the temporary is removed and the target keeps its old content.
    const std::string temp_path = path + "." + std::to_string(getpid()) + ".tmp";
    if (!g_file_set_contents(temp_path.c_str(), text.data(), static_cast<gssize>(text.size()),
                             nullptr))
        return false;
    if (g_rename(temp_path.c_str(), path.c_str()) != 0) {
        g_unlink(temp_path.c_str());
        return false;
    }
    return true;
}

// Where an icon theme folder keeps a scalable application icon.
std::string scalable_icon_path(const std::string& theme_path, const std::string& icon_name) {
    // E.g. theme path "/opt/x/icons" and icon name "tray-glyph" give
    // "/opt/x/icons/hicolor/scalable/apps/tray-glyph.svg".
    return theme_path + "/hicolor/scalable/apps/" + icon_name + ".svg";
}

}  // namespace

// Draws each pixel of the RGBA buffer that is not fully transparent as a black 1×1 square,
// gathered into one path per alpha value; the colour channels are ignored, so only shape and
// translucency survive. The buffer must hold width*height*4 bytes, which create_tray checks. E.g.
// a pixel at (3, 2) with alpha 255 adds "M3 2h1v1h-1z" to the path with fill-opacity 1.0000.
std::string symbolic_svg(const std::vector<std::uint8_t>& rgba, int width, int height) {
    std::map<int, std::string> paths;  // by alpha, ascending
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The alpha of pixel (x, y) is its fourth byte, at offset (y*width + x)*4 + 3.
            const int alpha = rgba[static_cast<std::size_t>((y * width + x) * 4 + 3)];
            if (alpha == 0) continue;
            std::string& d = paths[alpha];
            d.append("M").append(std::to_string(x)).append(" ").append(std::to_string(y));
            d.append("h1v1h-1z");
        }
    }
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                       std::to_string(width) + "\" height=\"" + std::to_string(height) +
                       "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                       std::to_string(height) + "\">\n";
    // The map yields alpha values in ascending order, so the same pixels always give the same
    // text; e.g. alpha 128 is written as fill-opacity "0.5020".
    for (const auto& [alpha, d] : paths) {
        char opacity[16];
        std::snprintf(opacity, sizeof opacity, "%.4f", alpha / 255.0);
        text += std::string("<path fill=\"#000000\" fill-opacity=\"") + opacity + "\" d=\"" + d +
                "\"/>\n";
    }
    return text + "</svg>\n";
}

// The name without a trailing "-dark", compared without regard to ASCII case, so "Adwaita-Dark"
// gives "Adwaita"; nullopt when the suffix is absent or the name is no longer than the suffix, so
// "-dark" alone also gives nullopt.
std::optional<std::string> light_theme_name(std::string_view name) {
    constexpr std::string_view DARK_SUFFIX = "-dark";
    if (name.size() <= DARK_SUFFIX.size()) return std::nullopt;
    const std::string_view tail = name.substr(name.size() - DARK_SUFFIX.size());
    // Exactly five characters are compared, so the view needs no terminator.
    if (g_ascii_strncasecmp(tail.data(), DARK_SUFFIX.data(), DARK_SUFFIX.size()) != 0)
        return std::nullopt;
    return std::string(name.substr(0, name.size() - DARK_SUFFIX.size()));
}

// ---------------------------------------------------------------------------------------------
// The window.

class GtkWindowHandle final : public Window {
  public:
    // Takes no reference on the widget: on_destroy calls forget_widget when GTK destroys the
    // window, and from then on every operation fails with "the window no longer exists" instead of
    // touching the widget. The iconified and full-screen flags follow the window-state events
    // through set_state.
    GtkWindowHandle(std::string label, GtkWidget* widget)
        : label_(std::move(label)), widget_(widget) {}

    const std::string& label() const override { return label_; }

    Status show() override {
        if (widget_ == nullptr) return fail("the window no longer exists");
        gtk_widget_show(widget_);
        return {};
    }

    // Brings the window to the front with the keyboard focus, unless it is minimised.
    Status focus() override {
        if (widget_ == nullptr) return fail("the window no longer exists");
        if (!gtk_widget_get_visible(widget_)) return fail("the window is hidden");
        if (iconified_) return {};
        gtk_window_present(GTK_WINDOW(widget_));
        return {};
    }

    Status hide() override {
        if (widget_ == nullptr) return fail("the window no longer exists");
        gtk_widget_hide(widget_);
        return {};
    }

    // Only asks for the iconified state; iconified_ changes when the window-state event arrives,
    // not here.
    Status minimize() override {
        if (widget_ == nullptr) return fail("the window no longer exists");
        gtk_window_iconify(GTK_WINDOW(widget_));
        return {};
    }

    GtkWidget* widget() const { return widget_; }
    void forget_widget() { widget_ = nullptr; }
    // Fed from on_window_state with the new state bits; focus() reads iconified_, and F11 in
    // on_key_press reads fullscreen_ to choose between entering and leaving full screen.
    void set_state(GdkWindowState state) {
        iconified_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    bool fullscreen() const { return fullscreen_; }

  private:
    std::string label_;
    GtkWidget* widget_;
    bool iconified_ = false;
    bool fullscreen_ = false;
};

// ---------------------------------------------------------------------------------------------
// The page: answers from worker threads are carried to the UI thread here.

class WebPage final : public Page, public std::enable_shared_from_this<WebPage> {
  public:
    // Holds its own references on the web view and the window, so a page still referenced from
    // worker threads keeps those objects alive after the window is destroyed; `origin` is the
    // origin the view must be on for an answer to run.
    WebPage(WebKitWebView* view, GtkWindow* window, std::string origin)
        : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
          window_(GTK_WINDOW(g_object_ref(window))),
          origin_(std::move(origin)) {}

    ~WebPage() override {
        // The last reference may go away on a worker thread; the toolkit objects are released on
        // the UI thread.
        struct Objects {
            GObject* view;
            GObject* window;
            GtkPrintSettings* settings;
        };
        // The pointers are copied into a heap block because the WebPage is gone by the time the
        // idle callback runs; the callback releases the objects and deletes the block.
        auto* objects = new Objects{G_OBJECT(view_), G_OBJECT(window_), print_settings_};
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* o = static_cast<Objects*>(data);
                g_object_unref(o->view);
                g_object_unref(o->window);
                if (o->settings != nullptr) g_object_unref(o->settings);
                delete o;
                return G_SOURCE_REMOVE;
            },
            objects, nullptr);
    }

    // The script runs later on the UI thread from an idle callback. The job holds a shared_ptr, so
    // the page lives until then, and the destroy notify deletes the job and releases that
    // reference, also when the source is removed without running.
    void evaluate_in_main_world(std::string script) override {
        struct Job {
            std::shared_ptr<WebPage> page;
            std::string script;
        };
        auto* job = new Job{shared_from_this(), std::move(script)};
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                // evaluate_now may still drop the script, when the window has closed or the view
                // has left the origin in the meantime.
                j->page->evaluate_now(j->script);
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
    }

    // The print dialog runs a nested loop, so it starts from an idle callback after the page's
    // print() call has returned.
    void print() override {
        // The heap-held shared_ptr keeps the page alive until the callback; the idle priority is
        // below the default one, so pending default-priority work runs first.
        auto* holder = new std::shared_ptr<WebPage>(shared_from_this());
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<WebPage>*>(data))->print_now();
                return G_SOURCE_REMOVE;
            },
            holder, [](gpointer data) { delete static_cast<std::shared_ptr<WebPage>*>(data); });
    }

    WebKitWebView* view() const { return view_; }

    // The window and its web view are destroyed: answers and print requests still queued, or
    // arriving later from worker threads, are dropped. UI thread only.
    void close() { closed_ = true; }

    // A view that has loaded nothing yet gives "", which evaluate_now passes on to uri_on_origin.
    std::string current_uri() const {
        const char* uri = webkit_web_view_get_uri(view_);
        return uri != nullptr ? uri : "";
    }

  private:
    void evaluate_now(const std::string& script) {
        // The address is read when the script is about to run, not when it was queued: a page that
        // moved to another origin meanwhile does not receive an answer meant for the old one.
        if (closed_ || !uri_on_origin(current_uri(), origin_)) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // The dialog runs modal over the window. Settings chosen when the user prints are kept and
    // preset in the next dialog, so the printer and its options carry over from one print to the
    // next; a cancelled dialog keeps the earlier settings.
    void print_now() {
        if (closed_) return;
        WebKitPrintOperation* operation = webkit_print_operation_new(view_);
        if (operation == nullptr) return;
        if (print_settings_ != nullptr)
            webkit_print_operation_set_print_settings(operation, print_settings_);
        const WebKitPrintOperationResponse response =
            webkit_print_operation_run_dialog(operation, window_);
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
            GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation);
            if (chosen != nullptr) {
                if (print_settings_ != nullptr) g_object_unref(print_settings_);
                // The earlier settings are released before the chosen ones are referenced; the
                // operation's own reference goes with the operation below.
                print_settings_ = GTK_PRINT_SETTINGS(g_object_ref(chosen));
            }
        }
        g_object_unref(operation);
    }

    WebKitWebView* view_;
    GtkWindow* window_;
    std::string origin_;
    // An owned reference, or null before the first print; the destructor releases it on the UI
    // thread.
    GtkPrintSettings* print_settings_ = nullptr;
    bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------

struct MenuItemBinding {
    // Signal data for one tray menu item: the Impl that receives the click and the item's id.
    // Impl::menu_bindings owns it, so the pointer given to g_signal_connect stays valid while the
    // menu lives.
    DesktopApp::Impl* impl;
    std::string id;
};

// The state behind a DesktopApp; `owner` is set by the DesktopApp constructor and is the AppHandle
// the handlers receive. The signal callbacks hold the raw Impl pointer, which is why the
// DesktopApp destructor disconnects and destroys the window before the Impl goes.
struct DesktopApp::Impl {
    DesktopApp* owner = nullptr;
    AppOptions options;
    Handlers handlers;
    std::unique_ptr<GtkWindowHandle> window;
    std::shared_ptr<WebPage> page;
    WebKitWebView* web_view = nullptr;
    AppIndicator* indicator = nullptr;
    GtkWidget* tray_menu = nullptr;
    std::vector<std::unique_ptr<MenuItemBinding>> menu_bindings;
    // Set by stop and returned by run; 0 unless stop recorded another value.
    int exit_code = 0;
    // True only while run is inside gtk_main, so a stop before run records the code without
    // calling gtk_main_quit.
    bool loop_running = false;
    // Addresses carried by the drag over the web view, and those of the last drop: a navigation
    // of the main frame to one of the latter is the web view opening what was dropped.
    std::vector<std::string> dragged_uris;
    std::vector<std::string> dropped_uris;

    // Builds a WindowEvent for the one window with the current tray presence and hands it to the
    // window handler; `prevented`, when given, receives whether the handler called prevent_close.
    // Without a window or a handler nothing is sent and *prevented keeps its value.
    void window_event(WindowEventKind kind, bool* prevented = nullptr) {
        if (!window || !handlers.window_event) return;
        WindowEvent event(kind, *window, tray_shown());
        handlers.window_event(event);
        if (prevented != nullptr) *prevented = event.close_prevented();
    }

    // True while a StatusNotifier host shows the indicator; the indicator follows hosts that
    // come and go on the session bus.
    bool tray_shown() const {
        if (indicator == nullptr) return false;
        gboolean connected = FALSE;
        g_object_get(indicator, "connected", &connected, nullptr);
        return connected != FALSE;
    }

    void tray_event(const TrayEvent& event) {
        if (handlers.tray_event) handlers.tray_event(*owner, event);
    }

    Status create_tray();
    Status create_window();
};

namespace {

// --- tray callbacks ---

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
    // An activated item becomes a MenuItemClick carrying that item's id.
    auto* binding = static_cast<MenuItemBinding*>(data);
    binding->impl->tray_event({TrayEventKind::MenuItemClick, binding->id});
}

// --- window callbacks ---

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    // Returning TRUE from delete-event stops GTK's default handling, so a handler that prevents
    // the close keeps the window; otherwise the window is destroyed and on_destroy follows.
    bool prevented = false;
    static_cast<DesktopApp::Impl*>(data)->window_event(WindowEventKind::CloseRequested, &prevented);
    return prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<DesktopApp::Impl*>(data);
    // After the Destroyed event the handle forgets the widget and the page is closed, so later
    // window calls fail and queued answers and print jobs are dropped.
    impl->window_event(WindowEventKind::Destroyed);
    if (impl->window) impl->window->forget_widget();
    if (impl->page) impl->page->close();
}

// Returns FALSE so that the event still reaches the toolkit's own handlers; the same holds for
// focus-out and configure.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<DesktopApp::Impl*>(data)->window_event(WindowEventKind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<DesktopApp::Impl*>(data)->window_event(WindowEventKind::Unfocused);
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<DesktopApp::Impl*>(data)->window_event(WindowEventKind::Resized);
    return FALSE;
}

// Only records the state for focus() and F11; no event goes to the handlers.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<DesktopApp::Impl*>(data);
    if (impl->window) impl->window->set_state(event->new_window_state);
    return FALSE;
}

// The keyboard equivalents of the standard application menu: Ctrl+Q quits, Ctrl+W requests the
// window's close, Ctrl+M minimises, F11 toggles full screen. Every other key, the editing keys
// included, goes on to the web view.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<DesktopApp::Impl*>(data);
    // Lock keys such as Caps Lock and Num Lock lie outside this mask, so they do not block a
    // shortcut; with Caps Lock on, Ctrl+Q arrives as keyval Q, which gdk_keyval_to_lower turns
    // into q.
    const guint modifiers = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                            GDK_SUPER_MASK | GDK_META_MASK);
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (modifiers == 0 && key == GDK_KEY_F11) {
        if (impl->window && impl->window->fullscreen())
            gtk_window_unfullscreen(GTK_WINDOW(widget));
        else
            gtk_window_fullscreen(GTK_WINDOW(widget));
        return TRUE;
    }
    // Only Control on its own counts: Ctrl+Shift+Q or Ctrl+Alt+Q goes on to the web view.
    if (modifiers != GDK_CONTROL_MASK) return FALSE;
    switch (key) {
        case GDK_KEY_q:
            // stop ends gtk_main, so run returns 0.
            impl->owner->stop(0);
            return TRUE;
        case GDK_KEY_w:
            // gtk_window_close emits delete-event, so Ctrl+W goes through on_delete_event and the
            // window handler just as the close button does.
            gtk_window_close(GTK_WINDOW(widget));
            return TRUE;
        case GDK_KEY_m:
            gtk_window_iconify(GTK_WINDOW(widget));
            return TRUE;
        default:
            return FALSE;
    }
}

// --- web view callbacks ---

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // Each request on the registered scheme is answered at once from scheme_handler; without a
    // handler the default SchemeResponse is sent as it stands.
    auto* impl = static_cast<DesktopApp::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse answer;
    if (impl->options.web.scheme_handler) answer = impl->options.web.scheme_handler(uri ? uri : "");

    // The body's buffer is handed to WebKit as it is; it is freed with the last reference.
    auto* body = new std::string(std::move(answer.body));
    const gsize length = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), length, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // A Content-Type header, matched without regard to case, also sets the response's content
        // type; every header is appended, so repeated names are all kept.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A dropped file or link would replace the page with what was dropped: the drop's addresses are
// noted as the drag's data arrives, and the navigation to one of them is refused. Drops that the
// page handles itself, and every other navigation, are left alone.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer user_data) {
    auto* impl = static_cast<DesktopApp::Impl*>(user_data);
    // Both the URI list and the first line of the plain text are recorded, since a dragged link
    // may arrive as either; a text drag adds at most its first line.
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) impl->dragged_uris.emplace_back(*uri);
        g_strfreev(uris);
    }
    if (guchar* text = gtk_selection_data_get_text(data)) {
        std::string_view first(reinterpret_cast<const char*>(text));
        first = first.substr(0, first.find_first_of("\r\n"));
        if (!first.empty()) impl->dragged_uris.emplace_back(first);
        g_free(text);
    }
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user_data) {
    auto* impl = static_cast<DesktopApp::Impl*>(user_data);
    // The addresses gathered during the drag become the drop's; the moved-from vector is cleared
    // so that it is certainly empty for the next drag.
    impl->dropped_uris = std::move(impl->dragged_uris);
    impl->dragged_uris.clear();
    return FALSE;  // the web view handles the drop as usual
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data) {
    auto* impl = static_cast<DesktopApp::Impl*>(user_data);
    // A new drag starts with no addresses of its own yet.
    if (g_object_get_data(G_OBJECT(context), "pelmar-drag-seen") == nullptr) {
        g_object_set_data(G_OBJECT(context), "pelmar-drag-seen", impl);
        impl->dragged_uris.clear();
    }
    return FALSE;
}

// Only a navigation of type OTHER, not a link click, form, reload or history step, whose address
// equals a dropped one is ignored; that clears dropped_uris, so a later navigation to the same
// address goes ahead. FALSE leaves the decision to the default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
    auto* impl = static_cast<DesktopApp::Impl*>(user_data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || impl->dropped_uris.empty())
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER)
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr) return FALSE;
    for (const std::string& dropped : impl->dropped_uris) {
        if (dropped == uri) {
            impl->dropped_uris.clear();
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// Only string messages reach the handler; any other value is dropped. The message carries the
// text, the view's address when it arrived and a shared reference to the page, so the handler can
// answer later from another thread.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<DesktopApp::Impl*>(data);
    if (!impl->handlers.script_message || !impl->page) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    ScriptMessage message{text != nullptr ? text : "", impl->page->current_uri(), impl->page};
    g_free(text);
    impl->handlers.script_message(*impl->owner, message);
}

}  // namespace

// A wrong image size fails before any toolkit object is made; e.g. a 22×22 image needs 22*22*4 =
// 1936 bytes.
Status DesktopApp::Impl::create_tray() {
    const TrayOptions& tray = *options.tray;
    if (tray.icon_width <= 0 || tray.icon_height <= 0 ||
        tray.icon_rgba.size() != static_cast<std::size_t>(tray.icon_width * tray.icon_height * 4))
        return fail(startup_error("Tray", "the tray image has the wrong size"));

    // The indicator takes a themed icon: the installed theme folder when it holds the glyph,
    // otherwise the compiled-in pixels written as the same symbolic icon under the user's runtime
    // folder.
    std::string theme_path = tray.icon_theme_path;
    if (theme_path.empty() ||
        !g_file_test(scalable_icon_path(theme_path, tray.icon_name).c_str(), G_FILE_TEST_IS_REGULAR)) {
        // The fallback theme folder sits under the user's runtime folder, named after the tray id,
        // as "<runtime>/<id>/icons"; the icon is written afresh at each start that needs it.
        theme_path = std::string(g_get_user_runtime_dir()) + "/" + tray.id + "/icons";
        const std::string icon_path = scalable_icon_path(theme_path, tray.icon_name);
        const std::string icon_dir = theme_path + "/hicolor/scalable/apps";
        if (!make_directory(icon_dir))
            return fail(startup_error("Tray", "cannot create " + icon_dir));
        if (!write_file_atomically(icon_path,
                                   symbolic_svg(tray.icon_rgba, tray.icon_width, tray.icon_height)))
            return fail(startup_error("Tray", "cannot write " + icon_path));
    }

    GtkWidget* secondary_target = nullptr;
    tray_menu = gtk_menu_new();
    // Sinking the floating reference makes the menu owned here; the destructor releases it.
    g_object_ref_sink(tray_menu);
    for (const MenuEntry& entry : tray.menu) {
        GtkWidget* item = nullptr;
        if (entry.kind == MenuEntryKind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            // The item whose id equals secondary_activate_id becomes the indicator's secondary
            // activate target; separators never do.
            if (entry.id == tray.secondary_activate_id) secondary_target = item;
            auto binding = std::make_unique<MenuItemBinding>(MenuItemBinding{this, entry.id});
            g_signal_connect(item, "activate", G_CALLBACK(on_menu_item_activate), binding.get());
            menu_bindings.push_back(std::move(binding));
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu), item);
    }

    indicator = app_indicator_new(tray.id.c_str(), tray.icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return fail(startup_error("Tray", "cannot create the indicator"));
    // The icon theme path tells the host where to find the icon name given at creation; the active
    // status then shows the icon.
    app_indicator_set_icon_theme_path(indicator, theme_path.c_str());
    if (!tray.title.empty()) app_indicator_set_title(indicator, tray.title.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(tray_menu));
    if (secondary_target != nullptr)
        app_indicator_set_secondary_activate_target(indicator, secondary_target);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

// Website data and cache live in folders named after the storage name, so two configurations with
// different storage names keep separate cookies and local storage.
Status DesktopApp::Impl::create_window() {
    const WindowOptions& w = options.window;
    const WebOptions& web = options.web;

    const std::string data_directory =
        std::string(g_get_user_data_dir()) + "/" + web.storage_name + "/webkit";
    const std::string cache_directory =
        std::string(g_get_user_cache_dir()) + "/" + web.storage_name + "/webkit";
    if (!make_directory(data_directory) || !make_directory(cache_directory))
        return fail(startup_error("WebView", "cannot create the website data folders"));
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", data_directory.c_str(),
                                        "base-cache-directory", cache_directory.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    if (context == nullptr) return fail(startup_error("WebView", "cannot create the web context"));

    // Registering the scheme as secure and CORS-enabled lets the page on it count as a secure
    // context and make CORS requests; every request on it goes to on_scheme_request with this
    // Impl.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, web.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, web.scheme.c_str());
    webkit_web_context_register_uri_scheme(context, web.scheme.c_str(), on_scheme_request, this,
                                           nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Both scripts go into the top frame at document start, before the page's own scripts run: one
    // in the main world, one in the named isolated world. The message handler below is registered
    // in the isolated world only.
    WebKitUserScript* main_script =
        webkit_user_script_new(web.main_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, main_script);
    webkit_user_script_unref(main_script);
    WebKitUserScript* isolated_script = webkit_user_script_new_for_world(
        web.isolated_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, web.script_world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, isolated_script);
    webkit_user_script_unref(isolated_script);
    // The signal's detail picks the handler name, so only messages posted to web.message_handler
    // reach on_script_message.
    const std::string signal_name = "script-message-received::" + web.message_handler;
    g_signal_connect(content, signal_name.c_str(), G_CALLBACK(on_script_message), this);
    // On failure the content manager and the context are released; the data manager's reference
    // was already dropped above.
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            content, web.message_handler.c_str(), web.script_world.c_str())) {
        g_object_unref(content);
        g_object_unref(context);
        return fail(startup_error("WebView", "cannot register the script-message handler"));
    }

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, nullptr));
    // The view keeps the context and the content manager it was built with, so the local
    // references go here.
    g_object_unref(content);
    g_object_unref(context);
    if (view_widget == nullptr) return fail(startup_error("WebView", "cannot create the web view"));
    web_view = WEBKIT_WEB_VIEW(view_widget);

    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (toplevel == nullptr) {
        // A view that no window took is still floating; sinking and then releasing it destroys it.
        g_object_ref_sink(view_widget);
        g_object_unref(view_widget);
        return fail(startup_error("Window", "cannot create the window"));
    }
    gtk_window_set_title(GTK_WINDOW(toplevel), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(toplevel), w.width, w.height);
    // Only the minimum size is hinted; the default size is just where the window starts.
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(toplevel), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(toplevel), w.decorations);
    gtk_container_add(GTK_CONTAINER(toplevel), view_widget);
    // The handle and the page exist before the signals are connected, because on_destroy and
    // window_event use them.
    window = std::make_unique<GtkWindowHandle>(w.label, toplevel);
    page = std::make_shared<WebPage>(web_view, GTK_WINDOW(toplevel), web.page_origin);

    g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(toplevel, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(toplevel, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), this);

    // Loading starts before the window is shown. The view is shown whatever w.visible says, so a
    // window shown later has its content at once; w.focused matters only for a visible window.
    webkit_web_view_load_uri(web_view, web.start_url.c_str());
    gtk_widget_show(view_widget);
    if (w.visible) {
        gtk_widget_show(toplevel);
        if (w.focused) gtk_window_present(GTK_WINDOW(toplevel));
    }
    return {};
}

// The owner link is what the handlers receive as their AppHandle.
DesktopApp::DesktopApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

// The window's handlers are disconnected before it is destroyed, so no Destroyed event reaches the
// handlers while the app is torn down; the page is closed so answers still queued are dropped, and
// the indicator is set passive before it is released. A window already destroyed has a forgotten
// widget and is skipped.
DesktopApp::~DesktopApp() {
    if (impl_->window && impl_->window->widget() != nullptr) {
        GtkWidget* widget = impl_->window->widget();
        g_signal_handlers_disconnect_by_data(widget, impl_.get());
        gtk_widget_destroy(widget);
    }
    if (impl_->page) impl_->page->close();
    impl_->page.reset();
    if (impl_->indicator != nullptr) {
        app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(impl_->indicator);
    }
    if (impl_->tray_menu != nullptr) g_object_unref(impl_->tray_menu);
}

// The dark variant must be dropped before gtk_init_check reads the environment, and the settings
// exist only after it; no display gives e.g. `StartupError { kind: Display, details: "cannot open
// display: :0" }`. The tray is built before the window, and a failure in either returns its error
// while the partly built app is destroyed.
Result<std::unique_ptr<DesktopApp>> DesktopApp::build(AppOptions options, Handlers handlers) {
    drop_dark_theme_variant_from_environment();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(startup_error(
            "Display", std::string("cannot open display: ") + (display != nullptr ? display : "")));
    }
    if (options.window.light_theme) force_light_settings();
    g_set_application_name(options.application_name.c_str());

    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->handlers = std::move(handlers);
    std::unique_ptr<DesktopApp> app(new DesktopApp(std::move(impl)));
    // Without tray options there is no indicator, so tray_shown is false for every window event.
    if (app->impl_->options.tray) {
        if (Status tray = app->impl_->create_tray(); !tray) return fail(tray.error());
    }
    if (Status window = app->impl_->create_window(); !window) return fail(window.error());
    return app;
}

// There is one window; any other label gives null.
Window* DesktopApp::get_window(std::string_view label) {
    if (impl_->window && impl_->window->label() == label) return impl_->window.get();
    return nullptr;
}

// Flushes the standard streams and ends at once through _Exit: no destructors, atexit handlers or
// further loop iterations run, so objects still alive, such as a DesktopApp or a Runtime, are not
// torn down.
void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Unlike stop, this never returns into run: the process ends from inside the loop.
void DesktopApp::exit(int code) { end_process(code); }

// An open_uri option takes the place of the desktop's default launcher; a launch error from the
// default launcher is freed without being reported.
void DesktopApp::open_uri(const std::string& uri) {
    if (impl_->options.open_uri) {
        impl_->options.open_uri(uri);
        return;
    }
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error))
        g_error_free(error);  // not reported to the page
    g_object_unref(context);
}

// Blocks in gtk_main until stop quits it, then returns the code stop recorded.
int DesktopApp::run() {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
    return impl_->exit_code;
}

void DesktopApp::stop(int code) {
    impl_->exit_code = code;
    if (impl_->loop_running) gtk_main_quit();
}

// Runs one iteration of the main loop; with may_block false it returns at once when nothing is
// pending.
void DesktopApp::iterate(bool may_block) { gtk_main_iteration_do(may_block ? TRUE : FALSE); }

// The result is the value's JSON text from jsc_value_to_json, e.g. "2" for 1+1; a null conversion
// gives "undefined", and a failed evaluation gives the error's message. The heap-held callback is
// called once and deleted in the completion callback. There is no origin or closed check here, and
// WebKit is called directly rather than through an idle callback.
void DesktopApp::evaluate_javascript(std::string script,
                                     std::function<void(Result<std::string>)> done) {
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        impl_->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* cb = static_cast<std::function<void(Result<std::string>)>*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                (*cb)(fail(take_error(error)));
            } else {
                gchar* json = jsc_value_to_json(value, 0);
                std::string text = json != nullptr ? json : "undefined";
                g_free(json);
                g_object_unref(value);
                (*cb)(std::move(text));
            }
            delete cb;
        },
        callback);
}

}  // namespace pelmar::platform

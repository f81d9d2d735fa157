// The application: the toolkit's start on the UI thread, the light appearance, the tray and the
// window with its web view wired to the host's handlers, and the event loop.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_app.hpp"
#include "platform/gtk/appearance.hpp"
#include "platform/gtk/gtk_support.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/window.hpp"

namespace pelmar::platform {

namespace {

// How a display variable reads in the fatal start-up line: its value, or that it is not set.
std::string display_variable(const char* name) {
    // Builds the variable's part of the start-up error: `DISPLAY=":9"` when it is set, `DISPLAY
    // not set` when it is not.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::string(name) + " not set";
    return std::string(name) + "=\"" + value + "\"";
}

// Why the toolkit could not start: no display to open. Names what it tried, in its order: the
// backends that GDK_BACKEND lists ("*" for all; all when it is unset), Wayland before X11, each by
// the variable naming its display (an unset WAYLAND_DISPLAY means "wayland-0", an unset DISPLAY
// none).
std::string display_failure() {
    const char* chosen = std::getenv("GDK_BACKEND");
    // An unset GDK_BACKEND is read as "*", so both backends are named. The "GDK_BACKEND=..."
    // prefix is added only when the variable is actually set.
    const std::string backends = chosen != nullptr ? chosen : "*";
    std::vector<std::string> tried;
    // Appends a variable's description only once. With GDK_BACKEND="x11,*", DISPLAY would
    // otherwise be named twice.
    const auto try_backend = [&](const char* variable) {
        std::string described = display_variable(variable);
        if (std::find(tried.begin(), tried.end(), described) == tried.end())
            tried.push_back(std::move(described));
    };
    std::size_t start = 0;
    // Splits the list on commas. Using `<=` lets the last item, or an empty list, still be
    // visited. For "wayland,x11" the loop visits "wayland" (0..7), then start=8 and it visits
    // "x11"; end=11, so start=12 ends the loop. An empty GDK_BACKEND yields one empty item that
    // matches nothing.
    while (start <= backends.size()) {
        std::size_t end = backends.find(',', start);
        if (end == std::string::npos) end = backends.size();
        const std::string_view backend(backends.data() + start, end - start);
        if (backend == "*" || backend == "wayland") try_backend("WAYLAND_DISPLAY");
        if (backend == "*" || backend == "x11") try_backend("DISPLAY");
        start = end + 1;
    }
    std::string text = "cannot open a display (";
    // For GDK_BACKEND="broadway", nothing is tried and the text reads `cannot open a display
    // (GDK_BACKEND="broadway")`, with no colon.
    if (chosen != nullptr) {
        text += "GDK_BACKEND=\"" + backends + "\"";
        if (!tried.empty()) text += ": ";
    }
    // Joins the tried variables with ", ", in the order the backends were listed.
    for (std::size_t i = 0; i < tried.size(); ++i) text += (i == 0 ? "" : ", ") + tried[i];
    return text + ")";
}

}  // namespace

// Members are destroyed in reverse order: the window (whose handlers are disconnected first, so
// its destruction reports nothing), then the web view, then the tray.
struct DesktopApp::Impl {
    // Set by DesktopApp's constructor, before the tray or window exist. The tray, web view and
    // window callbacks pass `*owner` to the handlers.
    DesktopApp* owner = nullptr;
    AppOptions options;
    Handlers handlers;
    int exit_code = 0;
    bool loop_running = false;
    // Declared after `handlers` and `options`, so the tray, web view and window are destroyed
    // before the handlers their callbacks call.
    std::unique_ptr<gtk::TrayIcon> tray;
    std::unique_ptr<gtk::WebView> web_view;
    std::unique_ptr<gtk::AppWindow> window;

    // Returns whether the host's handler prevented the close. With no window or no handler,
    // nothing is prevented. On Destroyed, the web view is closed after the handler runs, even when
    // no handler is set.
    bool window_event(WindowEventKind kind) {
        bool prevented = false;
        if (window && handlers.window_event) {
            // With no tray configured, `tray_shown` is false, so the handler knows the window
            // cannot be brought back through a tray icon.
            WindowEvent event(kind, *window, tray && tray->shown());
            handlers.window_event(event);
            prevented = event.close_prevented();
        }
        if (kind == WindowEventKind::Destroyed && web_view) web_view->close();
        return prevented;
    }

    // Only called when `options.tray` holds a value. The icon's menu clicks reach the host as
    // MenuItemClick events carrying the item's id.
    Status create_tray() {
        auto created = gtk::TrayIcon::create(
            *options.tray,
            [this](const std::string& id) {
                if (handlers.tray_event)
                    handlers.tray_event(*owner, {TrayEventKind::MenuItemClick, id});
            },
            [this](bool shown) {
                if (handlers.tray_presence) handlers.tray_presence(*owner, shown);
            });
        if (!created) return fail(created.error());
        tray = std::move(created.value());
        return {};
    }

    Status create_window() {
        // The web view is created first because the window is built around its widget.
        auto created = gtk::WebView::create(options.web, [this](const ScriptMessage& message) {
            if (handlers.script_message) handlers.script_message(*owner, message);
        });
        if (!created) return fail(created.error());
        web_view = std::move(created.value());
        window = std::make_unique<gtk::AppWindow>(
            options.window, GTK_WIDGET(web_view->view()),
            gtk::AppWindow::Callbacks{[this](WindowEventKind kind) { return window_event(kind); },
                                      [this] { owner->stop(0); }});
        web_view->open(window->gtk_window(), options.web.start_url);
        window->open(options.window);
        return {};
    }
};

// `owner` must be set here, before `build` creates the tray and window, since their callbacks
// dereference it.
DesktopApp::DesktopApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

DesktopApp::~DesktopApp() = default;

Result<std::unique_ptr<DesktopApp>> DesktopApp::build(AppOptions options, Handlers handlers) {
    gtk::drop_dark_theme_variant_from_environment();
    // No command-line arguments are handed to the toolkit. A failure here means no display could
    // be opened, and the error is described from the environment.
    if (!gtk_init_check(nullptr, nullptr))
        return fail(gtk::startup_error("display", display_failure()));
    if (options.window.light_theme) gtk::force_light_settings();
    g_set_application_name(options.application_name.c_str());

    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->handlers = std::move(handlers);
    std::unique_ptr<DesktopApp> app(new DesktopApp(std::move(impl)));
    // A failure building the tray or the window returns its error. The partly built app is then
    // destroyed with `app`.
    if (app->impl_->options.tray) {
        if (Status tray = app->impl_->create_tray(); !tray) return fail(tray.error());
    }
    if (Status window = app->impl_->create_window(); !window) return fail(window.error());
    return app;
}

Window* DesktopApp::get_window(std::string_view label) {
    // There is at most one window. It is returned only for an exact label match.
    if (impl_->window && impl_->window->label() == label) return impl_->window.get();
    return nullptr;
}

void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // `_Exit` does not flush stdio buffers, which is why both streams are flushed first.
    std::_Exit(code);
}

// Does not stop the loop or destroy the window. The process simply ends.
void DesktopApp::exit(int code) { end_process(code); }

void DesktopApp::open_uri(std::string_view uri) {
    const std::string address(uri);
    if (impl_->options.open_uri) {
        impl_->options.open_uri(address);
        return;
    }
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    GError* error = nullptr;
    // A failed launch only frees the error. The context is released either way.
    if (!g_app_info_launch_default_for_uri(address.c_str(), G_APP_LAUNCH_CONTEXT(context), &error))
        g_error_free(error);  // not reported to the page
    g_object_unref(context);
}

int DesktopApp::run() {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
    return impl_->exit_code;
}

void DesktopApp::stop(int code) {
    impl_->exit_code = code;
    // A stop before `run` only records the code. A later `run` then runs the loop until the next
    // stop.
    if (impl_->loop_running) gtk_main_quit();
}

void DesktopApp::iterate(bool may_block) { gtk_main_iteration_do(may_block ? TRUE : FALSE); }

void DesktopApp::evaluate_javascript(std::string script,
                                     std::function<void(Result<std::string>)> done) {
    WebKitWebView* view = impl_->web_view ? impl_->web_view->view() : nullptr;
    if (view == nullptr) {
        done(fail("the window no longer exists"));
        return;
    }
    // The C callback receives only a pointer. `done` is therefore moved to the heap and deleted
    // inside the callback after its single call.
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* cb = static_cast<std::function<void(Result<std::string>)>*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                (*cb)(fail(gtk::take_error(error)));
            } else {
                // A value with no JSON form gives null, which is reported as the text "undefined".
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

void DesktopApp::print_to_pdf(const PdfPrintJob& job, std::function<void(Status)> done) {
    // Once the web view is gone, `done` is called at once with an error instead of printing.
    if (!impl_->web_view) {
        done(fail("the window no longer exists"));
        return;
    }
    impl_->web_view->print_to_pdf(job, std::move(done));
}

}  // namespace pelmar::platform

#include "platform/gtk/window.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

namespace pelmar::platform::gtk {

namespace {

Status gone() { return fail("the window no longer exists"); }

}  // namespace

AppWindow::AppWindow(const WindowOptions& options, GtkWidget* content, Callbacks callbacks)
    : label_(options.label),
      widget_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      callbacks_(std::move(callbacks)) {
    GtkWindow* window = GTK_WINDOW(widget_);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    gtk_container_add(GTK_CONTAINER(widget_), content);

    connect_signals(connections_, widget_, this,
                    {{"delete-event", G_CALLBACK(on_delete_event)},
                     {"destroy", G_CALLBACK(on_destroy)},
                     {"window-state-event", G_CALLBACK(on_window_state)},
                     {"key-press-event", G_CALLBACK(on_key_press)}});
}

// The window goes with the application: its handlers are disconnected first, so its destruction
// reports nothing.
AppWindow::~AppWindow() {
    connections_.clear();
    if (widget_ != nullptr) gtk_widget_destroy(widget_);
}

void AppWindow::open(const WindowOptions& options) {
    if (widget_ == nullptr || !options.visible) return;
    gtk_widget_show(widget_);
    if (options.focused) gtk_window_present(GTK_WINDOW(widget_));
}

GtkWindow* AppWindow::gtk_window() const {
    return widget_ != nullptr ? GTK_WINDOW(widget_) : nullptr;
}

// Runs `operation` on the window's widget, or reports that the window is gone.
template <class Operation>
Status AppWindow::with_widget(Operation operation) {
    if (widget_ == nullptr) return gone();
    operation(widget_);
    return {};
}

// A window shown again goes back where it was hidden: the window manager would otherwise place it
// as a new window. Its size is kept by the toolkit.
Status AppWindow::show() {
    if (widget_ == nullptr) return gone();
    if (!gtk_widget_get_visible(widget_) && hidden_at_)
        gtk_window_move(GTK_WINDOW(widget_), hidden_at_->first, hidden_at_->second);
    hidden_at_.reset();
    gtk_widget_show(widget_);
    return {};
}

// Brings the window to the front with the keyboard focus, unless it is minimised.
Status AppWindow::focus() {
    if (widget_ == nullptr) return gone();
    if (!gtk_widget_get_visible(widget_)) return fail("the window is hidden");
    if (iconified_) return {};
    gtk_window_present(GTK_WINDOW(widget_));
    return {};
}

// A maximised or full-screen window's place is the window manager's, not one to put it back to.
Status AppWindow::hide() {
    if (widget_ == nullptr) return gone();
    if (gtk_widget_get_visible(widget_) && !maximized_ && !fullscreen_) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(widget_), &x, &y);
        hidden_at_.emplace(x, y);
    }
    gtk_widget_hide(widget_);
    return {};
}

Status AppWindow::minimize() {
    return with_widget([](GtkWidget* widget) { gtk_window_iconify(GTK_WINDOW(widget)); });
}

bool AppWindow::event(WindowEventKind kind) {
    return callbacks_.event ? callbacks_.event(kind) : false;
}

gboolean AppWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return static_cast<AppWindow*>(data)->event(WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<AppWindow*>(data);
    window->event(WindowEventKind::Destroyed);
    window->widget_ = nullptr;
}

gboolean AppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<AppWindow*>(data);
    window->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    window->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

// The keyboard equivalents of the standard application menu: Ctrl+Q quits, Ctrl+W requests the
// window's close, Ctrl+M minimises, F11 toggles full screen. Every other key, the editing keys
// included, goes on to the web view.
gboolean AppWindow::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* window = static_cast<AppWindow*>(data);
    const guint modifiers = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                            GDK_SUPER_MASK | GDK_META_MASK);
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (modifiers == 0 && key == GDK_KEY_F11) {
        if (window->fullscreen_)
            gtk_window_unfullscreen(GTK_WINDOW(widget));
        else
            gtk_window_fullscreen(GTK_WINDOW(widget));
        return TRUE;
    }
    if (modifiers != GDK_CONTROL_MASK) return FALSE;
    switch (key) {
        case GDK_KEY_q:
            if (window->callbacks_.quit) window->callbacks_.quit();
            return TRUE;
        case GDK_KEY_w:
            gtk_window_close(GTK_WINDOW(widget));
            return TRUE;
        case GDK_KEY_m:
            gtk_window_iconify(GTK_WINDOW(widget));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace pelmar::platform::gtk

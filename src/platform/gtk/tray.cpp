/*
 * Builds the tray indicator and tracks whether a panel really shows it. TrayIcon::create checks
 * the RGBA glyph, finds or writes an icon-theme folder, and builds a GTK menu whose items carry
 * heap-held Item bindings back to the tray. It then creates and activates the AppIndicator.
 * Whether the indicator is shown depends on two inputs: the indicator's own connected flag,
 * updated by its connection-changed signal, and StatusNotifierHostWatch, which follows the
 * watcher's bus name, its signals and an asynchronous property read. Both inputs feed
 * report_presence, which calls presence_changed only when shown() differs from the value last
 * reported.
 */
#include "platform/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/gtk/appearance.hpp"

namespace pelmar::platform::gtk {

namespace {

// The bus name, object path and interface the watch follows; HOST_REGISTERED_PROPERTY is both the
// property read and the key looked up in PropertiesChanged.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* HOST_REGISTERED_PROPERTY = "IsStatusNotifierHostRegistered";

// True when `rgba` holds exactly `width` x `height` RGBA pixels. The byte count is worked out in
// std::size_t, and a size whose byte count would not fit there is refused.
bool holds_pixels(const std::vector<std::uint8_t>& rgba, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    const auto columns = static_cast<std::size_t>(width);
    const auto rows = static_cast<std::size_t>(height);
    // The limit is checked by division before multiplying, so the product cannot wrap. For
    // example, a 16 x 16 glyph passes and needs exactly 1024 bytes.
    if (rows > std::numeric_limits<std::size_t>::max() / 4 / columns) return false;
    return rgba.size() == columns * rows * 4;
}

// Where an icon theme folder keeps a scalable application icon.
std::string scalable_icon_path(const std::string& theme_path, const std::string& icon_name) {
    return theme_path + "/hicolor/scalable/apps/" + icon_name + ".svg";
}

// The icon-theme folder the indicator is pointed at: the installed one when it holds the glyph,
// otherwise the compiled-in pixels written as the same symbolic icon under the user's runtime
// folder.
Result<std::string> icon_theme_path(const TrayOptions& tray) {
    // The installed theme is used only when a path is given and the SVG there is a regular file.
    if (!tray.icon_theme_path.empty() &&
        g_file_test(scalable_icon_path(tray.icon_theme_path, tray.icon_name).c_str(),
                    G_FILE_TEST_IS_REGULAR))
        return tray.icon_theme_path;
    // The fallback folder is keyed by the tray id under the runtime directory. The SVG is
    // rewritten on every call, so the current glyph always replaces an older one.
    const std::string theme_path = std::string(g_get_user_runtime_dir()) + "/" + tray.id + "/icons";
    const std::string icon_dir = theme_path + "/hicolor/scalable/apps";
    if (!make_directory(icon_dir)) return fail(startup_error("tray", "cannot create " + icon_dir));
    const std::string icon_path = scalable_icon_path(theme_path, tray.icon_name);
    if (!write_file_atomically(icon_path,
                               symbolic_svg(tray.icon_rgba, tray.icon_width, tray.icon_height)))
        return fail(startup_error("tray", "cannot write " + icon_path));
    return theme_path;
}

}  // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(std::function<void(bool)> changed)
    : changed_(std::move(changed)) {
    // host_registered_ starts false; on_appeared or on_vanished runs later from the main loop with
    // the name's first state.
    name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_appeared, on_vanished, this, nullptr);
}

StatusNotifierHostWatch::~StatusNotifierHostWatch() {
    // Unwatching comes first, so no name callback can run afterwards. forget_watcher then drops
    // the signal subscription and cancels any read, which on_read sees as cancelled.
    g_bus_unwatch_name(name_watch_);
    forget_watcher();
}

// A watcher took the name: follow its signals first, so that no change slips in between, then ask
// it whether it has a host.
void StatusNotifierHostWatch::on_appeared(GDBusConnection* connection, const gchar*,
                                          const gchar* owner, gpointer data) {
    auto* self = static_cast<StatusNotifierHostWatch*>(data);
    // A new owner replaces the previous one, so the old subscription, connection and pending read
    // are dropped first.
    self->forget_watcher();
    self->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
    self->owner_ = owner;
    // Matching the sender, the path and any interface or member delivers both the watcher's own
    // signals and Properties.PropertiesChanged to on_signal.
    self->subscription_ = g_dbus_connection_signal_subscribe(
        connection, owner, nullptr, nullptr, WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, self, nullptr);
    self->read();
}

void StatusNotifierHostWatch::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierHostWatch*>(data);
    self->forget_watcher();
    self->set(false);
}

void StatusNotifierHostWatch::on_signal(GDBusConnection*, const gchar*, const gchar*,
                                        const gchar* interface, const gchar* signal,
                                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<StatusNotifierHostWatch*>(data);
    if (g_strcmp0(interface, WATCHER_INTERFACE) == 0) {
        if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
            // The signal is newer than any read in flight, so the read is cancelled before a late
            // reply can overwrite the value.
            self->cancel_read();
            self->set(true);
        } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
            // An unregistered host does not mean zero hosts remain, so the property is read again
            // instead of setting false.
            self->read();  // another host may still be registered
        }
        return;
    }
    if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") != 0 ||
        g_strcmp0(signal, "PropertiesChanged") != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    const gchar* changed_interface = nullptr;
    GVariant* changed = nullptr;
    const gchar** invalidated = nullptr;
    // &s borrows from `parameters` and @a{sv} returns a new reference, released below. ^a&s
    // returns an array of borrowed strings, so g_free releases only the array.
    g_variant_get(parameters, "(&s@a{sv}^a&s)", &changed_interface, &changed, &invalidated);
    if (g_strcmp0(changed_interface, WATCHER_INTERFACE) == 0) {
        gboolean value = FALSE;
        // A value carried in the signal is used directly; an invalidated property only triggers a
        // fresh read.
        if (g_variant_lookup(changed, HOST_REGISTERED_PROPERTY, "b", &value)) {
            self->cancel_read();
            self->set(value != FALSE);
        } else if (invalidated != nullptr &&
                   g_strv_contains(invalidated, HOST_REGISTERED_PROPERTY)) {
            self->read();
        }
    }
    g_variant_unref(changed);
    g_free(invalidated);
}

void StatusNotifierHostWatch::read() {
    if (connection_ == nullptr) return;
    // Only one read is in flight at a time: the previous one is cancelled, so an older reply
    // cannot land after a newer one.
    cancel_read();
    pending_read_ = g_cancellable_new();
    g_dbus_connection_call(
        connection_, owner_.c_str(), WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", WATCHER_INTERFACE, HOST_REGISTERED_PROPERTY), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, pending_read_, on_read, this);
}

// A cancelled read's watch may be gone already: its error is checked before `data` is used.
void StatusNotifierHostWatch::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // The function returns before `data` is touched, since a cancelled read's watch may already be
    // destroyed.
    if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<StatusNotifierHostWatch*>(data);
    g_clear_object(&self->pending_read_);
    // On any error other than cancellation, or on a non-boolean value, the result stays true.
    bool registered = true;  // a watcher that cannot say leaves it to the indicator's connection
    if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            registered = g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    self->set(registered);
}

void StatusNotifierHostWatch::cancel_read() {
    if (pending_read_ == nullptr) return;
    g_cancellable_cancel(pending_read_);
    g_clear_object(&pending_read_);
}

void StatusNotifierHostWatch::forget_watcher() {
    cancel_read();
    if (connection_ != nullptr) {
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        g_clear_object(&connection_);
    }
    subscription_ = 0;
    owner_.clear();
}

void StatusNotifierHostWatch::set(bool host_registered) {
    // Repeated values are ignored, so `changed_` fires only on real transitions.
    if (host_registered == host_registered_) return;
    host_registered_ = host_registered;
    if (changed_) changed_(host_registered);
}

TrayIcon::TrayIcon(ItemChosen item_chosen, PresenceChanged presence_changed)
    : item_chosen_(std::move(item_chosen)),
      presence_changed_(std::move(presence_changed)),
      host_watch_([this](bool) { report_presence(); }) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const TrayOptions& options,
                                                   ItemChosen item_chosen,
                                                   PresenceChanged presence_changed) {
    // The size is checked before anything is written to disk.
    if (!holds_pixels(options.icon_rgba, options.icon_width, options.icon_height))
        return fail(startup_error("tray", "the tray image has the wrong size"));
    Result<std::string> theme_path = icon_theme_path(options);
    if (!theme_path) return fail(theme_path.error());

    std::unique_ptr<TrayIcon> tray(
        new TrayIcon(std::move(item_chosen), std::move(presence_changed)));
    GtkWidget* secondary_target = nullptr;
    tray->menu_ = gtk_menu_new();
    // The floating menu reference is sunk, so the tray owns the menu until its destructor unrefs
    // it.
    g_object_ref_sink(tray->menu_);
    for (const MenuEntry& entry : options.menu) {
        GtkWidget* item = nullptr;
        if (entry.kind == MenuEntryKind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            // If several entries share the secondary id, the last one wins.
            if (entry.id == options.secondary_activate_id) secondary_target = item;
            // Each Item is heap-allocated, so the pointer given as signal data stays valid while
            // items_ grows.
            auto binding = std::make_unique<Item>(Item{tray.get(), entry.id, {}});
            binding->activate =
                SignalConnection(item, "activate", G_CALLBACK(on_item_activate), binding.get());
            tray->items_.push_back(std::move(binding));
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
    }

    tray->indicator_ = app_indicator_new(options.id.c_str(), options.icon_name.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // On this early return the unique_ptr destroys the tray: the destructor skips the null
    // indicator, unrefs the menu and disconnects each item's signal.
    if (tray->indicator_ == nullptr)
        return fail(startup_error("tray", "cannot create the indicator"));
    app_indicator_set_icon_theme_path(tray->indicator_, theme_path.value().c_str());
    if (!options.title.empty()) app_indicator_set_title(tray->indicator_, options.title.c_str());
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    if (secondary_target != nullptr)
        app_indicator_set_secondary_activate_target(tray->indicator_, secondary_target);
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // The current state is read here because the signal only reports later changes.
    gboolean connected = FALSE;
    g_object_get(tray->indicator_, "connected", &connected, nullptr);
    tray->indicator_connected_ = connected != FALSE;
    tray->connection_changed_ =
        SignalConnection(tray->indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(on_connection_changed), tray.get());
    // presence_changed fires here only if both inputs already report true; otherwise shown() stays
    // false, matching reported_shown_.
    tray->report_presence();
    return tray;
}

TrayIcon::~TrayIcon() {
    // The connection signal and the item bindings are released before the indicator and menu.
    // Setting PASSIVE hides the indicator before the reference is dropped.
    connection_changed_.disconnect();
    items_.clear();
    if (indicator_ != nullptr) {
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (menu_ != nullptr) g_object_unref(menu_);
}

void TrayIcon::on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* tray = static_cast<TrayIcon*>(data);
    tray->indicator_connected_ = connected != FALSE;
    tray->report_presence();
}

void TrayIcon::report_presence() {
    const bool now = shown();
    // For example, the indicator connects while no host is registered: shown() is false, so
    // nothing is reported. When a host then registers, true is reported once.
    if (now == reported_shown_) return;
    reported_shown_ = now;
    if (presence_changed_) presence_changed_(now);
}

void TrayIcon::on_item_activate(GtkWidget*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    // The callback receives the MenuEntry id bound when the menu was built.
    if (item->tray->item_chosen_) item->tray->item_chosen_(item->id);
}

}  // namespace pelmar::platform::gtk

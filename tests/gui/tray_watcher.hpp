// A stand-in for the desktop's tray under a private session bus: it owns
// org.kde.StatusNotifierWatcher, takes the registration of a StatusNotifier item, reads the item's
// properties and its menu over com.canonical.dbusmenu and clicks the menu's items. It can also play
// a watcher without a host (IsStatusNotifierHostRegistered false) whose host registers later, and a
// panel that goes away and comes back (the watcher's name released and requested again).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelmar::test {

using namespace std::chrono_literals;

// Describes the one interface registered at /StatusNotifierWatcher. Every property is read-only,
// so no setter is needed.
inline constexpr const char* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// How a watcher tells that its host came or went: the StatusNotifierHostRegistered or
// StatusNotifierHostUnregistered signal, or a PropertiesChanged signal carrying the new value.
enum class HostNotice { Signal, PropertiesChanged };

// A stand-in for the desktop's StatusNotifier watcher, answering on the test's main context.
class FakeWatcher {
  public:
    // Connects to the bus at `address` rather than the default session bus, and throws with the
    // GError's message if it cannot. Incoming calls are served only while the test iterates the
    // main context, through pump_until or pump_for.
    explicit FakeWatcher(const std::string& address, bool host_registered = true)
        : host_registered_(host_registered) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) throw std::runtime_error(error->message);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
        // The fields are the method handler, the property getter, and a null setter, since every
        // property is read-only.
        static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
        registration_ =
            g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration keeps its own reference to the interface info, so the parsed node can
        // be released here.
        g_dbus_node_info_unref(info);
        request_name();
    }
    // Unregisters the object before closing and dropping the connection that carries it.
    ~FakeWatcher() {
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    // Serves the bus until `done` holds.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        // Each round drains every pending event without blocking, tests `done`, then sleeps 20 ms.
        // The last check after the deadline still counts a condition met at the end. A timeout
        // returns false and records no failure.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }

    void pump_for(std::chrono::milliseconds duration) {
        // `done` never holds, so this serves the bus for the whole duration.
        pump_until([] { return false; }, duration);
    }

    // Becomes true once RegisterStatusNotifierItem records a bus name, and false again after
    // release_name.
    bool has_item() const { return !item_bus_.empty(); }

    // How often a client has read IsStatusNotifierHostRegistered.
    int host_reads() const { return host_reads_; }

    // Takes the watcher's well-known name (DO_NOT_QUEUE), as a panel does when it starts.
    void request_name() { bus_call("RequestName", g_variant_new("(su)", WATCHER_NAME, 4u)); }

    // Gives the name up, as a panel that crashes or quits does: the registered item is forgotten.
    void release_name() {
        // Forgets the item, so has_item turns false and RegisteredStatusNotifierItems reads empty
        // until the item registers again.
        bus_call("ReleaseName", g_variant_new("(s)", WATCHER_NAME));
        item_bus_.clear();
        item_path_.clear();
    }

    // A host registers with the watcher (or goes), announced as `notice` says.
    void set_host_registered(bool registered, HostNotice notice) {
        // The value is updated before the notice goes out, so a client that reads the property in
        // response sees the new value.
        host_registered_ = registered;
        if (notice == HostNotice::Signal) {
            // Both host signals carry no arguments.
            emit(WATCHER_INTERFACE,
                 registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                 nullptr);
            return;
        }
        // The changed dictionary holds only this property. The null builder for "as" yields an
        // empty invalidated list.
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                              g_variant_new_boolean(registered));
        emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(sa{sv}as)", WATCHER_INTERFACE, &changed, nullptr));
    }

    // Returns once the item's process has handled every message this watcher sent before: a call
    // that its main loop answers comes back after them.
    void sync_with_item() {
        // Any answered call would do. The Status value itself is dropped, and a failed call is
        // reported by call().
        GVariant* status = item_property("Status");
        if (status != nullptr) g_variant_unref(status);
    }

    // Makes a blocking call to the registered item's bus name with a 10 s timeout. While it waits,
    // the main context is not iterated, so calls to this watcher stay queued. It consumes a
    // floating `args`. It returns a reply the caller must unref, or nullptr, recording a failure
    // unless report_errors is false.
    GVariant* call(const std::string& path, const char* interface, const char* method,
                   GVariant* args, bool report_errors = true) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, item_bus_.c_str(), path.c_str(), interface, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) {
            if (report_errors) ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

    // Unwraps the "(v)" reply of Properties.Get to the inner value, which the caller owns. It
    // returns nullptr when the call fails.
    GVariant* item_property(const char* name) {
        GVariant* reply = call(item_path_, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (reply == nullptr) return nullptr;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        g_variant_unref(reply);
        return boxed;
    }

    std::string item_path() const { return item_path_; }

  private:
    // The registration argument may be an object path or a bus name. A path starting with '/'
    // means the item lives at that path on the caller's unique name. Anything else is taken as the
    // bus name, with the path /StatusNotifierItem. A later registration replaces the earlier one.
    // Every method, RegisterStatusNotifierHost included, gets an empty reply without changing
    // host_registered_.
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            if (service[0] == '/') {
                self->item_bus_ = sender;
                self->item_path_ = service;
            } else {
                self->item_bus_ = service;
                self->item_path_ = "/StatusNotifierItem";
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Counts each host read and reports ProtocolVersion as 0. Any other name, which can only be
    // RegisteredStatusNotifierItems, gets one entry of bus name followed by path, or an empty
    // array when no item is known.
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
            ++self->host_reads_;
            return g_variant_new_boolean(self->host_registered_);
        }
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        if (!self->item_bus_.empty())
            g_variant_builder_add(&builder, "s", (self->item_bus_ + self->item_path_).c_str());
        return g_variant_builder_end(&builder);
    }

    // The well-known name and the interface are the same string.
    static constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
    static constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";

    // Calls the message bus itself with the default timeout. Both the reply and any error are
    // discarded.
    void bus_call(const char* method, GVariant* args) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
    }

    // Broadcasts (null destination) from the watcher's object path. A failure is recorded, not
    // thrown. The flush makes the signal leave before the test goes on.
    void emit(const char* interface, const char* signal, GVariant* args) {
        GError* error = nullptr;
        if (!g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                           interface, signal, args, &error)) {
            ADD_FAILURE() << signal << ": " << error->message;
            g_error_free(error);
        }
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    bool host_registered_ = true;
    int host_reads_ = 0;
    std::string item_bus_;
    std::string item_path_;
};

// Fields keep their defaults when the row's properties omit them. A row without "type" counts as
// "standard".
struct MenuRow {
    int id = 0;
    std::string type;  // "standard" or "separator"
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::string toggle_type;
    std::string icon_name;
    std::string shortcut;
};

// Requests the layout from root id 0 with unlimited depth and an empty property filter, which asks
// for all properties. Only the root's direct children become rows; their own submenus are skipped.
// A failed call returns an empty vector.
inline std::vector<MenuRow> read_layout(FakeWatcher& watcher, const std::string& menu_path) {
    std::vector<MenuRow> rows;
    GVariant* reply = watcher.call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return rows;
    guint revision = 0;
    GVariant* layout = nullptr;
    // The reply holds the revision and the root as (id, properties, children). The children are
    // index 2, each boxed in a variant.
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuRow row;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
        const gchar* text = nullptr;
        row.type = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
        if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
        if (g_variant_lookup(props, "toggle-type", "&s", &text)) row.toggle_type = text;
        if (g_variant_lookup(props, "icon-name", "&s", &text)) row.icon_name = text;
        if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", nullptr)) {
            // Keeps the shortcut in GVariant's text form, so tests compare it as a string.
            row.shortcut = g_variant_print(shortcut, FALSE);
            g_variant_unref(shortcut);
        }
        // The flags are overwritten only when the property is present, so an absent one keeps the
        // row's true default.
        gboolean flag = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &flag)) row.enabled = flag;
        if (g_variant_lookup(props, "visible", "b", &flag)) row.visible = flag;
        rows.push_back(row);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return rows;
}

// The id of the menu row labelled `label`, or -1 (a test failure).
inline int menu_id(const std::vector<MenuRow>& rows, const std::string& label) {
    // The first row with the label wins if labels repeat.
    for (const auto& row : rows)
        if (row.label == label) return row.id;
    ADD_FAILURE() << "no menu row " << label;
    return -1;
}

}  // namespace pelmar::test

// The tray icon: an Ayatana AppIndicator with its menu.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop_app.hpp"
#include "platform/gtk/gtk_support.hpp"

namespace pelmar::platform::gtk {

// Whether the session's StatusNotifier watcher reports a host that shows its items: false while no
// watcher owns its name on the session bus or the watcher answers IsStatusNotifierHostRegistered
// with false. Follows the watcher coming and going, its StatusNotifierHostRegistered and
// StatusNotifierHostUnregistered signals and its PropertiesChanged. A watcher that cannot say (the
// property is missing) counts as having a host.
class StatusNotifierHostWatch {
  public:
    // `changed` is called on the UI thread with the new value whenever it changes.
    explicit StatusNotifierHostWatch(std::function<void(bool)> changed);
    ~StatusNotifierHostWatch();
    StatusNotifierHostWatch(const StatusNotifierHostWatch&) = delete;
    StatusNotifierHostWatch& operator=(const StatusNotifierHostWatch&) = delete;

    bool host_registered() const { return host_registered_; }

  private:
    static void on_appeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                            gpointer data);
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data);
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* signal, GVariant* parameters, gpointer data);
    static void on_read(GObject* source, GAsyncResult* result, gpointer data);

    void read();
    void cancel_read();
    void forget_watcher();
    void set(bool host_registered);

    std::function<void(bool)> changed_;
    bool host_registered_ = false;
    guint name_watch_ = 0;
    GDBusConnection* connection_ = nullptr;
    std::string owner_;
    guint subscription_ = 0;
    GCancellable* pending_read_ = nullptr;
};

class TrayIcon {
  public:
    // Called on the UI thread with the id of the chosen menu item.
    using ItemChosen = std::function<void(const std::string& id)>;
    // Called on the UI thread with the new value of shown() whenever it changes.
    using PresenceChanged = std::function<void(bool shown)>;

    // Writes the glyph where the indicator can find it, builds the menu and shows the indicator.
    static Result<std::unique_ptr<TrayIcon>> create(const TrayOptions& options,
                                                    ItemChosen item_chosen,
                                                    PresenceChanged presence_changed);

    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // True while a StatusNotifier host shows the indicator: the indicator is registered with the
    // session's watcher and that watcher has a host. Both follow panels that come and go.
    bool shown() const { return indicator_connected_ && host_watch_.host_registered(); }

  private:
    struct Item {
        TrayIcon* tray;
        std::string id;
        SignalConnection activate;
    };

    TrayIcon(ItemChosen item_chosen, PresenceChanged presence_changed);
    static void on_item_activate(GtkWidget* item, gpointer data);
    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data);
    // Reports shown() when it differs from what was last reported.
    void report_presence();

    ItemChosen item_chosen_;
    PresenceChanged presence_changed_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::vector<std::unique_ptr<Item>> items_;
    bool indicator_connected_ = false;
    bool reported_shown_ = false;
    SignalConnection connection_changed_;
    StatusNotifierHostWatch host_watch_;
};

}  // namespace pelmar::platform::gtk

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

class TrayIcon {
  public:
    // Called on the UI thread with the id of the chosen menu item.
    using ItemChosen = std::function<void(const std::string& id)>;

    // Writes the glyph where the indicator can find it, builds the menu and shows the indicator.
    static Result<std::unique_ptr<TrayIcon>> create(const TrayOptions& options,
                                                    ItemChosen item_chosen);

    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // True while a StatusNotifier host shows the indicator; the indicator follows hosts that come
    // and go on the session bus.
    bool shown() const;

  private:
    struct Item {
        TrayIcon* tray;
        std::string id;
        SignalConnection activate;
    };

    explicit TrayIcon(ItemChosen item_chosen) : item_chosen_(std::move(item_chosen)) {}
    static void on_item_activate(GtkWidget* item, gpointer data);

    ItemChosen item_chosen_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace pelmar::platform::gtk

#include "platform/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <map>

namespace pelmar::platform {

std::string symbolic_svg(const std::vector<std::uint8_t>& rgba, int width, int height) {
    std::map<int, std::string> paths;  // by alpha, ascending
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int alpha = rgba[static_cast<std::size_t>((y * width + x) * 4 + 3)];
            if (alpha == 0) continue;
            std::string& d = paths[alpha];
            d.append("M").append(std::to_string(x)).append(" ").append(std::to_string(y));
            d.append("h1v1h-1z");
        }
    }
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                       std::to_string(width) + "\" height=\"" + std::to_string(height) +
                       "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                       "\">\n";
    for (const auto& [alpha, d] : paths) {
        char opacity[16];
        std::snprintf(opacity, sizeof opacity, "%.4f", alpha / 255.0);
        text += std::string("<path fill=\"#000000\" fill-opacity=\"") + opacity + "\" d=\"" + d +
                "\"/>\n";
    }
    return text + "</svg>\n";
}

namespace gtk {

namespace {

// Where an icon theme folder keeps a scalable application icon.
std::string scalable_icon_path(const std::string& theme_path, const std::string& icon_name) {
    return theme_path + "/hicolor/scalable/apps/" + icon_name + ".svg";
}

// The icon-theme folder the indicator is pointed at: the installed one when it holds the glyph,
// otherwise the compiled-in pixels written as the same symbolic icon under the user's runtime
// folder.
Result<std::string> icon_theme_path(const TrayOptions& tray) {
    if (!tray.icon_theme_path.empty() &&
        g_file_test(scalable_icon_path(tray.icon_theme_path, tray.icon_name).c_str(),
                    G_FILE_TEST_IS_REGULAR))
        return tray.icon_theme_path;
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

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const TrayOptions& options,
                                                   ItemChosen item_chosen) {
    if (options.icon_width <= 0 || options.icon_height <= 0 ||
        options.icon_rgba.size() !=
            static_cast<std::size_t>(options.icon_width * options.icon_height * 4))
        return fail(startup_error("tray", "the tray image has the wrong size"));
    Result<std::string> theme_path = icon_theme_path(options);
    if (!theme_path) return fail(theme_path.error());

    std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(item_chosen)));
    GtkWidget* secondary_target = nullptr;
    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    for (const MenuEntry& entry : options.menu) {
        GtkWidget* item = nullptr;
        if (entry.kind == MenuEntryKind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            if (entry.id == options.secondary_activate_id) secondary_target = item;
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
    if (tray->indicator_ == nullptr)
        return fail(startup_error("tray", "cannot create the indicator"));
    app_indicator_set_icon_theme_path(tray->indicator_, theme_path.value().c_str());
    if (!options.title.empty()) app_indicator_set_title(tray->indicator_, options.title.c_str());
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    if (secondary_target != nullptr)
        app_indicator_set_secondary_activate_target(tray->indicator_, secondary_target);
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIcon::~TrayIcon() {
    items_.clear();
    if (indicator_ != nullptr) {
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (menu_ != nullptr) g_object_unref(menu_);
}

bool TrayIcon::shown() const {
    if (indicator_ == nullptr) return false;
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected != FALSE;
}

void TrayIcon::on_item_activate(GtkWidget*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->tray->item_chosen_) item->tray->item_chosen_(item->id);
}

}  // namespace gtk
}  // namespace pelmar::platform

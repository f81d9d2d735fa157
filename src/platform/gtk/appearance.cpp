/*
 * Keeps the toolkit on a light theme and turns the tray glyph's pixels into a symbolic SVG. The
 * environment is trimmed before the toolkit starts, and the settings object is adjusted once it
 * has started; force_light_settings relies on light_theme_name to map a dark theme name to its
 * light one. symbolic_svg reads only the alpha byte of each RGBA pixel and collects the pixels of
 * equal alpha into one path.
 */
#include "platform/gtk/appearance.hpp"

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace pelmar::platform::gtk {

void drop_dark_theme_variant_from_environment() {
    const char* theme = std::getenv("GTK_THEME");
    if (theme == nullptr) return;
    std::string name = theme;
    // Everything from the first colon on is dropped, whatever the variant: "Name:dark" is cut at
    // index 4 and becomes "Name". A value with no colon is left untouched.
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos) return;
    name.erase(colon);
    g_setenv("GTK_THEME", name.c_str(), TRUE);
}

// Each setting is written only when it differs: a write reloads the whole theme.
void force_light_settings() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    if (prefer_dark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
    if (theme_name != nullptr) {
        // The optional owns its own string, so the toolkit's copy can be freed before it is used.
        const std::optional<std::string> light = light_theme_name(theme_name);
        g_free(theme_name);
        if (light) g_object_set(settings, "gtk-theme-name", light->c_str(), nullptr);
    }
}

std::optional<std::string> light_theme_name(std::string_view name) {
    constexpr std::string_view DARK_SUFFIX = "-dark";
    // "<=" turns a name that is only "-dark" into nothing rather than an empty theme name. For
    // example, "Adwaita-Dark" (12 characters) has the tail "-Dark", which matches regardless of
    // case, so the result is "Adwaita".
    if (name.size() <= DARK_SUFFIX.size()) return std::nullopt;
    const std::string_view tail = name.substr(name.size() - DARK_SUFFIX.size());
    if (g_ascii_strncasecmp(tail.data(), DARK_SUFFIX.data(), DARK_SUFFIX.size()) != 0)
        return std::nullopt;
    return std::string(name.substr(0, name.size() - DARK_SUFFIX.size()));
}

std::string symbolic_svg(const std::vector<std::uint8_t>& rgba, int width, int height) {
    // std::map orders the keys, so the paths come out from the faintest to the most opaque, one
    // element per alpha level.
    std::map<int, std::string> paths;  // by alpha, ascending
    // Indexes are worked out in std::size_t: a row of a large image is past what an int holds.
    const auto columns = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * columns;
        for (int x = 0; x < width; ++x) {
            // Byte 3 of each 4-byte pixel is its alpha: x=2, y=1 on a 3-wide image gives (3+2)*4+3
            // = 23.
            const int alpha = rgba[(row + static_cast<std::size_t>(x)) * 4 + 3];
            // Fully transparent pixels are left out entirely, so a blank image yields an SVG with
            // no paths.
            if (alpha == 0) continue;
            std::string& d = paths[alpha];
            // Each pixel becomes a closed 1x1 square whose top-left corner is at (x, y).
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
        // For example, alpha 128 gives 128/255 = 0.50196, which is written as "0.5020".
        std::snprintf(opacity, sizeof opacity, "%.4f", alpha / 255.0);
        text += std::string("<path fill=\"#000000\" fill-opacity=\"") + opacity + "\" d=\"" + d +
                "\"/>\n";
    }
    return text + "</svg>\n";
}

}  // namespace pelmar::platform::gtk

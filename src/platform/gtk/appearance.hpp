// How the application looks on the desktop: the light theme whatever the desktop's setting, and
// the tray glyph as a symbolic icon that panels recolour to suit a light or dark panel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::platform::gtk {

// Drops a dark variant requested through the environment (GTK_THEME="Name:dark"), so that the
// toolkit never reads it. Called before the toolkit starts.
void drop_dark_theme_variant_from_environment();

// Switches off the desktop's dark preference and replaces a dark theme by its light variant (see
// light_theme_name). Called once the toolkit has started.
void force_light_settings();

// The light variant of a theme name: the name without a "-dark" suffix in any letter case, or
// nothing when the name has no such suffix (or is only the suffix).
std::optional<std::string> light_theme_name(std::string_view name);

// The tray glyph as a symbolic SVG icon: one black square per pixel whose opacity is the pixel's
// alpha (`rgba` holds `width` x `height` pixels, rows from the top).
std::string symbolic_svg(const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace pelmar::platform::gtk

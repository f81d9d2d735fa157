// The compiled, read-only configuration of the host: the product's name, version and identifier,
// the main window, the tray and its menu, the tray glyph's pixels and the development server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "main/build_settings.hpp"

namespace pelmar {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string_view pre_release;  // empty when absent
    std::string_view build;        // empty when absent
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" as semantic versioning 2.0 defines it: numbers without
// leading zeros, non-empty dot-separated identifiers. The parts point into `text`.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageRecord {
    std::string_view product_name;
    std::string_view version;  // checked at start-up as a semantic version
};

struct PackagingRecord {
    std::string_view identifier;  // the tray's id on the bus and the web view's storage folder
};

enum class Theme { Light, Dark };

struct MainWindowConfig {
    std::string_view label;
    std::string_view page_address;  // relative to the embedded page's root
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool resizable;
    bool visible;
    bool focused;
    bool decorations;
    Theme theme;
};

struct TrayConfig {
    std::string_view title;  // empty: no title beside the icon
};

enum class TrayEntryKind { Item, Separator };

struct TrayMenuEntry {
    TrayEntryKind kind;
    std::string_view id;
    std::string_view label;
};

inline constexpr std::string_view TRAY_SHOW_ID = "show";
inline constexpr std::string_view TRAY_HIDE_ID = "hide";
inline constexpr std::string_view TRAY_QUIT_ID = "quit";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

inline constexpr int TRAY_ICON_WIDTH = 22;
inline constexpr int TRAY_ICON_HEIGHT = 22;
inline constexpr std::size_t TRAY_ICON_SIZE = TRAY_ICON_WIDTH * TRAY_ICON_HEIGHT * 4;

// 22 x 22 pixels, 8-bit RGBA, rows from the top: a single-colour glyph on transparency.
extern const std::array<std::uint8_t, TRAY_ICON_SIZE> TRAY_ICON;

// Where a development build takes the page from.
struct DevelopmentSettings {
    std::string_view development_server_address;  // an origin: loopback, plain HTTP, port 1420
};

// True in a build made with PELMAR_DEV_SERVER=ON, which opens the page from the development server
// instead of the embedded table. A release build never does, and reads neither setting at run time.
inline constexpr bool PAGE_FROM_DEVELOPMENT_SERVER = build_settings::DEV_SERVER;

struct AppConfig {
    PackageRecord package;
    PackagingRecord packaging;
    MainWindowConfig main_window;
    TrayConfig tray;
    std::array<TrayMenuEntry, 4> tray_menu;
    // A static member, so it is not part of the configuration object: a release build never reads
    // it, and its texts do not reach the release executable.
    static constexpr DevelopmentSettings development{.development_server_address =
                                                         "http://127.0.0.1:1420"};
};

inline constexpr AppConfig APP_CONFIG{
    .package = {.product_name = "Pelmar POS", .version = "1.0.1"},
    .packaging = {.identifier = "chile.pelmar.pos"},
    .main_window = {.label = MAIN_WINDOW_LABEL,
                    .page_address = "index.html",
                    .title = "Pelmar POS",
                    .width = 1100,
                    .height = 760,
                    .min_width = 900,
                    .min_height = 620,
                    .resizable = true,
                    .visible = true,
                    .focused = true,
                    .decorations = true,
                    .theme = Theme::Light},
    .tray = {.title = ""},
    .tray_menu = {{{TrayEntryKind::Item, TRAY_SHOW_ID, "Abrir Pelmar POS"},
                   {TrayEntryKind::Item, TRAY_HIDE_ID, "Ocultar en segundo plano"},
                   {TrayEntryKind::Separator, "", ""},
                   {TrayEntryKind::Item, TRAY_QUIT_ID, "Cerrar aplicación"}}},
};

}  // namespace pelmar

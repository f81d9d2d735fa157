// The compiled configuration: version parsing, the records' values and the tray glyph's pixels.
#include "main/app_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

TEST(AppConfigTest, VersionParsesAsSemanticVersion) {
    const auto version = pelmar::parse_semantic_version(pelmar::APP_CONFIG.package.version);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, (pelmar::SemanticVersion{1, 0, 1, "", ""}));
}

TEST(AppConfigTest, SemanticVersionRules) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"0.0.0", true},          {"10.20.30", true},
        {"1.0.1-alpha.1", true},  {"1.0.1+build.7", true},
        {"1.0.1-rc.1+b-2", true}, {"1.0", false},
        {"1.0.1.2", false},       {"01.0.1", false},
        {"1.00.1", false},        {"1.0.1-", false},
        {"1.0.1-01", false},      {"1.0.1+", false},
        {"1.0.1-a..b", false},    {"v1.0.1", false},
        {" 1.0.1", false},        {"1.0.1 ", false},
        {"1.0.x", false},         {"", false},
        {"1.0.1-é", false},       {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pelmar::parse_semantic_version(c.text).has_value(), c.valid) << c.text;
    const auto parsed = pelmar::parse_semantic_version("2.3.4-rc.1+exp.sha");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (pelmar::SemanticVersion{2, 3, 4, "rc.1", "exp.sha"}));
}

TEST(AppConfigTest, RecordsHoldTheDeclaredValues) {
    const auto& c = pelmar::APP_CONFIG;
    EXPECT_EQ(c.package.product_name, "Pelmar POS");
    EXPECT_EQ(c.package.authors, "Pelmar");
    EXPECT_EQ(c.package.description, "Pelmar POS Desktop");
    EXPECT_EQ(c.packaging.identifier, "chile.pelmar.pos");
    EXPECT_EQ(c.packaging.minimum_macos_version, "10.13");
    EXPECT_EQ(c.packaging.icon_files,
              (std::array<std::string_view, 5>{"icons/32x32.png", "icons/128x128.png",
                                               "icons/128x128@2x.png", "icons/icon.icns",
                                               "icons/icon.ico"}));
    const auto& w = c.main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page_address, "index.html");
    EXPECT_EQ(w.title, "Pelmar POS");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1100, 760));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(900, 620));
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible &&
                w.focused && w.decorations && w.file_drop);
    EXPECT_FALSE(w.centered || w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar ||
                 w.transparent);
    EXPECT_EQ(w.theme, pelmar::Theme::Light);
    EXPECT_EQ(c.tray.icon_path, "icons/tray_template.png");
    EXPECT_TRUE(c.tray.icon_is_template);
    EXPECT_TRUE(c.tray.menu_on_left_click);
    EXPECT_EQ(c.tray.title, "");
}

TEST(AppConfigTest, TrayMenuHasItsFourEntriesInOrder) {
    const auto& menu = pelmar::APP_CONFIG.tray_menu;
    using K = pelmar::TrayEntryKind;
    EXPECT_EQ(menu[0].kind, K::Item);
    EXPECT_EQ(menu[0].id, "show");
    EXPECT_EQ(menu[0].label, "Abrir Pelmar POS");
    EXPECT_EQ(menu[1].kind, K::Item);
    EXPECT_EQ(menu[1].id, "hide");
    EXPECT_EQ(menu[1].label, "Ocultar en segundo plano");
    EXPECT_EQ(menu[2].kind, K::Separator);
    EXPECT_EQ(menu[3].kind, K::Item);
    EXPECT_EQ(menu[3].id, "quit");
    EXPECT_EQ(menu[3].label, "Cerrar aplicaci\xc3\xb3n");
}

TEST(AppConfigTest, TrayIconIsASingleColourGlyphOnTransparency) {
    ASSERT_EQ(pelmar::TRAY_ICON.size(), 1936u);
    std::set<std::array<std::uint8_t, 3>> colours;
    int transparent = 0, opaque = 0;
    for (std::size_t i = 0; i < pelmar::TRAY_ICON.size(); i += 4) {
        const std::uint8_t alpha = pelmar::TRAY_ICON[i + 3];
        if (alpha == 0) {
            ++transparent;
            continue;
        }
        if (alpha == 255) ++opaque;
        colours.insert({pelmar::TRAY_ICON[i], pelmar::TRAY_ICON[i + 1], pelmar::TRAY_ICON[i + 2]});
    }
    EXPECT_EQ(colours.size(), 1u);
    EXPECT_GT(transparent, 100);
    EXPECT_GT(opaque, 50);
    // The border rows are fully transparent.
    for (int x = 0; x < 22; ++x) {
        EXPECT_EQ(pelmar::TRAY_ICON[x * 4 + 3], 0);
        EXPECT_EQ(pelmar::TRAY_ICON[(21 * 22 + x) * 4 + 3], 0);
    }
}

TEST(AppConfigTest, DevelopmentServerIsPlainHttpOnLoopbackPort1420) {
    const std::string address(pelmar::AppConfig::development.development_server_address);
    // An origin: scheme, host and port, nothing after them.
    EXPECT_EQ(address, "http://127.0.0.1:1420");
    // The web dev server listens on exactly that address and does not move to another port.
    std::ifstream config(PELMAR_SOURCE_DIR "/web/vite.config.ts");
    std::stringstream text;
    text << config.rdbuf();
    const std::string vite = text.str();
    EXPECT_TRUE(std::regex_search(vite, std::regex(R"(host:\s*'127\.0\.0\.1')"))) << vite;
    EXPECT_TRUE(std::regex_search(vite, std::regex(R"(port:\s*1420\b)"))) << vite;
    EXPECT_TRUE(std::regex_search(vite, std::regex(R"(strictPort:\s*true)"))) << vite;
}

TEST(AppConfigTest, DistributionFolderIsTheFolderTheTableIsMadeFrom) {
    namespace fs = std::filesystem;
    EXPECT_EQ(pelmar::AppConfig::development.distribution_folder, "../dist");
    const fs::path from_sources =
        fs::path(PELMAR_SOURCE_DIR) / "src" / pelmar::AppConfig::development.distribution_folder;
    EXPECT_EQ(fs::weakly_canonical(from_sources), fs::weakly_canonical(PELMAR_SOURCE_DIR "/dist"));
}

}  // namespace

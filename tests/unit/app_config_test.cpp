// The compiled configuration: version parsing, the tray glyph's pixels and the development server
// the web build listens on.
#include "main/app_config.hpp"

#include <gtest/gtest.h>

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

}  // namespace

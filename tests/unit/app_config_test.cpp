// The compiled configuration: version parsing and the shipped version, the tray glyph's pixels and
// the development server the web build listens on.
#include "main/app_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

namespace {

// The host refuses to start with a version it cannot read; the shipped one is read, and it is the
// version the Debian package and the web page carry.
TEST(AppConfigTest, ShippedVersionPassesTheStartUpCheckAndIsThePackagesVersion) {
    const std::string_view shipped = pelmar::APP_CONFIG.package.version;
    EXPECT_TRUE(pelmar::parse_semantic_version(shipped).has_value()) << shipped;
    EXPECT_EQ(shipped, PELMAR_PROJECT_VERSION);
    std::ifstream web_package(PELMAR_SOURCE_DIR "/web/package.json");
    EXPECT_EQ(nlohmann::json::parse(web_package).at("version"), shipped);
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

std::string file_text(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A development build opens the page from the configured address: plain HTTP on the loopback
// address, an origin with nothing after the port. The web dev server and `make dev` listen on
// exactly that host and port, and the server does not move to another port when it is taken.
TEST(AppConfigTest, DevelopmentServerAddressIsWhereTheWebDevServerListens) {
    const std::string address(pelmar::AppConfig::development.development_server_address);
    std::smatch origin;
    ASSERT_TRUE(std::regex_match(address, origin, std::regex(R"(http://(127\.0\.0\.1):(\d+))")))
        << address;
    const std::string host = std::regex_replace(origin[1].str(), std::regex(R"(\.)"), R"(\.)");
    const std::string port = origin[2].str();

    const std::string vite = file_text(PELMAR_SOURCE_DIR "/web/vite.config.ts");
    EXPECT_TRUE(std::regex_search(vite, std::regex("host:\\s*'" + host + "'"))) << vite;
    EXPECT_TRUE(std::regex_search(vite, std::regex("port:\\s*" + port + "\\b"))) << vite;
    EXPECT_TRUE(std::regex_search(vite, std::regex(R"(strictPort:\s*true)"))) << vite;

    const std::string dev = file_text(PELMAR_SOURCE_DIR "/scripts/dev");
    EXPECT_TRUE(std::regex_search(dev, std::regex("\\naddress=" + host + "\\n"))) << dev;
    EXPECT_TRUE(std::regex_search(dev, std::regex("\\nport=" + port + "\\n"))) << dev;
}

}  // namespace

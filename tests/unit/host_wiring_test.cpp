// What the host builds from its configuration and build settings: the window, the web view on
// the embedded page, and the commands' environment, through which alone the build settings reach
// the modules (their own settings carry no deployment values).
#include "main/host_wiring.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "main/app_scheme.hpp"
#include "main/build_settings.hpp"
#include "printer/pdf_url.hpp"

namespace {

TEST(HostCommandEnvironment, HandsTheBuildSettingsDown) {
    boost::asio::io_context context;
    const pelmar::CommandEnvironment shipped =
        pelmar::host_command_environment(context.get_executor());
    EXPECT_TRUE(shipped.executor == boost::asio::any_io_executor(context.get_executor()));
    EXPECT_EQ(shipped.security.signature.key, pelmar::build_settings::APP_SIGNATURE_KEY);

    // A receipt may come from each compiled host, and from no other.
    const auto& hosts = shipped.printer.pdf.allowed_hosts;
    ASSERT_EQ(hosts.size(), pelmar::build_settings::ALLOWED_PDF_HOSTS.size());
    for (const std::string_view host : pelmar::build_settings::ALLOWED_PDF_HOSTS) {
        const std::string url = "https://" + std::string(host) + "/r.pdf";
        EXPECT_TRUE(pelmar::printer::check_pdf_url(url, hosts)) << url;
    }
    EXPECT_FALSE(pelmar::printer::check_pdf_url("https://evil.example/r.pdf", hosts));

    // Without it, a module's settings allow no host and sign with no key.
    const pelmar::CommandEnvironment bare;
    EXPECT_TRUE(bare.printer.pdf.allowed_hosts.empty());
    EXPECT_TRUE(bare.security.signature.key.empty());
}

// The one window: the label the tray and window handlers look for, the product's title, opening at
// 1100 x 760 and resizable down to 900 x 620, shown, focused, framed and light.
TEST(HostOptions, TheWindowIsTheMainWindowAtItsSizeAndLimits) {
    const pelmar::platform::WindowOptions window = pelmar::host_window_options();
    EXPECT_EQ(window.label, pelmar::MAIN_WINDOW_LABEL);
    EXPECT_EQ(window.title, "Pelmar POS");
    EXPECT_EQ(std::pair(window.width, window.height), std::pair(1100, 760));
    EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(900, 620));
    EXPECT_TRUE(window.resizable && window.visible && window.focused && window.decorations &&
                window.light_theme);
}

// The web view opens the entry document on the page origin, answered by the app-scheme handler it
// is given; the bridge's handler and world carry the names the host page script uses, and website
// data lives under the application's identifier.
TEST(HostOptions, TheWebViewOpensTheEmbeddedEntryDocument) {
    const pelmar::platform::AppOptions options =
        pelmar::host_app_options({"main world;", "isolated world;"});
    EXPECT_EQ(options.application_name, "Pelmar POS");
    EXPECT_EQ(options.web.scheme, pelmar::APP_SCHEME);
    if constexpr (!pelmar::PAGE_FROM_DEVELOPMENT_SERVER) {
        EXPECT_EQ(options.web.bridge_origin, pelmar::PAGE_ORIGIN);
        EXPECT_EQ(options.web.start_url, pelmar::ENTRY_URL);
    }
    ASSERT_TRUE(options.web.scheme_handler);
    const pelmar::platform::SchemeResponse entry = options.web.scheme_handler(pelmar::ENTRY_URL);
    const auto direct = pelmar::handle_app_scheme_request(pelmar::ENTRY_URL);
    EXPECT_EQ(entry.status, direct.status);
    EXPECT_EQ(entry.headers, direct.headers);
    EXPECT_EQ(entry.body, direct.body);
    EXPECT_EQ(options.web.main_world_script, "main world;");
    EXPECT_EQ(options.web.isolated_world_script, "isolated world;");
    EXPECT_EQ(options.web.script_world, pelmar::BRIDGE_SCRIPT_WORLD);
    EXPECT_EQ(options.web.message_handler, pelmar::BRIDGE_HANDLER_NAME);
    EXPECT_EQ(options.web.storage_name, "chile.pelmar.pos");
    ASSERT_TRUE(options.tray);
    EXPECT_EQ(options.tray->id, "chile.pelmar.pos");
}

}  // namespace

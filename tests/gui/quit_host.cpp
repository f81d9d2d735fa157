// A test build of the desktop host: the shipped wiring (tray menu, handlers, bridge reader, real
// dispatcher on the runtime, compiled page) with two test collaborators, a PDF host list and an
// extra trust anchor, so that the page's PDF command can reach a local server. Once the page has
// loaded it sends the bridge messages given as arguments from the page's main world, prints
// "sent" and then runs the event loop; it ends only through the host's exit path.
//
// usage: quit_host PDF_HOST CA_FILE MESSAGE_JS...
//   prints "oauth PORT" when an OAuth wait listens on PORT.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "main/app_config.hpp"
#include "main/app_scheme.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_page_script.hpp"
#include "main/runtime.hpp"
#include "main/tray_window_handlers.hpp"
#include "platform/desktop_app.hpp"

namespace {

pelmar::platform::TrayOptions tray_options() {
    pelmar::platform::TrayOptions tray;
    tray.id = "chile.pelmar.pos.quit-test";
    for (const pelmar::TrayMenuEntry& entry : pelmar::APP_CONFIG.tray_menu)
        tray.menu.push_back({entry.kind == pelmar::TrayEntryKind::Separator
                                 ? pelmar::platform::MenuEntryKind::Separator
                                 : pelmar::platform::MenuEntryKind::Item,
                             std::string(entry.id), std::string(entry.label)});
    tray.icon_rgba.assign(pelmar::TRAY_ICON.begin(), pelmar::TRAY_ICON.end());
    tray.icon_width = pelmar::TRAY_ICON_WIDTH;
    tray.icon_height = pelmar::TRAY_ICON_HEIGHT;
    tray.icon_name = "pelmar-pos-tray-symbolic";
    return tray;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quit_host PDF_HOST CA_FILE MESSAGE_JS...\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto bridge_key = pelmar::generate_bridge_key();
    auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, bridge_key.value());
    if (!bridge_key || !scripts) return 3;

    pelmar::Runtime runtime;
    pelmar::CommandEnvironment environment;
    environment.executor = runtime.executor();
    environment.printer.pdf.allowed_hosts = {argv[1]};
    environment.printer.pdf.extra_ca_file = argv[2];
    environment.security.oauth.on_listening = [](std::uint16_t port) {
        std::printf("oauth %u\n", port);
    };

    pelmar::platform::AppOptions options;
    options.application_name = "Pelmar POS";
    options.tray = tray_options();
    options.window.label = std::string(pelmar::MAIN_WINDOW_LABEL);
    options.window.title = "Pelmar POS";
    options.web.scheme = std::string(pelmar::APP_SCHEME);
    options.web.page_origin = std::string(pelmar::PAGE_ORIGIN);
    options.web.start_url = std::string(pelmar::ENTRY_URL);
    options.web.scheme_handler = [](std::string_view url) {
        pelmar::AppSchemeResponse response = pelmar::handle_app_scheme_request(url);
        return pelmar::platform::SchemeResponse{response.status, std::move(response.headers),
                                                std::move(response.body)};
    };
    options.web.main_world_script = std::move(scripts.value().main_world);
    options.web.isolated_world_script = std::move(scripts.value().isolated_world);
    options.web.script_world = std::string(pelmar::BRIDGE_SCRIPT_WORLD);
    options.web.message_handler = std::string(pelmar::BRIDGE_HANDLER_NAME);
    options.web.storage_name = "chile.pelmar.pos.quit-test";

    pelmar::platform::Handlers handlers;
    handlers.tray_event = pelmar::handle_tray_event;
    handlers.window_event = pelmar::handle_window_event;
    handlers.script_message = [&](pelmar::platform::AppHandle&,
                                  const pelmar::platform::ScriptMessage& message) {
        pelmar::BridgeAction action =
            pelmar::read_bridge_message(message, bridge_key.value(), pelmar::PAGE_ORIGIN);
        if (auto* call = std::get_if<pelmar::CommandCall>(&action))
            pelmar::dispatch_command(std::move(*call), environment);
    };

    auto app = pelmar::platform::DesktopApp::build(std::move(options), std::move(handlers));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 4;
    }
    pelmar::platform::DesktopApp& desktop = *app.value();

    // Wait for the page's bridge entry, then send every message from the page.
    bool ready = false;
    while (!ready) {
        bool answered = false;
        desktop.evaluate_javascript(
            "typeof window.pelmarBridgeSend === 'function' && document.readyState === 'complete'",
            [&](pelmar::Result<std::string> result) {
                ready = result && result.value() == "true";
                answered = true;
            });
        while (!answered) desktop.iterate(true);
    }
    for (int i = 3; i < argc; ++i) {
        bool answered = false;
        desktop.evaluate_javascript(std::string("window.pelmarBridgeSend(") + argv[i] + "); true",
                                    [&](pelmar::Result<std::string>) { answered = true; });
        while (!answered) desktop.iterate(true);
    }
    std::printf("sent\n");
    pelmar::platform::end_process(desktop.run());
}

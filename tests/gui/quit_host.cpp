// A test build of the desktop host: the shipped wiring (host_app_options, host_command_environment
// and host_handlers: tray menu, window, web view, bridge reader, real dispatcher on the runtime,
// compiled page) with two members of the command environment replaced, the PDF host list and an
// extra trust anchor, so that the page's PDF command can reach a local server. Once the page has
// loaded it sends the bridge messages given as arguments from the page's main world, prints "sent"
// and then runs the event loop; it ends only through the host's exit path.
//
// usage: quit_host PDF_HOST CA_FILE MESSAGE_JS...
//   prints "oauth PORT" when an OAuth wait listens on PORT.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_page_script.hpp"
#include "main/host_wiring.hpp"
#include "main/runtime.hpp"
#include "platform/desktop_app.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quit_host PDF_HOST CA_FILE MESSAGE_JS...\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto bridge_key = pelmar::generate_bridge_key();
    if (!bridge_key) return 3;
    auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, bridge_key.value());
    if (!scripts) return 3;

    pelmar::Runtime runtime;
    pelmar::CommandEnvironment environment = pelmar::host_command_environment(runtime.executor());
    environment.printer.pdf.allowed_hosts = {argv[1]};
    environment.printer.pdf.extra_ca_file = argv[2];
    environment.security.oauth.on_listening = [](std::uint16_t port) {
        std::printf("oauth %u\n", port);
    };

    auto app =
        pelmar::platform::DesktopApp::build(pelmar::host_app_options(std::move(scripts.value())),
                                            pelmar::host_handlers(bridge_key.value(), environment));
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

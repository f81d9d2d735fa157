// The host process's entry: process set-up, the tray menu, the application with its three
// handlers, then the event loop.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include "base/system.hpp"
#include "main/app_config.hpp"
#include "main/app_scheme.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_page_script.hpp"
#include "main/runtime.hpp"
#include "main/tray_window_handlers.hpp"
#include "platform/desktop_app.hpp"

namespace {

constexpr std::string_view FATAL_PREFIX = "Error al iniciar Pelmar POS: ";

// Standard descriptors closed at launch are opened on the null device, so that nothing the host
// opens later lands on descriptor 0, 1 or 2; a write to a closed pipe returns an error instead of
// ending the process; the main thread is named "main".
void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    pelmar::name_this_thread("main");
}

[[noreturn]] void fatal_startup_error(const std::string& description) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(FATAL_PREFIX.size()), FATAL_PREFIX.data(),
                 description.c_str());
    std::fflush(stderr);
    std::abort();
}

pelmar::platform::SchemeResponse answer_app_scheme(std::string_view url) {
    pelmar::AppSchemeResponse response = pelmar::handle_app_scheme_request(url);
    return {response.status, std::move(response.headers), std::move(response.body)};
}

// The icon-theme folder that the package installs beside the executable
// (PREFIX/share/pelmar-pos/icons for PREFIX/bin/pelmar-pos); empty when the executable's path is
// unknown.
std::string installed_icon_theme_path() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return {};
    return (executable.parent_path().parent_path() / "share/pelmar-pos/icons").string();
}

pelmar::platform::TrayOptions tray_options() {
    const pelmar::AppConfig& config = pelmar::APP_CONFIG;
    pelmar::platform::TrayOptions tray;
    tray.id = std::string(config.packaging.identifier);
    for (const pelmar::TrayMenuEntry& entry : config.tray_menu) {
        tray.menu.push_back({entry.kind == pelmar::TrayEntryKind::Separator
                                 ? pelmar::platform::MenuEntryKind::Separator
                                 : pelmar::platform::MenuEntryKind::Item,
                             std::string(entry.id), std::string(entry.label)});
    }
    tray.icon_rgba.assign(pelmar::TRAY_ICON.begin(), pelmar::TRAY_ICON.end());
    tray.icon_width = pelmar::TRAY_ICON_WIDTH;
    tray.icon_height = pelmar::TRAY_ICON_HEIGHT;
    tray.icon_name = "pelmar-pos-tray-symbolic";
    tray.icon_theme_path = installed_icon_theme_path();
    tray.title = std::string(config.tray.title);
    // A middle click on the icon does what a left click does elsewhere: bring the window back.
    tray.secondary_activate_id = std::string(pelmar::TRAY_SHOW_ID);
    return tray;
}

pelmar::platform::WindowOptions window_options() {
    const pelmar::MainWindowConfig& w = pelmar::APP_CONFIG.main_window;
    pelmar::platform::WindowOptions window;
    window.label = std::string(w.label);
    window.title = std::string(w.title);
    window.width = w.width;
    window.height = w.height;
    window.min_width = w.min_width;
    window.min_height = w.min_height;
    window.resizable = w.resizable;
    window.visible = w.visible;
    window.focused = w.focused;
    window.decorations = w.decorations;
    window.light_theme = w.theme == pelmar::Theme::Light;
    return window;
}

}  // namespace

int main() {
    prepare_process();

    const pelmar::AppConfig& config = pelmar::APP_CONFIG;
    if (!pelmar::parse_semantic_version(config.package.version))
        fatal_startup_error("version: cannot read \"" + std::string(config.package.version) +
                            "\" as a semantic version");

    auto bridge_key = pelmar::generate_bridge_key();
    if (!bridge_key) fatal_startup_error("bridge key: " + bridge_key.error());
    auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, bridge_key.value());
    if (!scripts) fatal_startup_error("host page script: " + scripts.error());

    pelmar::Runtime runtime;
    pelmar::CommandEnvironment environment;
    environment.executor = runtime.executor();

    pelmar::platform::AppOptions options;
    options.application_name = std::string(config.package.product_name);
    options.tray = tray_options();
    options.window = window_options();
    options.web.scheme = std::string(pelmar::APP_SCHEME);
    // The app scheme stays registered in every build; a development build opens the page from
    // the development server instead, and only that server's pages may use the bridge.
    options.web.page_origin = std::string(pelmar::BRIDGE_ORIGIN);
    options.web.start_url =
        std::string(pelmar::BRIDGE_ORIGIN) + "/" + std::string(config.main_window.page_address);
    if constexpr (pelmar::PAGE_FROM_DEVELOPMENT_SERVER)
        std::fprintf(stderr,
                     "Development build: the page comes from %s without the content security "
                     "policy.\n",
                     options.web.start_url.c_str());
    options.web.scheme_handler = answer_app_scheme;
    options.web.main_world_script = std::move(scripts.value().main_world);
    options.web.isolated_world_script = std::move(scripts.value().isolated_world);
    options.web.script_world = std::string(pelmar::BRIDGE_SCRIPT_WORLD);
    options.web.message_handler = std::string(pelmar::BRIDGE_HANDLER_NAME);
    options.web.storage_name = std::string(config.packaging.identifier);

    pelmar::platform::Handlers handlers;
    handlers.tray_event = pelmar::handle_tray_event;
    handlers.window_event = pelmar::handle_window_event;
    handlers.script_message = [&](pelmar::platform::AppHandle& app,
                                  const pelmar::platform::ScriptMessage& message) {
        pelmar::BridgeAction action =
            pelmar::read_bridge_message(message, bridge_key.value(), pelmar::BRIDGE_ORIGIN);
        std::visit(
            [&](auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, pelmar::CommandCall>) {
                    pelmar::dispatch_command(std::move(value), environment);
                } else if constexpr (std::is_same_v<T, pelmar::OpenExternalLink>) {
                    if (pelmar::is_external_link(value.url)) app.open_uri(value.url);
                } else if constexpr (std::is_same_v<T, pelmar::PrintWindow>) {
                    if (message.page) message.page->print();
                }
            },
            action);
    };

    auto app = pelmar::platform::DesktopApp::build(std::move(options), std::move(handlers));
    if (!app) fatal_startup_error(app.error());

    // Ctrl+Q and the framework's terminate request stop the loop; the process then ends through
    // the same path as the tray's quit item.
    pelmar::platform::end_process(app.value()->run());
}

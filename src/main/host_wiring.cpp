/*
 * Turns the compiled-in application configuration and build settings into the option records the
 * platform layer starts from, and connects the platform's callbacks to the host's handlers.
 * host_app_options gathers the tray, window and web options; the web part carries the app scheme
 * handler, the two host page scripts and the bridge origin. host_command_environment fills in the
 * settings the commands run with. host_handlers sends each script message through
 * read_bridge_message to the dispatcher, the desktop opener or the page's print.
 */
#include "main/host_wiring.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "main/app_config.hpp"
#include "main/app_scheme.hpp"
#include "main/build_settings.hpp"
#include "main/tray_window_handlers.hpp"

namespace pelmar {

namespace {

// The icon-theme folder that the package installs beside the executable
// (PREFIX/share/pelmar-pos/icons for PREFIX/bin/pelmar-pos); empty when the executable's path is
// unknown.
std::string installed_icon_theme_path() {
    std::error_code error;
    // The link to the running executable; if it cannot be read, the tray gets no theme folder.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return {};
    // Two parents up from the executable: /usr/bin/pelmar-pos gives /usr/share/pelmar-pos/icons.
    return (executable.parent_path().parent_path() / "share/pelmar-pos/icons").string();
}

}  // namespace

platform::TrayOptions host_tray_options() {
    const AppConfig& config = APP_CONFIG;
    platform::TrayOptions tray;
    tray.id = std::string(config.packaging.identifier);
    for (const TrayMenuEntry& entry : config.tray_menu) {
        // Any kind other than Separator becomes an Item.
        tray.menu.push_back({entry.kind == TrayEntryKind::Separator
                                 ? platform::MenuEntryKind::Separator
                                 : platform::MenuEntryKind::Item,
                             std::string(entry.id), std::string(entry.label)});
    }
    // The RGBA pixels are copied, and the icon name and theme folder are set below as well.
    tray.icon_rgba.assign(TRAY_ICON.begin(), TRAY_ICON.end());
    tray.icon_width = TRAY_ICON_WIDTH;
    tray.icon_height = TRAY_ICON_HEIGHT;
    tray.icon_name = "pelmar-pos-tray-symbolic";
    tray.icon_theme_path = installed_icon_theme_path();
    tray.title = std::string(config.tray.title);
    // A middle click on the icon does what a left click does elsewhere: bring the window back.
    tray.secondary_activate_id = std::string(TRAY_SHOW_ID);
    return tray;
}

platform::WindowOptions host_window_options() {
    const MainWindowConfig& w = APP_CONFIG.main_window;
    platform::WindowOptions window;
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
    // Any theme other than Light leaves this false.
    window.light_theme = w.theme == Theme::Light;
    return window;
}

platform::AppOptions host_app_options(HostPageScripts scripts) {
    const AppConfig& config = APP_CONFIG;
    platform::AppOptions options;
    options.application_name = std::string(config.package.product_name);
    options.tray = host_tray_options();
    options.window = host_window_options();
    options.web.scheme = std::string(APP_SCHEME);
    // The app scheme stays registered in every build; a development build opens the page from
    // the development server instead, and only that server's pages may use the bridge.
    options.web.bridge_origin = std::string(BRIDGE_ORIGIN);
    // The start address always begins with the bridge origin, so the start page is on the one
    // origin the bridge accepts.
    options.web.start_url =
        std::string(BRIDGE_ORIGIN) + "/" + std::string(config.main_window.page_address);
    options.web.scheme_handler = handle_app_scheme_request;
    options.web.main_world_script = std::move(scripts.main_world);
    options.web.isolated_world_script = std::move(scripts.isolated_world);
    options.web.script_world = std::string(BRIDGE_SCRIPT_WORLD);
    options.web.message_handler = std::string(BRIDGE_HANDLER_NAME);
    // The same packaging identifier names both the tray and the web storage.
    options.web.storage_name = std::string(config.packaging.identifier);
    return options;
}

CommandEnvironment host_command_environment(boost::asio::any_io_executor executor) {
    CommandEnvironment environment;
    environment.executor = std::move(executor);
    // Only the PDF host list and the signature key are set; every other setting keeps its module
    // default.
    environment.printer.pdf.allowed_hosts.assign(build_settings::ALLOWED_PDF_HOSTS.begin(),
                                                 build_settings::ALLOWED_PDF_HOSTS.end());
    environment.security.signature.key = std::string(build_settings::APP_SIGNATURE_KEY);
    return environment;
}

platform::Handlers host_handlers(std::string bridge_key, CommandEnvironment& environment) {
    platform::Handlers handlers;
    handlers.tray_event = handle_tray_event;
    handlers.window_event = handle_window_event;
    handlers.tray_presence = handle_tray_presence;
    // `environment` is captured by reference and must outlive the handlers. The key is moved into
    // the lambda.
    handlers.script_message = [key = std::move(bridge_key), &environment](
                                  platform::AppHandle& app,
                                  const platform::ScriptMessage& message) {
        BridgeAction action = read_bridge_message(message, key, BRIDGE_ORIGIN);
        // A DroppedMessage matches no branch and gets no answer.
        std::visit(
            [&](auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, CommandCall>) {
                    dispatch_command(std::move(value), environment);
                } else if constexpr (std::is_same_v<T, OpenExternalLink>) {
                    // The address is checked against the prefix list again before the desktop
                    // opens it.
                    if (is_external_link(value.url)) app.open_uri(value.url);
                } else if constexpr (std::is_same_v<T, PrintWindow>) {
                    // A message with no page has nothing to print.
                    if (message.page) message.page->print();
                }
            },
            action);
    };
    return handlers;
}

}  // namespace pelmar

// The host's wiring, without the toolkit: the application options (tray, window and web view from
// the configuration, with the host page scripts), the commands' environment with the build
// settings, and the handlers that connect the tray, the window and the command bridge to the host.
// The executable hands the options and handlers to the desktop adapter.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <string>

#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "platform/desktop_app.hpp"

namespace pelmar {

// The tray from APP_CONFIG, its glyph and the installed icon theme beside the executable.
platform::TrayOptions host_tray_options();

// The main window from APP_CONFIG.
platform::WindowOptions host_window_options();

// The application options: product name, tray, main window, and the web view on the app scheme
// opening the configured page (from the development server in a development build) with
// `scripts` injected and APP_CONFIG's identifier as its storage name.
platform::AppOptions host_app_options(HostPageScripts scripts);

// The commands' environment of the shipped host, running on `executor`: each module's defaults
// with the deployment's build settings handed down (the app signature key, the allowed PDF hosts).
// Tools and tests that replace single members start from this too.
CommandEnvironment host_command_environment(boost::asio::any_io_executor executor);

// The tray and window handlers, and the script-message handler that reads bridge messages carrying
// `bridge_key` from BRIDGE_ORIGIN: command calls go to the dispatcher with `environment`,
// external links to the desktop, print requests to the sending page. `environment` must outlive
// the handlers.
platform::Handlers host_handlers(std::string bridge_key, CommandEnvironment& environment);

}  // namespace pelmar

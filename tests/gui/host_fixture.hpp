// An adapter in the test process set up as the host sets it up for its page: the host page script
// with a fresh bridge key in both script worlds and the bridge's handler name, on a page the test
// serves through the app scheme. Tests add their own handlers and change the window as they need.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "gui/app_options.hpp"
#include "gui/page_driver.hpp"
#include "main/app_config.hpp"
#include "main/app_scheme.hpp"
#include "main/bridge.hpp"
#include "main/host_page_script.hpp"
#include "platform/desktop_app.hpp"

namespace pelmar::test {

struct HostPageSetup {
    std::string bridge_key;
    platform::AppOptions options;
};

// Options for a window titled `title` (label "main", `width` x `height`) whose web view opens
// `start_url` on the app scheme through `scheme_handler`, with the host page script, a fresh bridge
// key and the bridge open to pages on `bridge_origin`; website data under `storage_name`; links
// handed to the desktop are dropped.
inline Result<HostPageSetup> host_page_setup(
    std::string title, int width, int height, std::string bridge_origin, std::string start_url,
    std::function<platform::SchemeResponse(std::string_view)> scheme_handler,
    std::string storage_name) {
    auto key = generate_bridge_key();
    if (!key) return fail("bridge key: " + key.error());
    auto scripts = make_host_page_scripts(HOST_PAGE_SCRIPT, key.value());
    if (!scripts) return fail("host page script: " + scripts.error());

    HostPageSetup setup;
    setup.bridge_key = key.value();
    setup.options = app_options(std::move(title), std::move(start_url), std::move(storage_name),
                                std::move(scheme_handler));
    platform::AppOptions& options = setup.options;
    options.window.width = width;
    options.window.height = height;
    // The host's own scheme, script world and handler name.
    options.web.scheme = std::string(APP_SCHEME);
    options.web.bridge_origin = std::move(bridge_origin);
    options.web.main_world_script = std::move(scripts.value().main_world);
    options.web.isolated_world_script = std::move(scripts.value().isolated_world);
    options.web.script_world = std::string(BRIDGE_SCRIPT_WORLD);
    options.web.message_handler = std::string(BRIDGE_HANDLER_NAME);
    options.open_uri = [](const std::string&) {};
    return setup;
}

// The host's own page as the host sets it up: the embedded production page (its asset table and
// policy) at the entry address, in a window titled `title` of the configured size and limits, with
// website data under the configured identifier.
inline Result<HostPageSetup> production_page_setup(std::string title) {
    const AppConfig& config = APP_CONFIG;
    auto setup =
        host_page_setup(std::move(title), config.main_window.width, config.main_window.height,
                        std::string(PAGE_ORIGIN), std::string(ENTRY_URL), handle_app_scheme_request,
                        std::string(config.packaging.identifier));
    if (!setup) return setup;
    platform::AppOptions& options = setup.value().options;
    options.application_name = std::string(config.package.product_name);
    options.window.label = std::string(config.main_window.label);
    options.window.min_width = config.main_window.min_width;
    options.window.min_height = config.main_window.min_height;
    return setup;
}

}  // namespace pelmar::test

// The adapter's options as the GUI tests start from them: one window with a web view on the app
// scheme, and nothing of the host's wiring. Tests change what they need on the result.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop_app.hpp"

namespace pelmar::test {

// Options for a window labelled "main" and titled `title` whose web view opens `start_url`: the
// app scheme "pelmar" answered by `scheme_handler` (when given), the bridge open to pages on
// pelmar://localhost through the "pelmar-host" script world and the "pelmarHost" message handler,
// and website data under `storage_name`. No tray; addresses go to the adapter's default opener.
inline platform::AppOptions app_options(
    std::string title, std::string start_url, std::string storage_name,
    std::function<platform::SchemeResponse(std::string_view)> scheme_handler = {}) {
    platform::AppOptions options;
    options.application_name = "Pelmar POS";
    options.window.label = "main";
    options.window.title = std::move(title);
    options.web.scheme = "pelmar";
    options.web.bridge_origin = "pelmar://localhost";
    options.web.start_url = std::move(start_url);
    options.web.scheme_handler = std::move(scheme_handler);
    options.web.script_world = "pelmar-host";
    options.web.message_handler = "pelmarHost";
    options.web.storage_name = std::move(storage_name);
    return options;
}

}  // namespace pelmar::test

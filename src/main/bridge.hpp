// The host side of the command bridge: reads the messages that the host page script posts, checks
// the per-start bridge key and the sender's origin, and turns each message into a command call or
// one of the two page functions (open an external link, print the window).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "main/app_config.hpp"
#include "main/app_scheme.hpp"
#include "main/command_dispatch.hpp"
#include "platform/framework.hpp"

namespace pelmar {

// Name of the script-message handler and of the isolated script world that alone can post to it.
inline constexpr std::string_view BRIDGE_HANDLER_NAME = "pelmarHost";
inline constexpr std::string_view BRIDGE_SCRIPT_WORLD = "pelmar-host";

// The one origin whose pages may use the command bridge: the app scheme's page origin, or, in a
// development build, the development server instead. Decided at compile time, so a release build
// holds no other origin.
constexpr std::string_view bridge_origin(bool page_from_development_server) {
    return page_from_development_server ? AppConfig::development.development_server_address
                                        : PAGE_ORIGIN;
}
inline constexpr std::string_view BRIDGE_ORIGIN = bridge_origin(PAGE_FROM_DEVELOPMENT_SERVER);

// Address prefixes that `open_external_link` hands to the desktop; the host page script intercepts
// clicks on blank-target links by the same list, which the host fills into it.
inline constexpr std::array<std::string_view, 4> EXTERNAL_LINK_PREFIXES = {"http://", "https://",
                                                                           "mailto:", "tel:"};

// 128 random bits from the system's CSPRNG as 32 lowercase hexadecimal characters.
Result<std::string> generate_bridge_key();

// True when `url` begins with one of EXTERNAL_LINK_PREFIXES.
bool is_external_link(std::string_view url);

struct OpenExternalLink {
    std::string url;
};
struct PrintWindow {};
struct DroppedMessage {};  // dropped unanswered
using BridgeAction = std::variant<DroppedMessage, CommandCall, OpenExternalLink, PrintWindow>;

// Reads one posted message. It is dropped unless it carries `bridge_key` and the page that posted
// it is on `bridge_origin`. A command message needs a string `cmd` and the two callback ids,
// integers from 0 to 4294967295; its arguments are the message without `cmd`, `callback` and
// `error`. The call's responder runs the page's callback through `message.page`.
BridgeAction read_bridge_message(const platform::ScriptMessage& message,
                                 std::string_view bridge_key, std::string_view bridge_origin);

// The script that settles one call in the page: it calls window["_" + id] with the value, or warns
// on the page's console when the page no longer has that callback.
std::string answer_script(std::uint32_t callback_id, const nlohmann::json& value);

// The host page script split into its two parts: `main_world` installs the bridge entry and the
// print routing for the page; `isolated_world` holds the bridge key and the link interception,
// which hands the desktop the links that begin with one of EXTERNAL_LINK_PREFIXES.
struct HostPageScripts {
    std::string main_world;
    std::string isolated_world;
};

// Splits `source` at its world markers and fills in the bridge key, the handler name and
// EXTERNAL_LINK_PREFIXES (as a JSON array).
Result<HostPageScripts> make_host_page_scripts(std::string_view source,
                                               std::string_view bridge_key);

}  // namespace pelmar

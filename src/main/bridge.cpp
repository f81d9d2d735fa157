/*
 * Checks and decodes the messages the page posts to the host and builds the scripts that answer
 * them. A message counts only when it comes from the bridge origin and carries the bridge key,
 * compared in constant time. Its kind then selects a command call, an external link or a print
 * request, and anything malformed becomes DroppedMessage. A command's responder later evaluates
 * answer_script in the page's main world to call the numbered success or error callback.
 * make_host_page_scripts splits the page script at its world markers and fills the key, handler
 * name and link prefixes into the isolated part.
 */
#include "main/bridge.hpp"

#include <limits>
#include <optional>

#include "base/system.hpp"
#include "base/text.hpp"
#include "main/json_reader.hpp"

namespace pelmar {

namespace {

constexpr std::string_view MAIN_WORLD_MARKER = "//@world main\n";
constexpr std::string_view ISOLATED_WORLD_MARKER = "//@world isolated\n";
constexpr std::string_view KEY_PLACEHOLDER = "__PELMAR_BRIDGE_KEY__";
constexpr std::string_view HANDLER_PLACEHOLDER = "__PELMAR_HANDLER__";
constexpr std::string_view LINK_PREFIXES_PLACEHOLDER = "__PELMAR_LINK_PREFIXES__";

// Compares without an early exit, so the time taken says nothing about where the texts differ.
bool same_key(std::string_view a, std::string_view b) {
    // Only the length shows in the timing; equal-length keys are compared over every byte, with
    // each difference ORed in.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Accepts a JSON integer from 0 to 2^32 - 1 whether the library holds it as signed or unsigned. A
// missing field, a negative, larger or fractional number, or a non-number gives nullopt.
std::optional<std::uint32_t> read_callback_id(const nlohmann::json& message, const char* name) {
    auto found = message.find(name);
    if (found == message.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // placeholder is not replaced again and cannot loop.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

BridgeAction read_command(const nlohmann::json& envelope, const platform::ScriptMessage& message) {
    auto text = envelope.find("message");
    if (text == envelope.end() || !text->is_string()) return DroppedMessage{};
    // The command is JSON carried inside a string field, so it is parsed a second time.
    nlohmann::json command = read_json(text->get_ref<const std::string&>());
    if (command.is_discarded() || !command.is_object()) return DroppedMessage{};
    auto name = command.find("cmd");
    if (name == command.end() || !name->is_string()) return DroppedMessage{};
    const auto callback = read_callback_id(command, "callback");
    const auto error = read_callback_id(command, "error");
    // The responder needs both ids to route an answer, so a message lacking either is dropped.
    if (!callback || !error) return DroppedMessage{};

    std::string command_name = name->get<std::string>();
    // The routing fields are removed, leaving only the command's own arguments in the object
    // handed on.
    command.erase("cmd");
    command.erase("callback");
    command.erase("error");

    // The lambda holds its own shared_ptr to the page, so the page stays alive until the answer
    // runs; a null page drops the answer.
    std::shared_ptr<platform::Page> page = message.page;
    const std::uint32_t success_id = *callback;
    const std::uint32_t error_id = *error;
    CommandResponder responder([page, success_id, error_id](bool ok, nlohmann::json payload) {
        if (page) page->evaluate_in_main_world(answer_script(ok ? success_id : error_id, payload));
    });
    return CommandCall{std::move(command_name), std::move(command), std::move(responder)};
}

}  // namespace

Result<std::string> generate_bridge_key() {
    unsigned char bytes[16];
    if (Status filled = fill_random(bytes); !filled) return fail(filled.error());
    // The 16 random bytes become 32 lowercase hex digits.
    return lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool is_external_link(std::string_view url) {
    // A plain prefix match: the address is not parsed, and any URL beginning with a listed prefix
    // counts.
    for (std::string_view prefix : EXTERNAL_LINK_PREFIXES)
        if (url.starts_with(prefix)) return true;
    return false;
}

BridgeAction read_bridge_message(const platform::ScriptMessage& message,
                                 std::string_view bridge_key, std::string_view bridge_origin) {
    // The origin is checked before the body is parsed, so messages from other pages are dropped
    // without any JSON work.
    if (!platform::uri_on_origin(message.page_uri, bridge_origin)) return DroppedMessage{};
    nlohmann::json envelope = read_json(message.body);
    if (envelope.is_discarded() || !envelope.is_object()) return DroppedMessage{};
    auto key = envelope.find("key");
    if (key == envelope.end() || !key->is_string() ||
        !same_key(key->get_ref<const std::string&>(), bridge_key))
        return DroppedMessage{};
    auto kind = envelope.find("kind");
    if (kind == envelope.end() || !kind->is_string()) return DroppedMessage{};
    const std::string& kind_text = kind->get_ref<const std::string&>();
    if (kind_text == "command") return read_command(envelope, message);
    if (kind_text == "open_external_link") {
        auto url = envelope.find("url");
        if (url == envelope.end() || !url->is_string()) return DroppedMessage{};
        return OpenExternalLink{url->get<std::string>()};
    }
    if (kind_text == "print_window") return PrintWindow{};
    return DroppedMessage{};
}

std::string answer_script(std::uint32_t callback_id, const nlohmann::json& value) {
    // The callback's name is "_" followed by the decimal id, so id 7 calls window["_7"].
    std::string name = "_";
    name.append(std::to_string(callback_id));
    std::string script = "(function(){var f=window[\"";
    script.append(name);
    script.append("\"];if(typeof f===\"function\"){f(");
    // ensure_ascii escapes every non-ASCII character, and the replace handler turns invalid UTF-8
    // into U+FFFD, so the dump is a plain ASCII JSON literal placed as the call's argument.
    script.append(value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    script.append(");}else{console.warn(\"Pelmar POS: the page has no callback ");
    script.append(name);
    script.append("; the command's answer was dropped.\");}})();");
    return script;
}

Result<HostPageScripts> make_host_page_scripts(std::string_view source,
                                               std::string_view bridge_key) {
    const std::size_t main_at = source.find(MAIN_WORLD_MARKER);
    const std::size_t isolated_at = source.find(ISOLATED_WORLD_MARKER);
    // The main-world part runs from its marker up to the isolated marker, and the isolated part
    // runs to the end of the source. The main marker must therefore come first, and each part
    // keeps its own marker line.
    if (main_at == std::string_view::npos || isolated_at == std::string_view::npos ||
        isolated_at < main_at)
        return fail("host page script lacks its world markers");
    HostPageScripts scripts;
    scripts.main_world = std::string(source.substr(main_at, isolated_at - main_at));
    scripts.isolated_world = std::string(source.substr(isolated_at));
    // Only the isolated-world script receives the key, the handler name and the prefixes; the
    // main-world text is copied unchanged.
    replace_all(scripts.isolated_world, KEY_PLACEHOLDER, bridge_key);
    replace_all(scripts.isolated_world, HANDLER_PLACEHOLDER, BRIDGE_HANDLER_NAME);
    nlohmann::json prefixes = nlohmann::json::array();
    for (std::string_view prefix : EXTERNAL_LINK_PREFIXES) prefixes.push_back(prefix);
    // The prefixes are inserted as one JSON array of strings.
    replace_all(scripts.isolated_world, LINK_PREFIXES_PLACEHOLDER, prefixes.dump());
    return scripts;
}

}  // namespace pelmar

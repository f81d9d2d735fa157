/*
 * Turns one page call into a detached task. dispatch_command looks the name up in the command
 * table, rejects unknown names at once, and spawns run_task on the environment's executor with
 * copies of the arguments, responder and environment. run_task reads each string argument through
 * read_string_argument, stopping at the first failure, then awaits the entry's body and settles
 * the responder with its outcome. The message builders shape the rejection texts, and float_text
 * gives floating values a decimal form in them. Because a responder settles at most once, the
 * completion handler's rejection after an exception has no effect when the task had already
 * answered.
 */
#include "main/command_dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <charconv>
#include <exception>

#include "main/command_table.hpp"

namespace pelmar {

namespace {

// Answer for a task that ended by an exception (out of memory and the like), so that the page's
// call is still settled.
constexpr std::string_view TASK_FAILED_MESSAGE = "Error interno del comando";

// Fixed notation with ".0" added to whole numbers, so 3.0 reads "3.0" and 2.5 stays "2.5". When
// to_chars fails, the std::to_string form is used instead.
std::string float_text(double value) {
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(value);
    std::string text(buffer, end);
    // Text with no digits, such as the "inf" or "nan" that to_chars writes, gets no ".0".
    if (text.find('.') == std::string::npos &&
        text.find_first_of("0123456789") != std::string::npos)
        text += ".0";
    return text;
}

// One task command from its start on the runtime: reads the arguments in the entry's order (the
// first failure answers the call and the command does not run), runs the command and answers.
boost::asio::awaitable<void> run_task(const CommandEntry* entry, nlohmann::json arguments,
                                      CommandResponder responder, CommandEnvironment environment) {
    CommandArguments values;
    for (std::string_view key : entry->argument_keys) {
        auto value = read_string_argument(arguments, entry->name, key);
        // The first unreadable key rejects the call; later keys are not read and the body never
        // runs.
        if (!value) co_return responder.reject({value.error()});
        values.push_back(std::move(value).value());
    }
    CommandOutcome outcome = co_await entry->run(std::move(values), std::move(environment));
    if (outcome)
        responder.resolve(std::move(outcome).value());
    else
        responder.reject({outcome.error()});
}

}  // namespace

std::string command_not_found_message(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string missing_key_message(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Names the JSON kind found, giving the value itself for booleans and numbers: true gives "invalid
// type: boolean `true`, expected a string". Kinds not listed here, such as binary, read as
// "value".
std::string invalid_type_message(const nlohmann::json& found) {
    std::string kind;
    switch (found.type()) {
        case nlohmann::json::value_t::null:
            kind = "null";
            break;
        case nlohmann::json::value_t::object:
            kind = "map";
            break;
        case nlohmann::json::value_t::array:
            kind = "sequence";
            break;
        case nlohmann::json::value_t::boolean:
            kind = found.get<bool>() ? "boolean `true`" : "boolean `false`";
            break;
        case nlohmann::json::value_t::number_integer:
            kind = "integer `" + std::to_string(found.get<std::int64_t>()) + "`";
            break;
        case nlohmann::json::value_t::number_unsigned:
            kind = "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
            break;
        case nlohmann::json::value_t::number_float:
            kind = "floating point `" + float_text(found.get<double>()) + "`";
            break;
        case nlohmann::json::value_t::string:
            kind = "string";
            break;
        default:
            kind = "value";
            break;
    }
    return "invalid type: " + kind + ", expected a string";
}

Result<std::string> read_string_argument(const nlohmann::json& arguments, std::string_view command,
                                         std::string_view key) {
    // Arguments that are not an object are reported as a missing key, with the same text as an
    // absent one.
    if (!arguments.is_object()) return fail(missing_key_message(command, key));
    auto found = arguments.find(key);
    if (found == arguments.end()) return fail(missing_key_message(command, key));
    if (!found->is_string()) return fail(invalid_type_message(*found));
    return found->get<std::string>();
}

void dispatch_command(CommandCall call, const CommandEnvironment& environment) {
    const CommandEntry* entry = find_command(call.name);
    // Unknown names are answered on the calling thread, before any task is spawned.
    if (!entry) return call.responder.reject({command_not_found_message(call.name)});

    // A command without arguments never reads them, so they are not carried into its task.
    nlohmann::json arguments =
        entry->argument_keys.empty() ? nlohmann::json::object() : std::move(call.arguments);
    const CommandResponder& responder = call.responder;
    // run_task takes the responder and environment by value, so the spawned task holds its own
    // copies and needs neither `call` nor the caller's environment after this returns.
    boost::asio::co_spawn(environment.executor,
                          run_task(entry, std::move(arguments), responder, environment),
                          [responder](std::exception_ptr error) {
                              // Only an exception is answered here; a normal finish was already
                              // settled inside run_task.
                              if (error) responder.reject({std::string(TASK_FAILED_MESSAGE)});
                          });
}

}  // namespace pelmar

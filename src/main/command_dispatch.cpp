#include "main/command_dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <charconv>
#include <exception>

namespace pelmar {

namespace {

constexpr std::string_view GET_SYSTEM_PRINTERS = "get_system_printers";
constexpr std::string_view PRINT_THERMAL_TEXT = "print_thermal_text";
constexpr std::string_view DOWNLOAD_AND_PRINT_PDF = "download_and_print_pdf";
constexpr std::string_view OBTENER_FIRMA_SECRETA = "obtener_firma_secreta";
constexpr std::string_view INICIAR_OAUTH_LOOPBACK = "iniciar_oauth_loopback";

// Answer for a task that ended by an exception (out of memory and the like), so that the page's
// call is still settled.
constexpr std::string_view TASK_FAILED_MESSAGE = "Error interno del comando";

std::string float_text(double value) {
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(value);
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos && text.find_first_of("0123456789") != std::string::npos)
        text += ".0";
    return text;
}

void answer(const CommandResponder& responder, const Result<std::string>& result) {
    if (result)
        responder.resolve(result.value());
    else
        responder.reject({result.error()});
}

// Starts a command task detached on the runtime; whatever happens, the call gets an answer.
template <class Task>
void spawn_task(const CommandEnvironment& environment, const CommandResponder& responder,
                Task task) {
    boost::asio::co_spawn(environment.executor, std::move(task),
                          [responder](std::exception_ptr error) {
                              if (error) responder.reject({std::string(TASK_FAILED_MESSAGE)});
                          });
}

boost::asio::awaitable<void> print_thermal_text_task(nlohmann::json arguments,
                                                     CommandResponder responder,
                                                     printer::PrinterSettings settings) {
    auto receipt_text = read_string_argument(arguments, PRINT_THERMAL_TEXT, "receiptText");
    if (!receipt_text) co_return responder.reject({receipt_text.error()});
    auto printer_name = read_string_argument(arguments, PRINT_THERMAL_TEXT, "printerName");
    if (!printer_name) co_return responder.reject({printer_name.error()});
    answer(responder,
           printer::print_thermal_text(receipt_text.value(), printer_name.value(), settings));
}

boost::asio::awaitable<void> download_and_print_pdf_task(nlohmann::json arguments,
                                                         CommandResponder responder,
                                                         printer::PdfSettings settings) {
    auto pdf_url = read_string_argument(arguments, DOWNLOAD_AND_PRINT_PDF, "pdfUrl");
    if (!pdf_url) co_return responder.reject({pdf_url.error()});
    auto printer_name = read_string_argument(arguments, DOWNLOAD_AND_PRINT_PDF, "printerName");
    if (!printer_name) co_return responder.reject({printer_name.error()});
    answer(responder,
           co_await printer::download_and_print_pdf(std::move(pdf_url).value(),
                                                    std::move(printer_name).value(),
                                                    std::move(settings)));
}

boost::asio::awaitable<void> obtener_firma_secreta_task(CommandResponder responder,
                                                        security::SignatureSettings settings) {
    auto result = security::obtener_firma_secreta(settings);
    if (!result) co_return responder.reject({result.error()});
    responder.resolve(nlohmann::json::array({result.value().signature, result.value().timestamp}));
}

boost::asio::awaitable<void> iniciar_oauth_loopback_task(CommandResponder responder,
                                                         security::OAuthSettings settings) {
    answer(responder, co_await security::iniciar_oauth_loopback(std::move(settings)));
}

}  // namespace

std::string command_not_found_message(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string missing_key_message(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_type_message(const nlohmann::json& found) {
    std::string kind;
    switch (found.type()) {
        case nlohmann::json::value_t::null: kind = "null"; break;
        case nlohmann::json::value_t::object: kind = "map"; break;
        case nlohmann::json::value_t::array: kind = "sequence"; break;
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
        case nlohmann::json::value_t::string: kind = "string"; break;
        default: kind = "value"; break;
    }
    return "invalid type: " + kind + ", expected a string";
}

Result<std::string> read_string_argument(const nlohmann::json& arguments, std::string_view command,
                                         std::string_view key) {
    if (!arguments.is_object()) return fail(missing_key_message(command, key));
    auto found = arguments.find(key);
    if (found == arguments.end()) return fail(missing_key_message(command, key));
    if (!found->is_string()) return fail(invalid_type_message(*found));
    return found->get<std::string>();
}

void dispatch_command(CommandCall call, const CommandEnvironment& environment) {
    const std::string& name = call.name;
    if (name == GET_SYSTEM_PRINTERS) {
        call.responder.resolve(printer::get_system_printers(environment.printer));
    } else if (name == PRINT_THERMAL_TEXT) {
        spawn_task(environment, call.responder,
                   print_thermal_text_task(std::move(call.arguments), call.responder,
                                           environment.printer));
    } else if (name == DOWNLOAD_AND_PRINT_PDF) {
        spawn_task(environment, call.responder,
                   download_and_print_pdf_task(std::move(call.arguments), call.responder,
                                               environment.pdf));
    } else if (name == OBTENER_FIRMA_SECRETA) {
        spawn_task(environment, call.responder,
                   obtener_firma_secreta_task(call.responder, environment.signature));
    } else if (name == INICIAR_OAUTH_LOOPBACK) {
        spawn_task(environment, call.responder,
                   iniciar_oauth_loopback_task(call.responder, environment.oauth));
    } else {
        call.responder.reject({command_not_found_message(name)});
    }
}

}  // namespace pelmar

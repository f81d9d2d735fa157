#include "main/command_table.hpp"

#include <utility>

namespace pelmar {

namespace {

CommandOutcome text_outcome(Result<std::string> result) {
    if (!result) return fail(result.error());
    return nlohmann::json(std::move(result).value());
}

nlohmann::json get_system_printers(const CommandEnvironment& environment) {
    return printer::get_system_printers(environment.printer.spooler);
}

boost::asio::awaitable<CommandOutcome> print_thermal_text(CommandArguments arguments,
                                                          CommandEnvironment environment) {
    co_return text_outcome(
        printer::print_thermal_text(arguments[0], arguments[1], environment.printer.spooler));
}

boost::asio::awaitable<CommandOutcome> download_and_print_pdf(CommandArguments arguments,
                                                              CommandEnvironment environment) {
    co_return text_outcome(co_await printer::download_and_print_pdf(
        std::move(arguments[0]), std::move(arguments[1]), std::move(environment.printer.pdf)));
}

boost::asio::awaitable<CommandOutcome> obtener_firma_secreta(CommandArguments,
                                                             CommandEnvironment environment) {
    auto result = security::obtener_firma_secreta(environment.security.signature);
    if (!result) co_return fail(result.error());
    co_return nlohmann::json::array({result.value().signature, result.value().timestamp});
}

boost::asio::awaitable<CommandOutcome> iniciar_oauth_loopback(CommandArguments,
                                                              CommandEnvironment environment) {
    co_return text_outcome(
        co_await security::iniciar_oauth_loopback(std::move(environment.security.oauth)));
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> TABLE = {
        {"get_system_printers", {}, InlineCommand{get_system_printers}},
        {"print_thermal_text", {"receiptText", "printerName"}, TaskCommand{print_thermal_text}},
        {"download_and_print_pdf", {"pdfUrl", "printerName"}, TaskCommand{download_and_print_pdf}},
        {"obtener_firma_secreta", {}, TaskCommand{obtener_firma_secreta}},
        {"iniciar_oauth_loopback", {}, TaskCommand{iniciar_oauth_loopback}},
    };
    return TABLE;
}

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : command_table())
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace pelmar

/*
 * Holds the fixed list of host commands and the bodies that run them. Each body takes the string
 * arguments in its entry's key order and hands the work to the printer or security module, using
 * settings moved out of its own environment copy. It then turns the result into a CommandOutcome.
 * find_command scans the list for dispatch_command.
 */
#include "main/command_table.hpp"

#include <utility>

#include "base/own_thread.hpp"

namespace pelmar {

namespace {

// A failed text result keeps its error; a success becomes a JSON string.
CommandOutcome text_outcome(Result<std::string> result) {
    if (!result) return fail(result.error());
    return nlohmann::json(std::move(result).value());
}

// The listing waits for lpstat (up to its limit) on a thread of its own: never on the UI thread,
// never on a worker. (The blocking callables are named: GCC 12 mishandles a lambda temporary
// inside a co_await expression.)
boost::asio::awaitable<CommandOutcome> get_system_printers(CommandArguments,
                                                           CommandEnvironment environment) {
    auto listing = [spooler = std::move(environment.printer.spooler)] {
        return printer::get_system_printers(spooler);
    };
    std::vector<std::string> names = co_await run_on_own_thread(std::move(listing));
    co_return nlohmann::json(std::move(names));
}

// The temporary file, lp and the removal run on a thread of their own.
boost::asio::awaitable<CommandOutcome> print_thermal_text(CommandArguments arguments,
                                                          CommandEnvironment environment) {
    auto printing = [arguments = std::move(arguments),
                     spooler = std::move(environment.printer.spooler)] {
        // arguments[0] is receiptText and arguments[1] is printerName, by the order of this
        // command's keys in the table.
        return printer::print_thermal_text(arguments[0], arguments[1], spooler);
    };
    Result<std::string> printed = co_await run_on_own_thread(std::move(printing));
    co_return text_outcome(std::move(printed));
}

boost::asio::awaitable<CommandOutcome> download_and_print_pdf(CommandArguments arguments,
                                                              CommandEnvironment environment) {
    // Awaited directly rather than through run_on_own_thread; pdfUrl and printerName arrive in
    // that order.
    co_return text_outcome(co_await printer::download_and_print_pdf(
        std::move(arguments[0]), std::move(arguments[1]), std::move(environment.printer.pdf)));
}

boost::asio::awaitable<CommandOutcome> obtener_firma_secreta(CommandArguments,
                                                             CommandEnvironment environment) {
    auto result = security::obtener_firma_secreta(environment.security.signature);
    if (!result) co_return fail(result.error());
    // Success is a two-element array: the signature first, then the timestamp.
    co_return nlohmann::json::array({result.value().signature, result.value().timestamp});
}

boost::asio::awaitable<CommandOutcome> iniciar_oauth_loopback(CommandArguments,
                                                              CommandEnvironment environment) {
    co_return text_outcome(
        co_await security::iniciar_oauth_loopback(std::move(environment.security.oauth)));
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
    // A function-local static, built once on first use; the pointers that find_command returns
    // point into it for the rest of the program.
    static const std::vector<CommandEntry> TABLE = {
        {"get_system_printers", {}, get_system_printers},
        {"print_thermal_text", {"receiptText", "printerName"}, print_thermal_text},
        {"download_and_print_pdf", {"pdfUrl", "printerName"}, download_and_print_pdf},
        {"obtener_firma_secreta", {}, obtener_firma_secreta},
        {"iniciar_oauth_loopback", {}, iniciar_oauth_loopback},
    };
    return TABLE;
}

const CommandEntry* find_command(std::string_view name) {
    // Linear scan in table order; the first exact match wins.
    for (const CommandEntry& entry : command_table())
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace pelmar

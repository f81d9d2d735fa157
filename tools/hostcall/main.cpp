// hostcall: runs one host command through the real dispatcher and runtime, or one app-scheme
// request through the real handler, and prints exactly one line of JSON. For developers and tests;
// it is not part of the package.
#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "main/app_scheme.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_wiring.hpp"
#include "main/json_reader.hpp"
#include "main/runtime.hpp"

namespace {

// Copies the shipped command environment and applies the leading options to it, then dispatches
// one command with its JSON object arguments. It waits for the responder and prints its ok/value
// or ok/error object as a single JSON line. The --asset mode never touches the runtime: it reports
// the app-scheme response's status, headers, body length and body SHA-256 instead of the body
// itself. Usage problems go to standard error with exit code 2.
constexpr const char* USAGE =
    "usage: hostcall [--allow-pdf-host HOST]... [--ca-file PEM] COMMAND [ARGS_JSON | -]\n"
    "       hostcall --asset URL\n"
    "ARGS_JSON \"-\" reads the arguments from standard input.\n";

int usage_error(const std::string& message) {
    std::cerr << "hostcall: " << message << "\n" << USAGE;
    return 2;
}

std::string dump_line(const nlohmann::ordered_json& value) {
    // Indent -1 gives compact single-line output, and the replace handler substitutes invalid
    // UTF-8 instead of throwing, so every result stays printable as one line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int run_asset(const std::string& url) {
    const pelmar::platform::SchemeResponse response = pelmar::handle_app_scheme_request(url);
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    // A later header with the same name overwrites an earlier one in the printed object.
    for (const auto& [name, value] : response.headers) headers[name] = value;
    nlohmann::ordered_json line;
    line["status"] = response.status;
    line["headers"] = headers;
    line["length"] = response.body.size();
    line["sha256"] = pelmar::tools::sha256_hex(response.body);
    std::cout << dump_line(line) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --asset is recognised only as exactly two arguments; any other shape falls into the option
    // loop below and is rejected there.
    if (args.size() == 2 && args[0] == "--asset") return run_asset(args[1]);

    // The shipped environment; the options below replace single members of it.
    pelmar::Runtime runtime;
    pelmar::CommandEnvironment environment = pelmar::host_command_environment(runtime.executor());
    bool hosts_replaced = false;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--allow-pdf-host" && i + 1 < args.size()) {
            // The first --allow-pdf-host clears the shipped host list, so repeated flags build a
            // replacement list rather than extending the default one.
            if (!hosts_replaced) environment.printer.pdf.allowed_hosts.clear();
            hosts_replaced = true;
            environment.printer.pdf.allowed_hosts.push_back(args[++i]);
        } else if (args[i] == "--ca-file" && i + 1 < args.size()) {
            environment.printer.pdf.extra_ca_file = args[++i];
        } else {
            return usage_error("unknown or incomplete option " + args[i]);
        }
    }
    // After the options, exactly one COMMAND and at most one ARGS_JSON may remain.
    if (i >= args.size() || args.size() - i > 2) return usage_error("expected COMMAND [ARGS_JSON]");

    const std::string command = args[i];
    nlohmann::json arguments = nlohmann::json::object();
    if (i + 1 < args.size()) {
        std::string text = args[i + 1];
        if (text == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            // Only bad() is checked, because reaching end of input is the normal way this read
            // finishes.
            if (std::cin.bad()) return usage_error("cannot read ARGS_JSON from standard input");
        }
        arguments = pelmar::read_json(text);
        if (arguments.is_discarded()) return usage_error("ARGS_JSON is not valid JSON");
        if (!arguments.is_object()) return usage_error("ARGS_JSON must be a JSON object");
    }

    std::promise<nlohmann::ordered_json> answered;
    auto answer = answered.get_future();
    // The callback turns the dispatcher's answer into the output line and hands it to the waiting
    // main thread.
    pelmar::CommandResponder responder([&answered](bool ok, nlohmann::json payload) {
        nlohmann::ordered_json line;
        line["ok"] = ok;
        line[ok ? "value" : "error"] = nlohmann::ordered_json(std::move(payload));
        answered.set_value(std::move(line));
    });
    pelmar::dispatch_command({command, std::move(arguments), responder}, environment);
    // Blocks until the responder has been invoked.
    std::cout << dump_line(answer.get()) << std::endl;
    return 0;
}

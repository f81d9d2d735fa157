// The command bridge's single entry: matches a page command by name, reads its arguments and runs
// it, answering the page exactly once through the call's responder.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "printer/printer_commands.hpp"
#include "security/security_commands.hpp"

namespace pelmar {

// The failure value of every host command: one string, delivered as the rejected value.
struct CommandError {
    std::string message;
};

// Settles one page call. The sink receives (true, value) for a success and (false, error string)
// for a failure. Copies share one answer: whichever settles first wins and later attempts do
// nothing, so a call is answered at most once. The sink may be called from any thread; whoever
// builds the responder (the bridge adapter, the CLI, a test) decides how the answer reaches the
// page.
class CommandResponder {
  public:
    using Sink = std::function<void(bool ok, nlohmann::json payload)>;

    explicit CommandResponder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void resolve(nlohmann::json value) const { settle(true, std::move(value)); }
    void reject(CommandError error) const {
        settle(false, nlohmann::json(std::move(error.message)));
    }

  private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        std::atomic<bool> answered{false};
        Sink sink;
    };

    void settle(bool ok, nlohmann::json payload) const {
        if (state_->answered.exchange(true)) return;
        Sink sink = std::move(state_->sink);
        state_->sink = nullptr;
        if (sink) sink(ok, std::move(payload));
    }

    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string name;          // exactly as the page sent it
    nlohmann::json arguments;  // the command's named arguments (an object)
    CommandResponder responder;
};

// What the commands run with. The shipped executable uses host_command_environment (each module's
// defaults with the build settings handed down); tests and the developer CLI replace single
// collaborators. One settings record a module: a new command keeps its settings in its module's
// record, so this grows only with a new module.
struct CommandEnvironment {
    boost::asio::any_io_executor executor;  // the shared asynchronous runtime
    printer::CommandSettings printer;
    security::CommandSettings security;
};

// The argument messages of the bridge.
std::string command_not_found_message(std::string_view name);
std::string missing_key_message(std::string_view command, std::string_view key);
std::string invalid_type_message(const nlohmann::json& found);

// Reads one string argument: absent, present with another JSON type, or the string unchanged.
Result<std::string> read_string_argument(const nlohmann::json& arguments, std::string_view command,
                                         std::string_view key);

// Called on the UI thread for each page command; the commands are those of `command_table()`.
// A name outside the table is rejected before this returns. Every command runs as a task,
// detached on `environment.executor` with a copy of the environment taken here, and reads its
// arguments inside the task, in the entry's order; so nothing a command waits for (the printer
// listing included) holds the UI thread. A task that ends by an exception is answered with
// "Error interno del comando".
void dispatch_command(CommandCall call, const CommandEnvironment& environment);

}  // namespace pelmar

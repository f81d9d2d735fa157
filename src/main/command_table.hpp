// The command bridge's whole vocabulary: one entry a command, naming it, its argument keys in the
// order they are read, whether it runs inline or as a task, and the function that runs it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "main/command_dispatch.hpp"

namespace pelmar {

// What a command gives: its success value as JSON, or its failure text.
using CommandOutcome = Result<nlohmann::json>;

// The string arguments of one call, in the order of the entry's keys.
using CommandArguments = std::vector<std::string>;

// Runs on the calling (UI) thread and is answered before dispatch returns. It reads no
// arguments and never fails.
struct InlineCommand {
    nlohmann::json (*run)(const CommandEnvironment& environment);
};

// Runs as a detached task on the runtime, after its arguments were read there. It owns its copy
// of the environment, so it may outlive the caller's.
struct TaskCommand {
    boost::asio::awaitable<CommandOutcome> (*run)(CommandArguments arguments,
                                                  CommandEnvironment environment);
};

struct CommandEntry {
    std::string_view name;                        // matched whole, byte for byte
    std::vector<std::string_view> argument_keys;  // read in this order, each a JSON string
    std::variant<InlineCommand, TaskCommand> body;
};

const std::vector<CommandEntry>& command_table();

// The entry whose name is exactly `name`, or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace pelmar

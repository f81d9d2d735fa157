// The command bridge's whole vocabulary: one entry a command, naming it, its argument keys in the
// order they are read, and the task that runs it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "main/command_dispatch.hpp"

namespace pelmar {

// What a command gives: its success value as JSON, or its failure text.
using CommandOutcome = Result<nlohmann::json>;

// The string arguments of one call, in the order of the entry's keys.
using CommandArguments = std::vector<std::string>;

// One command's body. It runs as a detached task on the runtime, after its arguments were read
// there, and owns its copy of the environment, so it may outlive the caller's. A body that blocks
// (a child process, file work, a download) runs that part through run_on_own_thread
// (base/own_thread.hpp), so that no worker of the runtime waits on it.
using CommandTask = boost::asio::awaitable<CommandOutcome> (*)(CommandArguments arguments,
                                                               CommandEnvironment environment);

struct CommandEntry {
    std::string_view name;                        // matched whole, byte for byte
    std::vector<std::string_view> argument_keys;  // read in this order, each a JSON string
    CommandTask run;
};

const std::vector<CommandEntry>& command_table();

// The entry whose name is exactly `name`, or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace pelmar

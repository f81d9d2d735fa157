// Runs a child program by name through PATH, without a shell, and collects its output whole.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace pelmar::printer {

// How a child ended and what it wrote.
struct ProcessOutput {
    bool exited = false;  // true: ended by exit with `exit_code`; false: killed by `signal`
    int exit_code = 0;
    int signal = 0;
    std::string standard_output;
    std::string standard_error;

    // A normal exit with code 0.
    bool succeeded() const { return exited && exit_code == 0; }
    // "exited with status N" or "killed by signal N".
    std::string status_text() const;
};

// Runs `program` (looked up through PATH unless it holds a slash) with `arguments` (argv[1..]).
// The child gets /dev/null as standard input, default signal dispositions (SIGPIPE included), an
// empty signal mask and no descriptor but its three standard streams, whether or not a descriptor
// was opened close-on-exec; nothing goes through a shell.
// Both pipes are drained together, so large outputs never dead-lock, and the child is reaped.
// Fails only when the child cannot be started or its output cannot be collected, with the
// system's error text "{} (os error {})"; any way the child ends is a ProcessOutput.
Result<ProcessOutput> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments);

}  // namespace pelmar::printer

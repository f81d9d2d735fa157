// Runs a child program by name through PATH, without a shell, and collects its output whole.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace pelmar::printer {

// How a child ended and what it wrote.
struct ProcessOutput {
    bool exited = false;  // true: ended by exit with `exit_code`; false: killed by `signal`
    int exit_code = 0;
    int signal = 0;
    // The time limit passed before the child ended and its output was read whole: its process
    // group was killed, and the output is what arrived before the limit.
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;

    // A normal exit with code 0, within the time limit.
    bool succeeded() const { return !timed_out && exited && exit_code == 0; }
};

// Runs `program` (looked up through PATH unless it holds a slash) with `arguments` (argv[1..]).
// The child gets /dev/null as standard input, default signal dispositions (SIGPIPE included), an
// empty signal mask and no descriptor but its three standard streams, whether or not a descriptor
// was opened close-on-exec; nothing goes through a shell. It leads a process group of its own.
// Both pipes are drained together, so large outputs never dead-lock, and the child is reaped.
// With a `time_limit`, counted from the start: once it passes before the child has ended and both
// pipes have reached end of file, the child's whole process group is killed (so a program it
// started that still holds the pipes ends too) and the child reaped; the output read until then
// is kept and `timed_out` set. Without one, the wait lasts as long as the child and its heirs.
// Fails only when the child cannot be started or its output cannot be collected, with the
// system's error text "{} (os error {})"; any way the child ends is a ProcessOutput.
Result<ProcessOutput> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  std::optional<std::chrono::milliseconds> time_limit = {});

}  // namespace pelmar::printer

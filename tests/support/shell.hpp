// Running a shell line from a test and quoting words for it.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace pelmar::test {

struct ProcessRun {
    int status = -1;  // exit status, or -1 when the line did not exit normally
    std::string out;  // standard output, whole
};

// Runs a shell line built from the test's own strings and paths it created (quote the paths with
// shell_quote); the line carries its own redirections.
inline ProcessRun run_shell(const std::string& line) {
    ProcessRun result;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        result.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// One shell word holding `text` unchanged.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

}  // namespace pelmar::test

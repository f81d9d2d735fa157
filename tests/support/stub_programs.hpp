// Test helpers: a temporary directory, stub programs written into it, scoped environment changes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelmar::test {

// A fresh directory under /tmp (mode 0755), removed with everything in it at the end.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "pelmar") {
        std::string pattern = "/tmp/" + tag + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        ::chmod(pattern.c_str(), 0755);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes an executable shell script `name` into `dir` and returns its path.
inline std::string write_stub(const std::string& dir, const std::string& name,
                              const std::string& body) {
    const std::string path = dir + "/" + name;
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Sets (or unsets, with nullopt) an environment variable and restores it at the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// PATH with `dir` in front (stubs shadow the real programs), or PATH = `dir` alone.
inline std::string path_with(const std::string& dir, bool alone = false) {
    if (alone) return dir;
    const char* path = std::getenv("PATH");
    return dir + ":" + (path ? path : "/usr/bin:/bin");
}

// The process ids written to `path`, separated by blanks or lines.
inline std::vector<pid_t> pids_in(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream words(path);
    for (pid_t pid; words >> pid;) pids.push_back(pid);
    return pids;
}

// Polls `done` until it holds or `timeout` passes.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// True once process `pid` has ended (gone, or a zombie left for its parent to reap), polled until
// `within` passes.
inline bool process_ends(pid_t pid, std::chrono::milliseconds within) {
    return wait_until(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            // "PID (COMM) STATE ...": the state follows the last parenthesis.
            const std::size_t close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
        },
        within);
}

}  // namespace pelmar::test

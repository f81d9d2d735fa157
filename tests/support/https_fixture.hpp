// Test helpers for the PDF download: the scripted local HTTPS server, a listener that only notes
// whether anyone connected, a stub `lp` that keeps what it was given, and a process runner.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.hpp"
#include "support/stub_programs.hpp"

extern char** environ;

namespace pelmar::test {

// The bytes that the server's /bytes/N path sends.
inline std::string body_pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i % 256 * 7 + 3) % 256);
    return bytes;
}

// tests/support/https_server.py on 127.0.0.1 with a fresh CA, for the life of the object.
class HttpsServer {
  public:
    HttpsServer() : dir_("pelmar-https") {
        const std::string script =
            std::string(PELMAR_SOURCE_DIR) + "/tests/support/https_server.py";
        std::vector<std::string> args = {"python3",   script,       "--dir",
                                         dir_.path(), "--lifetime", "900"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start python3");
        const std::string port_file = dir_ / "port";
        for (int i = 0; i < 300 && !file_exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!file_exists(port_file))
            throw std::runtime_error("the HTTPS test server did not start");
        port_ = std::stoi(read_file(port_file));
    }
    ~HttpsServer() {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string ca_file() const { return dir_ / "ca.pem"; }
    // "https://HOST:PORT/PATH" for a path without its leading slash.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port_) + "/" + path;
    }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A socket listening on 127.0.0.1 that never accepts: the kernel still completes every TCP
// handshake into its backlog, so a pending connection proves that someone connected.
class SilentListener {
  public:
    SilentListener() {
        const LoopbackListener listener = listen_on_loopback(16);
        fd_ = listener.fd;
        port_ = listener.port;
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    bool contacted() const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A stub `lp` in `dir`/bin: it copies its last argument (the file) to `dir`/printed, writes its
// arguments one per line to `dir`/args and exits 0. With `failure_line`, it writes that line to
// standard error and exits 1 instead.
class StubLp {
  public:
    explicit StubLp(const TempDir& dir, const std::string& failure_line = "") : dir_(dir) {
        ::mkdir((dir / "bin").c_str(), 0755);
        std::string body = "for last; do :; done\nprintf '%s\\n' \"$@\" > '" + dir / "args" + "'\n";
        if (failure_line.empty())
            body += "cp \"$last\" '" + dir / "printed" + "'\n";
        else
            body += "printf '%s\\n' '" + failure_line + "' >&2\nexit 1\n";
        path_ = write_stub(dir / "bin", "lp", body);
    }

    const std::string& path() const { return path_; }
    std::string bin_dir() const { return dir_ / "bin"; }
    bool ran() const { return file_exists(dir_ / "args"); }
    std::string printed() const { return read_file(dir_ / "printed"); }
    std::vector<std::string> arguments() const {
        std::vector<std::string> lines;
        std::string text = read_file(dir_ / "args");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

  private:
    const TempDir& dir_;
    std::string path_;
};

// The names in a directory (no "." and "..").
inline std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

struct ProgramRun {
    int exit_code = -1;
    std::string standard_output;
};

// Runs `argv` with the environment `env` ("NAME=value" entries), standard error discarded, and
// collects its standard output.
inline ProgramRun run_program(const std::vector<std::string>& argv_in,
                              const std::vector<std::string>& env_in) {
    std::vector<std::string> args = argv_in, env = env_in;
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ProgramRun run;
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.standard_output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace pelmar::test

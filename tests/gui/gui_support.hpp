// Test support for the desktop tests: a private X server (Xvfb) and a private session bus per test
// process, child processes, and xdotool queries. Everything is torn down by the owning object, so
// tests can run in parallel.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/stub_programs.hpp"

extern char** environ;

namespace pelmar::test {

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// A child process started without a shell. `stdout_fd`/`stderr_fd` (if >= 0) replace the child's
// output; `close_fds` lists descriptors the child starts with closed.
class Child {
  public:
    Child() = default;
    Child(const std::vector<std::string>& argv, int stdout_fd = -1, int stderr_fd = -1,
          std::vector<int> close_fds = {}) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec. The child dies with the test process, so
            // a crashed test leaves no server behind.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            if (stdout_fd >= 0) dup2(stdout_fd, 1);
            if (stderr_fd >= 0) dup2(stderr_fd, 2);
            for (int fd : close_fds) close(fd);
            signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }
    Child& operator=(Child&& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(status_, other.status_);
        return *this;
    }
    ~Child() { kill_and_wait(); }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Waits up to `timeout` for the child to end; its wait status, or nothing while it runs.
    std::optional<int> wait_for(std::chrono::milliseconds timeout) {
        if (status_) return status_;
        if (pid_ <= 0) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                return status_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void kill_and_wait() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = status;
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end and returns its standard output.
inline std::string run_capture(const std::vector<std::string>& argv, int* exit_status = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Child child(argv, fds[1], null_fd);
    close(fds[1]);
    close(null_fd);
    std::string out = read_all(fds[0]);
    close(fds[0]);
    auto status = child.wait_for(std::chrono::seconds(60));
    if (exit_status != nullptr)
        *exit_status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return out;
}

// Starts a server that reports on an inherited descriptor (named by `placeholder` inside its
// arguments) and reads that report up to a newline, the end of the stream, or `complete`.
inline std::string start_with_report(
    Child& child, std::vector<std::string> argv, const std::string& placeholder,
    const std::function<bool(const std::string&)>& complete = [](const std::string&) {
        return false;
    }) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    for (auto& a : argv)
        if (const auto at = a.find(placeholder); at != std::string::npos)
            a.replace(at, placeholder.size(), std::to_string(fds[1]));
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    child = Child(argv, null_fd, null_fd);
    close(null_fd);
    close(fds[1]);
    std::string line;
    char c;
    while (!complete(line) && read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    return line;
}

// A private X server; DISPLAY points at it while the object lives.
class XServer {
  public:
    XServer() {
        const std::string number =
            start_with_report(server_,
                              {"Xvfb", "-displayfd", "@FD@", "-screen", "0", "1600x1000x24",
                               "-nolisten", "tcp", "-noreset"},
                              "@FD@");
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    const std::string& display() const { return display_; }

  private:
    Child server_;
    std::string display_;
};

// A private session bus; DBUS_SESSION_BUS_ADDRESS points at it while the object lives.
class SessionBus {
  public:
    // `config_dir` receives the bus configuration: a session bus without service activation, so
    // nothing (such as the accessibility bus) is started on it behind the test's back.
    explicit SessionBus(const std::filesystem::path& config_dir) {
        const std::filesystem::path config = config_dir / "session-bus.conf";
        {
            std::ofstream out(config);
            out << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        }
        address_ = start_with_report(daemon_,
                                     {"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                      "--nopidfile", "--print-address=@FD@"},
                                     "@FD@");
        if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    const std::string& address() const { return address_; }

  private:
    Child daemon_;
    std::string address_;
};

// A scratch folder with private XDG homes, removed at the end.
class ScratchHome {
  public:
    ScratchHome() {
        char pattern[] = "/tmp/pelmar-gui-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("mkdtemp");
        root_ = made;
        for (const char* name : {"data", "cache", "config", "runtime"})
            std::filesystem::create_directories(root_ / name);
        chmod((root_ / "runtime").c_str(), 0700);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("GTK_THEME");
        // The private X server is the only display: no Wayland compositor of the caller's, and no
        // backend choice of its own.
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("GDK_BACKEND");
    }
    ~ScratchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

// A private desktop for a test: scratch XDG homes, an X server and a session bus, started in that
// order and stopped in the reverse one.
class DesktopSession {
  public:
    DesktopSession() : bus_(scratch_.root()) {}
    const std::filesystem::path& root() const { return scratch_.root(); }
    const std::string& bus_address() const { return bus_.address(); }

  private:
    ScratchHome scratch_;
    XServer xserver_;
    SessionBus bus_;
};

// Ids of the visible windows titled `name` on the current display.
inline std::vector<std::string> visible_windows(const std::string& name) {
    std::string out = run_capture({"xdotool", "search", "--onlyvisible", "--name", name});
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) ids.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

}  // namespace pelmar::test

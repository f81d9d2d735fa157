// A private CUPS scheduler for tests: its own configuration, spool, cache, state and logs under a
// temporary directory, its own Listen port on 127.0.0.1, raw queues on socket:// devices served by
// an in-process AppSocket listener that keeps each job's bytes. The clients (lpstat, lp, lpadmin)
// are pointed at it through CUPS_SERVER for the life of the object.
//
//     pelmar::test::CupsServer cups;
//     if (auto why = cups.start(); !why.empty()) GTEST_SKIP() << why;
//     cups.add_queue("Q");
//     ... print to "Q" ...
//     auto jobs = cups.wait_for_jobs(1);
//
// Safe beside other test processes doing the same: nothing is shared but the binaries.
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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "printer/process.hpp"
#include "support/loopback_listener.hpp"
#include "support/stub_programs.hpp"

// posix_spawn passes this process's environment to cupsd.
extern char** environ;

namespace pelmar::test {

// Accepts AppSocket connections on 127.0.0.1 and keeps the bytes of each as one job.
class JobListener {
  public:
    // The serving thread starts last, after fd_ and port_ are set.
    JobListener() {
        const LoopbackListener listener = listen_on_loopback(16);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    // serve notices stop_ within its poll timeouts. The socket is closed only after join, so the
    // thread never polls a closed descriptor.
    ~JobListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    JobListener(const JobListener&) = delete;
    JobListener& operator=(const JobListener&) = delete;

    int port() const { return port_; }

    // Waits until at least `count` jobs have arrived or the deadline passes; returns what arrived.
    std::vector<std::string> wait_for_jobs(
        std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        // Woken by serve's notify_all. It returns a copy of every job so far, which may be fewer
        // than `count` on timeout, so callers must check the size.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, deadline, [&] { return jobs_.size() >= count; });
        return jobs_;
    }

    std::vector<std::string> jobs() {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

  private:
    // Serves one connection at a time and treats all of its bytes, up to the peer's close, as one
    // job. The 100 ms accept poll lets stop_ be checked while idle.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string bytes;
            char buffer[65536];
            for (;;) {
                pollfd c{connection, POLLIN, 0};
                // A silent peer is waited on indefinitely unless the listener is stopping. In that
                // case the bytes received so far are kept as the job.
                int ready = ::poll(&c, 1, 200);
                if (ready == 0) {
                    if (stop_) break;
                    continue;
                }
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got > 0) {
                    bytes.append(buffer, static_cast<std::size_t>(got));
                    continue;
                }
                // Retries on EINTR. End of file or any other error ends the job. The bytes are
                // stored even when empty, so a connection that sends nothing still counts as a
                // job.
                if (got < 0 && errno == EINTR) continue;
                break;  // end of file: the backend has sent the whole job
            }
            ::close(connection);
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(bytes));
            changed_.notify_all();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> jobs_;
    std::thread thread_;
};

// dir_, listener_ and server_env_ exist only after a successful start(). root(), listener(),
// add_queue and wait_for_jobs dereference them.
class CupsServer {
  public:
    CupsServer() = default;
    ~CupsServer() { stop(); }
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Starts cupsd in the foreground and waits until it answers. Returns "" on success, otherwise
    // why it could not be started (for GTEST_SKIP).
    std::string start() {
        if (::access("/usr/sbin/cupsd", X_OK) != 0)
            return "cupsd is not installed (/usr/sbin/cupsd)";
        std::string why;
        // Up to three attempts. After each failure, stop() discards the directory and listener, so
        // the next attempt gets a new directory, listener and port. The last reason is returned.
        for (int attempt = 0; attempt < 3; ++attempt) {
            why = try_start();
            if (why.empty()) return "";
            stop();
        }
        return why;
    }

    const std::string& server() const { return server_; }
    const std::string& root() const { return dir_->path(); }
    JobListener& listener() { return *listener_; }

    // Adds an enabled raw queue on the listener's socket:// device; optionally the default one.
    std::string add_queue(const std::string& name, bool make_default = false) {
        auto added = client("lpadmin", {"-p", name, "-E", "-v",
                                        "socket://127.0.0.1:" + std::to_string(listener_->port())});
        if (!added.empty()) return added;
        if (make_default) return client("lpadmin", {"-d", name});
        return "";
    }

    std::vector<std::string> wait_for_jobs(std::size_t count) {
        return listener_->wait_for_jobs(count);
    }

    // Runs a CUPS client against this server; "" on success, else what went wrong.
    std::string client(const std::string& program, const std::vector<std::string>& arguments) {
        auto run = printer::run_process(program, arguments);
        // A program that cannot be run returns "program: error". A failing one returns, for
        // example, "lpadmin exited with status 1: " followed by its standard error.
        if (!run) return program + ": " + run.error();
        const printer::ProcessOutput& ended = run.value();
        if (ended.succeeded()) return "";
        const std::string how = ended.exited
                                    ? "exited with status " + std::to_string(ended.exit_code)
                                    : "killed by signal " + std::to_string(ended.signal);
        return program + " " + how + ": " + ended.standard_error;
    }

    void stop() {
        if (pid_ > 0) {
            client("cancel", {"-a", "-x"});  // a job whose device is down would retry forever
            ::kill(pid_, SIGTERM);
            // Sends SIGTERM, waits up to 10 s, then sends SIGKILL and waits another 10 s.
            if (!wait_exit(std::chrono::seconds(10))) {
                ::kill(pid_, SIGKILL);
                wait_exit(std::chrono::seconds(10));
            }
            // pid_ is cleared even if the second wait times out.
            pid_ = -1;
        }
        // Restores CUPS_SERVER, stops the listener, then removes the directory. A second call
        // finds nothing left and does nothing more.
        server_env_.reset();
        listener_.reset();
        dir_.reset();
    }

    // Empty once the directory is gone.
    std::string error_log() const { return dir_ ? read_file(*dir_ / "log/error_log") : ""; }

  private:
    // Binding port 0 lets the kernel choose a port, which is read back and released. The result is
    // 0 if any step fails. The port is only known to be free at that moment, and cupsd binds it
    // later.
    static int free_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0) ::close(fd);
        return port;
    }

    // A successful connect means cupsd is listening on the port.
    static bool can_connect(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool ok =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    }

    // Polls with WNOHANG every 20 ms. ECHILD counts as exited, since the child is already reaped.
    bool wait_exit(std::chrono::seconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            int status;
            pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_ || (got < 0 && errno == ECHILD)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string try_start() {
        // Replaces any directory and listener left by a previous attempt.
        dir_ = std::make_unique<TempDir>("pelmar-cups");
        listener_ = std::make_unique<JobListener>();
        const std::string& d = dir_->path();
        // mkdir results are not checked.
        for (const char* sub : {"etc", "spool", "spool/tmp", "log", "cache", "state"}) {
            const std::string path = d + "/" + sub;
            ::mkdir(path.c_str(), 0755);
        }
        const int port = free_port();
        if (port == 0) return "no free port on 127.0.0.1";
        // cupsd refuses `User root`; the default (lp) runs the backends, the group owns the spool.
        write_file(d + "/etc/cups-files.conf",
                   "ServerRoot " + d + "/etc\n" + "RequestRoot " + d + "/spool\n" + "TempDir " + d +
                       "/spool/tmp\n" + "CacheDir " + d + "/cache\n" + "StateDir " + d +
                       "/state\n" + "AccessLog " + d + "/log/access_log\n" + "ErrorLog " + d +
                       "/log/error_log\n" + "PageLog " + d + "/log/page_log\n" + "Printcap " + d +
                       "/printcap\n" +
                       "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                       "DocumentRoot /usr/share/cups/doc-root\nGroup lp\nSystemGroup root\n");
        // Limits cupsd to loopback on the chosen port, with browsing, authentication and the web
        // interface off and every client allowed. JobRetryInterval 1 retries a job whose device
        // failed after one second.
        write_file(d + "/etc/cupsd.conf",
                   "LogLevel info\nListen 127.0.0.1:" + std::to_string(port) +
                       "\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\n"
                       "WebInterface No\nJobRetryInterval 1\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                       "  </Limit>\n</Policy>\n");

        const std::string conf = d + "/etc/cupsd.conf";
        const std::string files = d + "/etc/cups-files.conf";
        const std::string out = d + "/log/cupsd.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin reads /dev/null and stdout truncates cupsd.out. The dup2 comes after fd 1 is
        // opened, so stderr lands in the same file.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        // Resets every signal to default and clears the mask in the child, so dispositions or
        // blocks in the test process do not reach cupsd and SIGTERM from stop() takes effect.
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // -f keeps cupsd in the foreground as the direct child, so kill and waitpid on pid_ reach
        // the daemon. -c and -s name the two configuration files written above.
        std::vector<std::string> args = {"/usr/sbin/cupsd", "-f", "-c", conf, "-s", files};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number rather than setting errno.
        int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) {
            pid_ = -1;
            return "cannot start cupsd: " + os_error_text(rc);
        }

        // Waits up to 30 s, probing every 20 ms. If cupsd exits first, its output and error log
        // are returned. On timeout pid_ stays set, so the stop() in start() ends the process.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!can_connect(port)) {
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "cupsd ended at start: " + read_file(out) + error_log();
            }
            if (std::chrono::steady_clock::now() > until)
                return "cupsd did not listen within 30 s: " + error_log();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // server_ and CUPS_SERVER are set only once cupsd answers, and the variable is held until
        // stop() resets server_env_.
        server_ = "127.0.0.1:" + std::to_string(port);
        server_env_ = std::make_unique<ScopedEnv>("CUPS_SERVER", server_);
        return "";
    }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<JobListener> listener_;
    std::unique_ptr<ScopedEnv> server_env_;
    std::string server_;
    pid_t pid_ = -1;
};

}  // namespace pelmar::test

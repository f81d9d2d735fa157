#include "printer/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/system.hpp"

extern char** environ;

namespace pelmar::printer {

namespace {

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    Status prepare(int out_fd, int err_fd) {
        int rc =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
        // Libraries in this process (libcurl's sockets and wake-up pairs among them) open
        // descriptors without close-on-exec; the child gets none of them, nor anything else above
        // its three standard streams.
        if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        // Every signal back to its default: the host ignores SIGPIPE, the child must not.
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes_, &all);
        if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes_, &none);
        // A process group of its own (its id is the child's), so that whatever the child starts
        // can be ended with it.
        if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attributes_, 0);
        if (rc == 0)
            rc = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF |
                                                              POSIX_SPAWN_SETSIGMASK |
                                                              POSIX_SPAWN_SETPGROUP);
        if (rc != 0) return fail_os(rc);
        return {};
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// How a wait that did not fail ended.
enum class Waited { done, timed_out };

// Milliseconds for poll until `deadline` (-1: none), or nothing once it has passed.
std::optional<int> poll_wait(const Deadline& deadline) {
    if (!deadline) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    return static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max()));
}

// Reads both pipes until both reach end of file, or until the deadline passes.
Result<Waited> drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes,
                     const Deadline& deadline) {
    char buffer[65536];
    struct Stream {
        Fd* fd;
        std::string* bytes;
    } streams[2] = {{&out, &out_bytes}, {&err, &err_bytes}};
    for (;;) {
        pollfd fds[2];
        int count = 0;
        Stream* polled[2];
        for (auto& stream : streams) {
            if (stream.fd->get() < 0) continue;
            fds[count] = {stream.fd->get(), POLLIN, 0};
            polled[count++] = &stream;
        }
        if (count == 0) return Waited::done;
        const std::optional<int> wait = poll_wait(deadline);
        if (!wait) return Waited::timed_out;
        if (::poll(fds, count, *wait) < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                polled[i]->bytes->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                polled[i]->fd->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                return fail_os(errno);
            }
        }
    }
}

// Waits for the child and reaps it, or gives up once the deadline passes. A child usually ends
// as its pipes close, so a deadline's short polls run only for one that closed them and went on.
Result<Waited> reap(pid_t pid, int& status, const Deadline& deadline = {}) {
    constexpr int POLL_MS = 5;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
        if (reaped == pid) return Waited::done;
        if (reaped < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        const std::optional<int> wait = poll_wait(deadline);
        if (!wait) return Waited::timed_out;
        ::poll(nullptr, 0, std::min(*wait, POLL_MS));
    }
}

// `output` with how the child ended, from its wait status.
ProcessOutput with_status(ProcessOutput output, int status) {
    output.exited = WIFEXITED(status);
    if (output.exited)
        output.exit_code = WEXITSTATUS(status);
    else
        output.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return output;
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  std::optional<std::chrono::milliseconds> time_limit) {
    // Each pipe's first end is for reading, its second for writing.
    Result<FdPair> out = make_pipe();
    if (!out) return out.failure();
    Result<FdPair> err = make_pipe();
    if (!err) return err.failure();
    Fd& out_read = out.value().first;
    Fd& out_write = out.value().second;
    Fd& err_read = err.value().first;
    Fd& err_write = err.value().second;

    SpawnSetup setup;
    if (Status prepared = setup.prepare(out_write.get(), err_write.get()); !prepared)
        return prepared.failure();

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    Deadline deadline;
    if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
    pid_t pid = -1;
    int spawn_error = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                     argv.data(), environ);
    if (spawn_error != 0) return fail_os(spawn_error);

    // Only the child keeps the write ends, so end of file arrives when it (and its heirs) close.
    out_write.reset();
    err_write.reset();

    ProcessOutput result;
    int status = 0;
    Result<Waited> waited =
        drain(out_read, err_read, result.standard_output, result.standard_error, deadline);
    if (waited && waited.value() == Waited::done) {
        waited = reap(pid, status, deadline);
        if (!waited) return waited.failure();
        if (waited.value() == Waited::done) return with_status(std::move(result), status);
    }
    // Given up on (past the limit, or its output cannot be collected): the child is ended with
    // everything it started. Its group still exists here, as the child (its leader) is not reaped.
    ::kill(-pid, SIGKILL);
    // Closing our read ends lets a child still writing end by SIGPIPE/EPIPE instead of blocking.
    out_read.reset();
    err_read.reset();
    const Result<Waited> ended = reap(pid, status);
    if (!waited) return waited.failure();
    if (!ended) return ended.failure();
    result.timed_out = true;
    return with_status(std::move(result), status);
}

}  // namespace pelmar::printer

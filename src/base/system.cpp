/*
 * Wraps Linux system calls so that each returns a Result instead of -1 and errno, with every
 * failure going through fail_os so the errno value is kept beside its text. The pipe, the socket
 * pair and each accepted connection are created close-on-exec, and their numbers are wrapped in Fd
 * as soon as the call succeeds. Interrupted calls are retried in open_file, fill_random and
 * write_all but not in accept_connection, whose caller acts on the error number.
 */
#include "base/system.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pelmar {

namespace {

// Keeps the kernel's order, so for a pipe `first` is the read end and `second` the write end.
FdPair pair_of(const int (&fds)[2]) { return FdPair{Fd(fds[0]), Fd(fds[1])}; }

}  // namespace

Result<FdPair> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail_os(errno);
    return pair_of(fds);
}

Result<FdPair> make_socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail_os(errno);
    return pair_of(fds);
}

Result<Fd> open_file(const char* path, int flags, unsigned int mode) {
    for (;;) {
        const int fd = ::open(path, flags, static_cast<mode_t>(mode));
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return fail_os(errno);
    }
}

Result<Fd> accept_connection(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return fail_os(errno);
    return Fd(fd);
}

Status fill_random(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill fewer bytes than asked, so each call asks only for the rest: with 16
        // wanted and 10 got, the next call asks for 6 at offset 10.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno, "getrandom: ");
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

void name_this_thread(const char* name) { ::prctl(PR_SET_NAME, name, 0, 0, 0); }

Status write_all(int fd, std::string_view bytes, const WriteAllOptions& options) {
    // The flags reach only send, since write takes none. With a wait_writable callback,
    // MSG_DONTWAIT keeps send from blocking, so a full socket reports EAGAIN and the callback
    // decides whether to try again.
    const int flags = MSG_NOSIGNAL | (options.wait_writable ? MSG_DONTWAIT : 0);
    while (!bytes.empty()) {
        const ssize_t written = options.socket ? ::send(fd, bytes.data(), bytes.size(), flags)
                                               : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            const bool would_block = error == EAGAIN || error == EWOULDBLOCK;
            // A would-block error with a callback returning true restarts the loop with the same
            // remaining bytes. A callback returning false, or no callback at all, falls through to
            // the failure.
            if (would_block && options.wait_writable && options.wait_writable()) continue;
            return fail_os(error);
        }
        // A write that takes no byte removes nothing from the buffer, so without this exit the
        // loop would never end.
        if (written == 0) return fail(std::string(WRITE_ZERO_TEXT));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace pelmar

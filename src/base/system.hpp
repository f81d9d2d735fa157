// Thin wrappers of the Linux system calls the host uses: pipes and socket pairs, opening a file,
// accepting a connection, random bytes, naming a thread, and writing a whole buffer.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace pelmar {

// The two ends of a pipe (read end first) or of a socket pair.
struct FdPair {
    Fd first;
    Fd second;
};

// A failure of a system call below carries the system's text, "{} (os error {})", and keeps the
// error number (Result::error_number) for callers that act on it.

// A pipe whose two ends are close-on-exec.
Result<FdPair> make_pipe();

// A connected pair of local stream sockets, both close-on-exec.
Result<FdPair> make_socket_pair();

// Opens `path` with `flags` (and `mode` for a file it creates), retrying interrupted calls.
Result<Fd> open_file(const char* path, int flags, unsigned int mode = 0);

// The next pending connection on `listener`, close-on-exec and non-blocking. An interrupted call is
// not retried: the error number tells the caller what happened.
Result<Fd> accept_connection(int listener);

// Fills `bytes` from the system's random source, retrying interrupted calls. The failure message is
// "getrandom: {} (os error {})".
Status fill_random(std::span<unsigned char> bytes);

// Names the calling thread as /proc/PID/task/TID/comm lists it; longer names than 15 bytes are cut.
void name_this_thread(const char* name);

// How write_all treats its descriptor.
struct WriteAllOptions {
    // The descriptor is a socket: a peer that went away fails the write with EPIPE instead of
    // raising SIGPIPE.
    bool socket = false;
    // Called when the descriptor takes no more bytes for now (a non-blocking one); true when it is
    // ready again, false to give up. Without it, such a write fails like any other.
    std::function<bool()> wait_writable;
};

// The message of a write that the system accepted with no byte taken.
inline constexpr std::string_view WRITE_ZERO_TEXT = "failed to write whole buffer";

// Writes the whole buffer to `fd`, continuing partial writes and retrying interrupted ones. The
// failure message is the bare error text, "{} (os error {})", or WRITE_ZERO_TEXT (without an error
// number) for a write of no byte.
Status write_all(int fd, std::string_view bytes, const WriteAllOptions& options = {});

}  // namespace pelmar

// Results that keep the system's error number, and the system-call wrappers: owned descriptors,
// pipes and socket pairs, opening files, accept, random bytes, thread names and write_all on files
// and sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "base/system.hpp"
#include "support/stub_programs.hpp"

namespace pelmar {
namespace {

// F_GETFD fails with EBADF only when the number names no open descriptor; any other outcome counts
// as open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }
bool is_close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool is_non_blocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Reads until end of file or an error, retrying reads interrupted by a signal. An error ends the
// loop like end of file, returning what was read so far.
std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// A failure keeps the system's error number beside its message; one without a number, and a
// success, read 0. Handing the failure on keeps both.
TEST(Result, KeepsTheErrorNumberOfASystemFailure) {
    // The message is the given prefix, the system's text and "(os error N)", while error_number
    // keeps the raw value.
    const Result<int> from_system = fail_os(ENOENT, "open: ");
    ASSERT_FALSE(from_system);
    EXPECT_EQ(from_system.error(), "open: No such file or directory (os error 2)");
    EXPECT_EQ(from_system.error_number(), ENOENT);

    // failure() turns the failed Result into a Status that carries both the text and the number.
    const Status handed_on = from_system.failure();
    EXPECT_EQ(handed_on.error(), from_system.error());
    EXPECT_EQ(handed_on.error_number(), ENOENT);

    const Status plain = fail("no number");
    EXPECT_EQ(plain.error(), "no number");
    EXPECT_EQ(plain.error_number(), 0);
    EXPECT_EQ(Result<int>(7).error_number(), 0);
    EXPECT_EQ(Status().error_number(), 0);
}

TEST(Fd, ClosesOnceWhateverMovesIt) {
    Result<FdPair> pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    const int read_end = pipe.value().first.get();
    const int write_end = pipe.value().second.get();

    // Moving leaves -1 in the source, so only one Fd ever closes a given descriptor.
    Fd moved(std::move(pipe.value().first));
    EXPECT_EQ(pipe.value().first.get(), -1);
    EXPECT_EQ(moved.get(), read_end);

    // Taking another descriptor closes the one held before.
    moved = std::move(pipe.value().second);
    EXPECT_FALSE(is_open(read_end));
    EXPECT_EQ(moved.get(), write_end);

    // release hands the number back without closing it. The caller then owns it, here by wrapping
    // it again so that reset closes it.
    const int released = moved.release();
    EXPECT_EQ(moved.get(), -1);
    EXPECT_TRUE(is_open(released));
    moved = Fd(released);
    moved.reset();
    EXPECT_FALSE(is_open(released));
}

TEST(SystemCalls, PairsAreCloseOnExecAndConnected) {
    // Both factories return a connected pair and are checked the same way.
    for (auto make : {make_pipe, make_socket_pair}) {
        Result<FdPair> pair = make();
        ASSERT_TRUE(pair.ok()) << pair.error();
        EXPECT_TRUE(is_close_on_exec(pair.value().first.get()));
        EXPECT_TRUE(is_close_on_exec(pair.value().second.get()));
        // Bytes written at the second end are read at the first.
        ASSERT_TRUE(write_all(pair.value().second.get(), "ping"));
        // Closing the write end is what lets read_to_end see end of file; with it still open, the
        // read would block.
        pair.value().second.reset();
        EXPECT_EQ(read_to_end(pair.value().first.get()), "ping");
    }
}

// A file opened gives an owned descriptor; one that cannot be opened gives the system's text and
// the error number that a caller branches on (an exclusive create of a taken name: EEXIST).
TEST(SystemCalls, OpenFileGivesAnOwnedDescriptorOrTheErrorNumber) {
    pelmar::test::TempDir dir;
    const std::string path = dir / "made";
    // O_EXCL makes a second create of the same path fail with EEXIST.
    constexpr int CREATE = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    Result<Fd> made = open_file(path.c_str(), CREATE, 0600);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(is_close_on_exec(made.value().get()));
    ASSERT_TRUE(write_all(made.value().get(), "kept"));
    // The descriptor is closed before reopening, so the read sees all four bytes.
    made.value().reset();

    Result<Fd> read = open_file(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read_to_end(read.value().get()), "kept");

    const struct {
        std::string path;
        int flags;
        int error_number;
    } failures[] = {
        {path, CREATE, EEXIST},
        {dir / "missing", O_RDONLY, ENOENT},
        {path + "/below", O_RDONLY, ENOTDIR},
    };
    // An open below a regular file fails with ENOTDIR, because that file is not a directory.
    for (const auto& c : failures) {
        Result<Fd> opened = open_file(c.path.c_str(), c.flags, 0600);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error_number(), c.error_number) << c.path;
        // Unlike fail_os called with a prefix, the message here is only the system's text for the
        // number.
        EXPECT_EQ(opened.error(), os_error_text(c.error_number)) << c.path;
    }
}

TEST(SystemCalls, AcceptGivesCloseOnExecNonBlockingConnections) {
    // The listener is non-blocking, so an accept with nothing pending returns at once with EAGAIN
    // instead of waiting.
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_GE(listener.get(), 0);
    // The port stays 0 from value initialization, so bind picks a free loopback port. getsockname
    // then writes that port back into address for the client's connect.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    // Nothing pending on a non-blocking listener: the error number says so, and the message is the
    // system's text.
    Result<Fd> none = accept_connection(listener.get());
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error_number() == EAGAIN || none.error_number() == EWOULDBLOCK)
        << none.error_number();
    EXPECT_EQ(none.error(), os_error_text(none.error_number()));

    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A blocking connect to loopback completes into the listen backlog, so the next accept has a
    // connection to take.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    Result<Fd> accepted = accept_connection(listener.get());
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    EXPECT_EQ(accepted.error_number(), 0);
    EXPECT_TRUE(is_close_on_exec(accepted.value().get()));
    EXPECT_TRUE(is_non_blocking(accepted.value().get()));
}

TEST(SystemCalls, FillRandomFillsEveryByte) {
    std::array<unsigned char, 64> first{};
    std::array<unsigned char, 64> second{};
    ASSERT_TRUE(fill_random(first));
    ASSERT_TRUE(fill_random(second));
    // Two independent 64-byte fills match only with chance 2^-512, so equal arrays would mean the
    // bytes were not filled.
    EXPECT_NE(first, second);
    // An empty span has nothing to fill and still succeeds.
    EXPECT_TRUE(fill_random(std::span<unsigned char>()));
}

TEST(SystemCalls, NameThisThreadSetsItsCommAndCutsLongNames) {
    // Names a new thread so that the test's own thread keeps its name. It then reads that thread's
    // comm under /proc, found by its kernel thread id.
    const auto comm_after_naming = [](const char* name) {
        std::string comm;
        std::thread([&] {
            name_this_thread(name);
            std::ifstream file("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) +
                               "/comm");
            std::getline(file, comm);
        }).join();
        return comm;
    };
    EXPECT_EQ(comm_after_naming("pelmar-loopback"), "pelmar-loopback");
    // Linux keeps at most 15 characters of a thread name, so "a-name-longer-than-fifteen" reads
    // back as its first 15, "a-name-longer-t".
    EXPECT_EQ(comm_after_naming("a-name-longer-than-fifteen"), "a-name-longer-t");
}

TEST(WriteAll, ReportsTheSystemsTextAndNumber) {
    // Writing to -1 fails with EBADF, reported as the system's text followed by "(os error 9)".
    const Status bad = write_all(-1, "x");
    EXPECT_EQ(bad.error(), "Bad file descriptor (os error 9)");
    EXPECT_EQ(bad.error_number(), EBADF);
    EXPECT_TRUE(write_all(-1, ""));  // nothing to write, nothing fails
}

TEST(WriteAll, SocketWhosePeerWentAwayFailsWithoutASignal) {
    // SIGPIPE keeps its default action in this test process: a raised signal would end it.
    Result<FdPair> pair = make_socket_pair();
    ASSERT_TRUE(pair.ok());
    // Closing one end leaves the other without a peer, so a write to it fails with EPIPE.
    pair.value().first.reset();
    WriteAllOptions to_socket;
    // Marks the descriptor as a socket for write_all; the test expects a plain EPIPE failure and
    // no signal.
    to_socket.socket = true;
    Status written = write_all(pair.value().second.get(), "lost", to_socket);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
    EXPECT_EQ(written.error_number(), EPIPE);
}

TEST(WriteAll, WaitsOnANonBlockingSocketUntilThePeerTakesEverything) {
    Result<FdPair> pair = make_socket_pair();
    ASSERT_TRUE(pair.ok());
    Fd reader = std::move(pair.value().first);
    Fd writer = std::move(pair.value().second);
    // Far more than a socket buffer holds, so that the writer has to wait.
    const std::string bytes(8 << 20, 'r');

    int waits = 0;
    std::string received;
    // The reader drains on its own thread until the writer is closed.
    std::thread drain([&] { received = read_to_end(reader.get()); });
    // wait_writable is called when the socket takes no more bytes. It counts the wait and blocks
    // in poll with no timeout until POLLOUT, then returns true so writing goes on.
    Status written = write_all(writer.get(), bytes, {.socket = true, .wait_writable = [&] {
                                                         ++waits;
                                                         pollfd watched{writer.get(), POLLOUT, 0};
                                                         return ::poll(&watched, 1, -1) == 1;
                                                     }});
    // Closing the writer gives the drain thread its end of file; joining before this would hang.
    writer.reset();
    drain.join();
    EXPECT_TRUE(written) << written.error();
    // At least one wait proves the buffer filled, and the received size proves no bytes were lost.
    EXPECT_GT(waits, 0);
    EXPECT_EQ(received.size(), bytes.size());
}

// Nobody reads, so the buffer fills. When the wait callback returns false, write_all stops and
// reports the EAGAIN of the write that could not proceed.
TEST(WriteAll, GivesUpOnAFullSocketWhenTheWaitDoes) {
    Result<FdPair> pair = make_socket_pair();
    ASSERT_TRUE(pair.ok());
    const std::string bytes(8 << 20, 'r');
    const Status expected_failure = write_all(
        pair.value().second.get(), bytes, {.socket = true, .wait_writable = [] { return false; }});
    ASSERT_FALSE(expected_failure);
    EXPECT_EQ(expected_failure.error(), "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(expected_failure.error_number(), EAGAIN);
}

}  // namespace
}  // namespace pelmar

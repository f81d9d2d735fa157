#include "security/loopback_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "base/system.hpp"
#include "base/text.hpp"
#include "security/http_request_head.hpp"

namespace pelmar::security {

namespace {

constexpr std::string_view LOCALHOST_WORD = "localhost";
constexpr std::string_view LOOPBACK_ADDRESS_WORD = "127.0.0.1";

// Pause after an accept failure that is not a single aborted or interrupted connection (out of
// descriptors, out of memory), so that the loop does not spin while the condition lasts.
constexpr std::chrono::milliseconds ACCEPT_FAILURE_PAUSE{100};

Failure system_failure() { return fail_os(errno); }

using Clock = std::chrono::steady_clock;

enum class Readiness { ready, stopped, timed_out };

// Waits until `fd` is ready for `events`, the stop line turns readable, or `limit` has passed (no
// limit when it is negative). A stop wins over readiness. `fd` may be -1 to wait on the stop line
// alone.
Readiness wait_ready(int fd, short events, int stop_line, std::chrono::milliseconds limit) {
    const bool limited = limit.count() >= 0;
    const auto deadline = Clock::now() + limit;
    while (true) {
        int timeout = -1;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd watched[2] = {{fd, events, 0}, {stop_line, POLLIN, 0}};
        const int ready = ::poll(watched, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Readiness::stopped;  // cannot watch the stop line any more
        if (watched[1].revents != 0) return Readiness::stopped;
        if (ready == 0) return Readiness::timed_out;
        return Readiness::ready;
    }
}

// Sends all of `bytes` to a connection, for as long as the peer takes them within `limit` each
// time and no stop comes.
Status send_all(int fd, std::string_view bytes, int stop_line, std::chrono::milliseconds limit) {
    WriteAllOptions options;
    options.socket = true;
    options.wait_writable = [&] {
        return wait_ready(fd, POLLOUT, stop_line, limit) == Readiness::ready;
    };
    return write_all(fd, bytes, options);
}

// The next connection, or an invalid socket once a stop came.
LoopbackSocket next_connection(int listener, int stop_line) {
    while (true) {
        if (wait_ready(listener, POLLIN, stop_line, std::chrono::milliseconds(-1)) !=
            Readiness::ready)
            return LoopbackSocket();
        Result<Fd> accepted = accept_connection(listener);
        if (accepted) return std::move(accepted).value();
        const int error = accepted.error_number();
        if (error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EWOULDBLOCK)
            continue;
        // Out of descriptors or memory: pause, still listening for a stop.
        if (wait_ready(-1, 0, stop_line, ACCEPT_FAILURE_PAUSE) == Readiness::stopped)
            return LoopbackSocket();
    }
}

// The one read of a connection into the zeroed buffer, within `limit`; a failed or timed-out read
// leaves it zero. False when a stop came instead.
bool read_once(int fd, std::array<char, LOOPBACK_READ_LIMIT>& buffer, int stop_line,
               std::chrono::milliseconds limit) {
    const Readiness readiness = wait_ready(fd, POLLIN, stop_line, limit);
    if (readiness == Readiness::stopped) return false;
    if (readiness == Readiness::ready) {
        while (::recv(fd, buffer.data(), buffer.size(), 0) < 0 && errno == EINTR) {
        }
    }
    return true;
}

// Serves connections until one ends the receiver or a stop comes; gives the relayed address, if
// any.
std::optional<std::string> serve_connections(const LoopbackReceiver& receiver) {
    const int stop_line = receiver.stop_line.get();
    while (true) {
        LoopbackSocket connection = next_connection(receiver.listener.get(), stop_line);
        if (connection.get() < 0) return std::nullopt;
        std::array<char, LOOPBACK_READ_LIMIT> buffer{};
        if (!read_once(connection.get(), buffer, stop_line, receiver.read_timeout))
            return std::nullopt;
        LoopbackRequest request =
            classify_loopback_request(std::string_view(buffer.data(), buffer.size()));
        switch (request.kind) {
            case LoopbackRequest::Kind::stop:
                return std::nullopt;
            case LoopbackRequest::Kind::redirect:
                return std::move(request.address);
            case LoopbackRequest::Kind::ignore:
                break;
            case LoopbackRequest::Kind::relay:
                // A peer that went away makes the write fail; nothing more is done about it.
                static_cast<void>(send_all(connection.get(),
                                           loopback_relay_answer(request.host_word, receiver.port),
                                           stop_line, receiver.read_timeout));
                break;
        }
    }
}

}  // namespace

LoopbackRequest classify_loopback_request(std::string_view buffer) {
    LoopbackRequest request;
    if (buffer.size() >= LOOPBACK_STOP_BYTES.size() &&
        std::memcmp(buffer.data(), LOOPBACK_STOP_BYTES.data(), LOOPBACK_STOP_BYTES.size()) == 0) {
        request.kind = LoopbackRequest::Kind::stop;
        return request;
    }
    const RequestHead head = parse_request_head(buffer);
    if (head.status == HeadStatus::malformed) {
        request.kind = LoopbackRequest::Kind::ignore;
        return request;
    }
    if (head.target == LOOPBACK_STOP_PATH) {
        request.kind = LoopbackRequest::Kind::stop;
        return request;
    }
    std::string_view host_word = LOOPBACK_ADDRESS_WORD;
    for (const HeaderField& field : head.fields()) {
        if (field.name == "Host") {
            // "localhost" is ASCII, so replacing ill-formed UTF-8 cannot change whether the value
            // begins with it: the raw bytes decide.
            host_word =
                field.value.starts_with(LOCALHOST_WORD) ? LOCALHOST_WORD : LOOPBACK_ADDRESS_WORD;
        } else if (field.name == LOOPBACK_RELAY_HEADER) {
            request.kind = LoopbackRequest::Kind::redirect;
            request.address = utf8_lossy(field.value);
            return request;
        }
    }
    request.kind = LoopbackRequest::Kind::relay;
    request.host_word = std::string(host_word);
    return request;
}

std::string loopback_relay_answer(std::string_view host_word, std::uint16_t port) {
    const std::string script = "<script>fetch(\"http://" + std::string(host_word) + ":" +
                               std::to_string(port) + std::string(LOOPBACK_RELAY_PATH) +
                               "\",{headers:{\"" + std::string(LOOPBACK_RELAY_HEADER) +
                               "\":window.location.href}})</script>";
    const std::string body =
        "<html><head>" + script + "</head><body>Please return to the app.</body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void run_loopback_receiver(LoopbackReceiver receiver) {
    std::optional<std::string> address;
    try {
        address = serve_connections(receiver);
    } catch (const std::exception&) {
        // Out of memory while serving: end the receiver rather than the process.
    }
    // The listener is closed before the address is handed on, so that whoever is woken by the
    // value finds the port already free.
    receiver.listener.reset();
    try {
        if (address && !address->empty()) receiver.callback(std::move(*address));
    } catch (const std::exception&) {
    }
    // Releasing the callback releases what it owns (the sending end of the waiter's channel).
    receiver.callback = nullptr;
    // Last: closing the stop line tells the control that the receiver has ended.
    receiver.stop_line.reset();
}

void LoopbackControl::request_stop() {
    // The receiver's end reads end-of-file: that is the stop.
    if (line_.get() >= 0) ::shutdown(line_.get(), SHUT_WR);
}

bool LoopbackControl::wait_until_ended(std::chrono::milliseconds limit) {
    if (line_.get() < 0) return true;
    // The receiver never writes on the line, so it turns readable only when the receiver's end
    // closes, which is the last thing the receiver does.
    return wait_ready(line_.get(), POLLIN, -1, limit) == Readiness::ready;
}

Result<LoopbackControl> start_loopback_receiver(RedirectCallback callback,
                                                LoopbackOptions options) {
    LoopbackSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return system_failure();

    const int enable = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable) != 0)
        return system_failure();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return system_failure();
    if (::listen(listener.get(), LOOPBACK_LISTEN_BACKLOG) != 0) return system_failure();

    sockaddr_in bound{};
    socklen_t bound_length = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0)
        return system_failure();
    const std::uint16_t port = ntohs(bound.sin_port);

    Result<FdPair> line = make_socket_pair();
    if (!line) return line.failure();
    LoopbackSocket control_line = std::move(line.value().first);
    LoopbackSocket stop_line = std::move(line.value().second);

    // If the system refuses the thread, the receiver state (sockets and callback) is destroyed
    // with the failed thread's arguments and the caller gets the system's error.
    try {
        std::thread(
            [](LoopbackReceiver receiver) {
                name_this_thread(LOOPBACK_THREAD_NAME);
                run_loopback_receiver(std::move(receiver));
            },
            LoopbackReceiver{std::move(listener), port, std::move(callback), options.read_timeout,
                             std::move(stop_line)})
            .detach();
    } catch (const std::system_error& error) {
        return fail_os(error.code().value());
    } catch (const std::bad_alloc&) {
        return fail_os(ENOMEM);
    }
    return LoopbackControl(port, std::move(control_line));
}

}  // namespace pelmar::security

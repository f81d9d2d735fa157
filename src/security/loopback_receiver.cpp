#include "security/loopback_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "security/http_request_head.hpp"
#include "main/text.hpp"

namespace pelmar::security {

namespace {

constexpr std::string_view LOCALHOST_WORD = "localhost";
constexpr std::string_view LOOPBACK_ADDRESS_WORD = "127.0.0.1";

// Pause after an accept failure that is not a single aborted or interrupted connection (out of
// descriptors, out of memory), so that the loop does not spin while the condition lasts.
constexpr std::chrono::milliseconds ACCEPT_FAILURE_PAUSE{100};

Failure system_failure() { return fail(os_error_text(errno)); }

// Writes all of `bytes`, continuing partial writes and retrying interrupted ones.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

LoopbackSocket accept_connection(int listener) {
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return LoopbackSocket(fd);
        if (errno == EINTR || errno == ECONNABORTED) continue;
        std::this_thread::sleep_for(ACCEPT_FAILURE_PAUSE);
    }
}

// The one read of a connection into the zeroed buffer; a failed or timed-out read leaves it zero.
void read_once(int fd, std::array<char, LOOPBACK_READ_LIMIT>& buffer) {
    while (::recv(fd, buffer.data(), buffer.size(), 0) < 0 && errno == EINTR) {
    }
}

void set_read_timeout(int fd, std::chrono::milliseconds limit) {
    const auto count = limit.count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(count / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((count % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Serves connections until one ends the receiver; gives the relayed address, if any.
std::optional<std::string> serve_connections(const LoopbackReceiver& receiver) {
    while (true) {
        LoopbackSocket connection = accept_connection(receiver.listener.get());
        set_read_timeout(connection.get(), receiver.read_timeout);
        std::array<char, LOOPBACK_READ_LIMIT> buffer{};
        read_once(connection.get(), buffer);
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
                write_all(connection.get(),
                          loopback_relay_answer(request.host_word, receiver.port));
                break;
        }
    }
}

}  // namespace

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void LoopbackSocket::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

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
}

Result<std::uint16_t> start_loopback_receiver(RedirectCallback callback, LoopbackOptions options) {
    LoopbackSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

    // If the system refuses the thread, the receiver state (socket and callback) is destroyed
    // with the failed thread's arguments and the caller gets the system's error.
    try {
        std::thread(
            run_loopback_receiver,
            LoopbackReceiver{std::move(listener), port, std::move(callback), options.read_timeout})
            .detach();
    } catch (const std::system_error& error) {
        return fail(os_error_text(error.code().value()));
    } catch (const std::bad_alloc&) {
        return fail(os_error_text(ENOMEM));
    }
    return port;
}

}  // namespace pelmar::security

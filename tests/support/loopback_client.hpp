// A client side for tests of the loopback receiver: connect to 127.0.0.1, send whole requests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string_view>

#include "security/loopback_receiver.hpp"

namespace pelmar::test {

// A client socket with a receive limit, so that no test can hang on a receiver that misbehaves;
// an invalid socket when nothing accepts on the port.
inline security::LoopbackSocket connect_to(std::uint16_t port) {
    security::LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval limit{20, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return security::LoopbackSocket();
    return socket;
}

inline bool is_listening(std::uint16_t port) { return connect_to(port).get() >= 0; }

inline void send_all(const security::LoopbackSocket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ASSERT_GT(sent, 0) << "send failed";
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace pelmar::test

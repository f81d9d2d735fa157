// A client side for tests of the loopback receiver: connect to 127.0.0.1, send whole requests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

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

// How many threads of this process carry the receiver thread's name.
inline int receiver_thread_count() {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == security::LOOPBACK_THREAD_NAME) ++count;
    }
    return count;
}

// True once at most `count` receiver threads are left. A receiver tells its end as the last step
// of its thread, so the thread itself may still be leaving for a moment after that.
inline bool receiver_threads_drop_to(int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (receiver_thread_count() > count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace pelmar::test

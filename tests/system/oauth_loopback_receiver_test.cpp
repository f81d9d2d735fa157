// The loopback redirect receiver over real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "security/loopback_receiver.hpp"
#include "support/loopback_client.hpp"

namespace pelmar::security {
namespace {

using namespace std::chrono_literals;

using test::connect_to;
using test::is_listening;
using test::send_all;

constexpr auto PATIENCE = 20s;

// Everything the receiver writes until it closes the connection.
std::string read_to_end(const LoopbackSocket& socket) {
    std::string received;
    char chunk[1024];
    while (true) {
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got <= 0) return received;
        received.append(chunk, static_cast<std::size_t>(got));
    }
}

// One request on its own connection; gives the whole answer (empty when none came).
std::string answer_to(std::uint16_t port, std::string_view request) {
    LoopbackSocket socket = connect_to(port);
    EXPECT_GE(socket.get(), 0);
    send_all(socket, request);
    return read_to_end(socket);
}

std::string relay_page(std::string_view host_word, std::uint16_t port) {
    const std::string body = "<html><head><script>fetch(\"http://" + std::string(host_word) + ":" +
                             std::to_string(port) +
                             "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>"
                             "</head><body>Please return to the app.</body></html>";
    EXPECT_EQ(body.size(), 154 + std::to_string(port).size());
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A receiver whose callback records the addresses it is handed and notes when it is released.
class Receiver {
  public:
    Receiver(LoopbackOptions options = {}) : seen_(std::make_shared<Seen>()) {
        std::shared_ptr<void> release_guard(nullptr, [seen = seen_](void*) {
            std::lock_guard lock(seen->mutex);
            seen->released = true;
            seen->changed.notify_all();
        });
        auto started = start_loopback_receiver(
            [seen = seen_, release_guard](std::string address) {
                std::lock_guard lock(seen->mutex);
                seen->addresses.push_back(std::move(address));
            },
            options);
        EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
        if (started) {
            port = started.value().port();
            control_.emplace(std::move(started).value());
        }
    }

    // True once the receiver ended (its callback is released after the listener is closed).
    bool ended_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(seen_->mutex);
        return seen_->changed.wait_for(lock, limit, [&] { return seen_->released; });
    }
    bool ended() { return ended_within(PATIENCE); }

    std::vector<std::string> addresses() {
        std::lock_guard lock(seen_->mutex);
        return seen_->addresses;
    }

    ~Receiver() {
        if (control_) {
            control_->request_stop();
            EXPECT_TRUE(control_->wait_until_ended(PATIENCE));
        }
    }

    std::uint16_t port = 0;

  private:
    std::optional<LoopbackControl> control_;
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> addresses;
        bool released = false;
    };
    std::shared_ptr<Seen> seen_;
};

std::string head_with_fields(int count) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < count; ++i) head += "X-Field-" + std::to_string(i) + ": value\r\n";
    return head + "\r\n";
}

// One row for each thing the receiver does with a request, over a real connection. Which request
// gets which treatment is the classification's table (loopback_request_head_test).
TEST(LoopbackReceiver, EachKindOfRequestGetsItsTreatment) {
    const std::string address = "http://127.0.0.1:1/?code=4/0Ab-c&state=xyz#frag";
    const struct {
        const char* name;
        std::string request;     // "{port}" stands for the receiver's port
        const char* relay_host;  // the relay page's host word, or null for no answer at all
        bool ends;
        std::vector<std::string> addresses;
    } cases[] = {
        {"stop_bytes", std::string("\x01\x03\x03\x07GET / HTTP/1.1\r\n\r\n"), nullptr, true, {}},
        {"exit", "GET /exit HTTP/1.1\r\n\r\n", nullptr, true, {}},
        {"reached_by_address",
         "GET /?code=4/abc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n",
         "127.0.0.1",
         false,
         {}},
        {"reached_by_name",
         "GET /?code=4/abc HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n",
         "localhost",
         false,
         {}},
        {"ignored", head_with_fields(33), nullptr, false, {}},
        {"relayed_address",
         "GET /cb HTTP/1.1\r\nHost: 127.0.0.1\r\nFull-Url:  " + address + " \r\n\r\n",
         nullptr,
         true,
         {address}},
        {"empty_relayed_address", "GET /cb HTTP/1.1\r\nFull-Url:\r\n\r\n", nullptr, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        std::string request = c.request;
        if (auto at = request.find("{port}"); at != std::string::npos)
            request.replace(at, 6, std::to_string(receiver.port));
        EXPECT_EQ(answer_to(receiver.port, request),
                  c.relay_host ? relay_page(c.relay_host, receiver.port) : "");
        if (c.ends) {
            ASSERT_TRUE(receiver.ended());
            EXPECT_FALSE(is_listening(receiver.port));
        } else {
            EXPECT_EQ(answer_to(receiver.port, "GET / HTTP/1.1\r\n\r\n"),
                      relay_page("127.0.0.1", receiver.port))
                << "the receiver goes on";
        }
        EXPECT_EQ(receiver.addresses(), c.addresses);
    }
}

// The single read takes 4048 bytes: a relay field whose line ends with byte 4048 is handed over;
// one byte more and its line end lies beyond the read, so the request is an ordinary one.
TEST(LoopbackReceiver, ReadsTheRelayFieldOnlyWhenItsLineEndsWithinTheFirst4048Bytes) {
    const std::string line = "GET /cb HTTP/1.1\r\n";
    const std::string name = "Full-Url: ";
    const std::string query = "http://127.0.0.1/?code=";
    // The address that makes the field's line, "\r\n" included, end with byte `last_byte`.
    const auto address_ending_at = [&](std::size_t last_byte) {
        return query + std::string(last_byte - line.size() - name.size() - query.size() - 2, 'c');
    };
    {
        Receiver receiver;
        const std::string address = address_ending_at(4048);
        const std::string field_end = line + name + address + "\r\n";
        ASSERT_EQ(field_end.size(), 4048u);
        EXPECT_EQ(answer_to(receiver.port, field_end + "\r\n"), "");
        ASSERT_TRUE(receiver.ended());
        EXPECT_EQ(receiver.addresses(), std::vector<std::string>{address});
    }
    {
        Receiver receiver;
        const std::string field_end = line + name + address_ending_at(4049) + "\r\n";
        ASSERT_EQ(field_end.size(), 4049u);
        EXPECT_EQ(answer_to(receiver.port, field_end + "\r\n"),
                  relay_page("127.0.0.1", receiver.port));
        EXPECT_TRUE(is_listening(receiver.port));
        EXPECT_TRUE(receiver.addresses().empty());
    }
}

TEST(LoopbackReceiver, AHeadInTwoPiecesGetsNoAnswerAndTheReceiverGoesOn) {
    Receiver receiver;
    LoopbackSocket socket = connect_to(receiver.port);
    send_all(socket, "GET /?code=x HTTP/1.1\r\nHost: 127.0");
    // The single read took the first piece only: the connection is closed without an answer.
    EXPECT_EQ(read_to_end(socket), "");
    ::send(socket.get(), ".0.1\r\n\r\n", 9, MSG_NOSIGNAL);
    EXPECT_EQ(answer_to(receiver.port, "GET / HTTP/1.1\r\n\r\n"),
              relay_page("127.0.0.1", receiver.port));
}

TEST(LoopbackReceiver, PeersThatLeaveBeforeTheAnswerDoNotStopIt) {
    // SIGPIPE keeps its default action in this process: a write that raised it would end the test.
    // A silent connection holds the receiver while the others send their request and go away, so
    // that their answers are written to connections that are already closed or reset.
    Receiver receiver(LoopbackOptions{200ms});
    for (int round = 0; round < 3; ++round) {
        LoopbackSocket silent = connect_to(receiver.port);
        for (int i = 0; i < 4; ++i) {
            LoopbackSocket socket = connect_to(receiver.port);
            send_all(socket, "GET / HTTP/1.1\r\n\r\n");
            if (i % 2 == 0) {
                linger reset{1, 0};  // close with a reset
                ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
        }
        EXPECT_EQ(read_to_end(silent), "");
    }
    EXPECT_EQ(answer_to(receiver.port, "GET / HTTP/1.1\r\n\r\n"),
              relay_page("127.0.0.1", receiver.port));
}

TEST(LoopbackReceiver, ASilentConnectionIsReleasedAfterTheReadLimit) {
    Receiver receiver(LoopbackOptions{300ms});
    LoopbackSocket silent = connect_to(receiver.port);
    ASSERT_GE(silent.get(), 0);
    // Served after the silent one's read gave up.
    EXPECT_EQ(answer_to(receiver.port, "GET / HTTP/1.1\r\n\r\n"),
              relay_page("127.0.0.1", receiver.port));
    EXPECT_EQ(read_to_end(silent), "");
}

}  // namespace
}  // namespace pelmar::security

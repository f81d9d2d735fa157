// The loopback redirect receiver over real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "security/loopback_receiver.hpp"
#include "security/redirect_channel.hpp"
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

TEST(LoopbackReceiver, StopBytesEndItWithoutAnAnswer) {
    Receiver receiver;
    EXPECT_EQ(answer_to(receiver.port, std::string("\x01\x03\x03\x07GET / HTTP/1.1\r\n\r\n")), "");
    ASSERT_TRUE(receiver.ended());
    EXPECT_FALSE(is_listening(receiver.port));
    EXPECT_TRUE(receiver.addresses().empty());
}

TEST(LoopbackReceiver, OnlyTheExactExitTargetEndsIt) {
    Receiver receiver;
    const std::string page = relay_page("127.0.0.1", receiver.port);
    EXPECT_EQ(answer_to(receiver.port, "GET /exit?x HTTP/1.1\r\n\r\n"), page);
    EXPECT_EQ(answer_to(receiver.port, "GET /exit/ HTTP/1.1\r\n\r\n"), page);
    EXPECT_TRUE(is_listening(receiver.port));
    EXPECT_EQ(answer_to(receiver.port, "GET /exit HTTP/1.1\r\n\r\n"), "");
    ASSERT_TRUE(receiver.ended());
    EXPECT_FALSE(is_listening(receiver.port));
}

TEST(LoopbackReceiver, AnswersTheRelayPageForTheHostItWasReachedBy) {
    Receiver receiver;
    const std::string port = std::to_string(receiver.port);
    const std::string redirect = "GET /?code=4/abc&state=s HTTP/1.1\r\n";
    EXPECT_EQ(answer_to(receiver.port, redirect + "Host: 127.0.0.1:" + port + "\r\n\r\n"),
              relay_page("127.0.0.1", receiver.port));
    EXPECT_EQ(answer_to(receiver.port, redirect + "Host: localhost:" + port + "\r\n\r\n"),
              relay_page("localhost", receiver.port));
    EXPECT_EQ(answer_to(receiver.port, redirect + "host: localhost:" + port + "\r\n\r\n"),
              relay_page("127.0.0.1", receiver.port));
    // Any method, any target, empty lines before the request line.
    EXPECT_EQ(answer_to(receiver.port, "\r\n\r\nPOST /cb HTTP/1.0\r\nHost: localhost\r\n\r\nbody"),
              relay_page("localhost", receiver.port));
    // The relay header in other letter case is an ordinary field.
    EXPECT_EQ(answer_to(receiver.port, "GET /cb HTTP/1.1\r\nfull-url: http://127.0.0.1:" + port +
                                           "/?code=x\r\n\r\n"),
              relay_page("127.0.0.1", receiver.port));
    EXPECT_TRUE(receiver.addresses().empty());
    EXPECT_TRUE(is_listening(receiver.port));
}

TEST(LoopbackReceiver, HandsOverTheRelayedAddressAndEnds) {
    Receiver receiver;
    const std::string address =
        "http://127.0.0.1:" + std::to_string(receiver.port) + "/?code=4/0Ab-c&state=xyz#frag";
    EXPECT_EQ(answer_to(receiver.port, "GET /cb HTTP/1.1\r\nHost: 127.0.0.1\r\nFull-Url:  " +
                                           address + " \r\nAccept: */*\r\n\r\n"),
              "");
    ASSERT_TRUE(receiver.ended());
    EXPECT_EQ(receiver.addresses(), std::vector<std::string>{address});
    EXPECT_FALSE(is_listening(receiver.port));
}

TEST(LoopbackReceiver, AnEmptyRelayedAddressEndsItWithoutCallingBack) {
    Receiver receiver;
    EXPECT_EQ(answer_to(receiver.port, "GET /cb HTTP/1.1\r\nFull-Url:\r\n\r\n"), "");
    ASSERT_TRUE(receiver.ended());
    EXPECT_TRUE(receiver.addresses().empty());
}

std::string head_with_fields(int count) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < count; ++i) head += "X-Field-" + std::to_string(i) + ": value\r\n";
    return head + "\r\n";
}

TEST(LoopbackReceiver, ServesThirtyTwoFieldsAndIgnoresThirtyThree) {
    Receiver receiver;
    EXPECT_EQ(answer_to(receiver.port, head_with_fields(32)),
              relay_page("127.0.0.1", receiver.port));
    EXPECT_EQ(answer_to(receiver.port, head_with_fields(33)), "");
    EXPECT_EQ(answer_to(receiver.port, "GET / HTTP/1.1\r\n\r\n"),
              relay_page("127.0.0.1", receiver.port));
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

// The sending end as the command wires it: a value, the end without one, and a waiter that left.
class SenderOnReceiver : public ::testing::Test {
  protected:
    boost::asio::io_context context;
    std::shared_ptr<RedirectChannel> channel = std::make_shared<RedirectChannel>(context, 1);

    std::uint16_t start(std::shared_ptr<RedirectChannel> target) {
        auto sender = std::make_shared<RedirectSender>(std::move(target));
        auto started = start_loopback_receiver(
            [sender](std::string address) { oauth_redirect_callback(address, *sender); });
        EXPECT_TRUE(started.ok());
        if (!started) return 0;
        controls.push_back(std::move(started).value());
        return controls.back().port();
    }
    std::uint16_t start() { return start(channel); }

    // Kept for the test's length: dropping a receiver's control stops it.
    std::vector<LoopbackControl> controls;

    // The one message in the channel, once the receiver has put it there.
    std::optional<std::pair<boost::system::error_code, std::string>> message() {
        std::optional<std::pair<boost::system::error_code, std::string>> received;
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (!received && std::chrono::steady_clock::now() < deadline) {
            channel->try_receive([&](boost::system::error_code error, std::string value) {
                received.emplace(error, std::move(value));
            });
            if (!received) std::this_thread::sleep_for(10ms);
        }
        return received;
    }
};

TEST_F(SenderOnReceiver, SendsTheValueFoundInTheAddress) {
    const std::uint16_t port = start();
    answer_to(port, "GET /cb HTTP/1.1\r\nFull-Url: http://127.0.0.1:1/?state=s&code=a+b\r\n\r\n");
    const auto received = message();
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(received->first);
    EXPECT_EQ(received->second, "a b");
    // Nothing follows the value.
    EXPECT_FALSE(channel->try_receive([](auto, auto) {}));
}

TEST_F(SenderOnReceiver, TellsWhenItEndsWithoutAValue) {
    const std::uint16_t port = start();
    answer_to(port, "GET /cb HTTP/1.1\r\nFull-Url: http://127.0.0.1:1/#access_token=t\r\n\r\n");
    const auto received = message();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->first, receiver_ended_error());
    EXPECT_EQ(received->second, "");
}

TEST_F(SenderOnReceiver, DropsTheValueWhenTheWaiterHasGone) {
    const std::uint16_t closed_port = start();
    const std::uint16_t released_port =
        start(std::make_shared<RedirectChannel>(context, 1));  // that channel is destroyed here
    channel->close();
    for (std::uint16_t port : {closed_port, released_port}) {
        EXPECT_EQ(
            answer_to(port, "GET /cb HTTP/1.1\r\nFull-Url: http://127.0.0.1:1/?code=c\r\n\r\n"),
            "");
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (is_listening(port) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(is_listening(port));
    }
}

}  // namespace
}  // namespace pelmar::security

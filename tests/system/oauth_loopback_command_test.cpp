// The OAuth loopback wait command through the real dispatcher and runtime, with real sockets; and
// the runtime's workers left free by prints that wait on a stuck spooler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "main/command_dispatch.hpp"
#include "main/runtime.hpp"
#include "security/loopback_receiver.hpp"
#include "support/limits.hpp"
#include "support/loopback_client.hpp"
#include "support/stub_programs.hpp"

namespace pelmar {
namespace {

using namespace std::chrono_literals;
using security::LoopbackSocket;
using test::connect_to;
using test::is_listening;

const std::string TIMEOUT_MESSAGE =
    "Tiempo de espera para autenticación agotado (timeout de 3 minutos).";
constexpr auto PATIENCE = 30s;

// Sends `request` on a new connection and gives whatever comes back before the receiver closes.
std::string answer_to(std::uint16_t port, std::string_view request) {
    LoopbackSocket socket = connect_to(port);
    EXPECT_GE(socket.get(), 0);
    EXPECT_EQ(::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string received;
    char chunk[1024];
    ssize_t got = 0;
    while ((got = ::recv(socket.get(), chunk, sizeof chunk, 0)) > 0)
        received.append(chunk, static_cast<std::size_t>(got));
    return received;
}

std::string relayed(std::uint16_t port, std::string_view address) {
    return answer_to(port, "GET /cb HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nFull-Url: " + std::string(address) + "\r\n\r\n");
}

struct Answer {
    bool ok = false;
    nlohmann::json payload;
};

// One `iniciar_oauth_loopback` call dispatched by name, with the receiver's port observed.
class OAuthCall {
  public:
    OAuthCall(Runtime& runtime, std::chrono::steady_clock::duration timeout,
              nlohmann::json arguments = nlohmann::json::object()) {
        auto port = std::make_shared<std::promise<std::uint16_t>>();
        port_ = port->get_future();
        auto answer = std::make_shared<std::promise<Answer>>();
        answer_ = answer->get_future();
        environment_.executor = runtime.executor();
        environment_.security.oauth.timeout = timeout;
        environment_.security.oauth.on_listening = [port](std::uint16_t value) {
            port->set_value(value);
        };
        started_ = std::chrono::steady_clock::now();
        dispatch_command({"iniciar_oauth_loopback", std::move(arguments),
                          CommandResponder([answer](bool ok, nlohmann::json payload) {
                              answer->set_value({ok, std::move(payload)});
                          })},
                         environment_);
    }

    std::uint16_t port() {
        if (port_.valid()) {
            EXPECT_EQ(port_.wait_for(PATIENCE), std::future_status::ready);
            port_value_ = port_.get();
        }
        return port_value_;
    }

    Answer answer() {
        EXPECT_EQ(answer_.wait_for(PATIENCE), std::future_status::ready);
        answered_after_ = std::chrono::steady_clock::now() - started_;
        return answer_.get();
    }
    bool answered() { return answer_.wait_for(0s) == std::future_status::ready; }
    std::chrono::steady_clock::duration answered_after() const { return answered_after_; }

  private:
    CommandEnvironment environment_;
    std::future<std::uint16_t> port_;
    std::uint16_t port_value_ = 0;
    std::future<Answer> answer_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::duration answered_after_{};
};

TEST(OAuthLoopbackCommand, ResolvesWithExactlyTheRelayedCode) {
    Runtime runtime;
    OAuthCall call(runtime, 60s, {{"ignored", 1}, {"cmd", "x"}});
    const std::uint16_t port = call.port();
    const std::string address =
        "http://127.0.0.1:" + std::to_string(port) + "/?state=s1&code=4%2F0Ab+c%21&scope=email";

    // The browser's redirect gets the relay page; only the relayed address carries the value.
    const std::string page = answer_to(port,
                                       "GET /?state=s1&code=4%2F0Ab+c%21&scope=email "
                                       "HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(port) + "\r\n\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(call.answered());

    EXPECT_EQ(relayed(port, address), "");
    const Answer answer = call.answer();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, nlohmann::json("4/0Ab c!"));
    // The receiver ended when it handed the value over.
    EXPECT_FALSE(is_listening(port));
}

// Opens connections that send nothing until one of them is no longer completed: the receiver's
// accept queue is then full. Gives every socket opened.
std::vector<LoopbackSocket> fill_accept_queue(std::uint16_t port) {
    std::vector<LoopbackSocket> sockets;
    for (int i = 0; i < 1000; ++i) {
        LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (socket.get() < 0) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        pollfd connected{socket.get(), POLLOUT, 0};
        const bool completed = ::poll(&connected, 1, 300) == 1;
        sockets.push_back(std::move(socket));
        if (!completed) break;  // its handshake waits for room in the queue
    }
    return sockets;
}

// The answer comes when the wait runs out, whatever local clients do, and afterwards nothing
// listens on the port and the receiver's thread is gone. Silent connections each hold the
// receiver for its three-second read limit; a full queue keeps any new connection out.
TEST(OAuthLoopbackCommand, TimesOutOnTimeAndLeavesNothingBehind) {
    const struct {
        const char* name;
        int silent;
        bool flood;
    } cases[] = {
        {"no_clients", 0, false},
        {"three_silent_connections", 3, false},
        {"silent_connections_and_a_full_accept_queue", 3, true},
    };
    constexpr auto TIMEOUT = 2s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime runtime;
        const int threads_before = test::receiver_thread_count();
        OAuthCall call(runtime, TIMEOUT);
        const std::uint16_t port = call.port();
        std::vector<LoopbackSocket> clients;
        for (int i = 0; i < c.silent; ++i) {
            clients.push_back(connect_to(port));
            ASSERT_GE(clients.back().get(), 0);
        }
        if (c.flood) {
            std::vector<LoopbackSocket> flood = fill_accept_queue(port);
            ASSERT_LT(flood.size(), 1000u) << "the accept queue never filled";
            EXPECT_GT(flood.size(), 100u);
            for (LoopbackSocket& socket : flood) clients.push_back(std::move(socket));
        }
        EXPECT_FALSE(call.answered());

        const Answer answer = call.answer();
        EXPECT_FALSE(is_listening(port));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, nlohmann::json(TIMEOUT_MESSAGE));
        EXPECT_GE(call.answered_after(), TIMEOUT);
        EXPECT_LT(call.answered_after(), TIMEOUT + 1s);
        EXPECT_TRUE(test::receiver_threads_drop_to(threads_before, 5000ms));
    }
}

// One row for each way the receiver ends without a value; which addresses hold no value is the
// redirect value's table (redirect_value_test).
TEST(OAuthLoopbackCommand, AReceiverThatEndedWithoutAValueStillWaitsForTheTimeout) {
    const struct {
        const char* name;
        std::string request;  // "{port}" stands for the receiver's port
    } cases[] = {
        {"redirect_without_key",
         "GET /cb HTTP/1.1\r\nFull-Url: http://127.0.0.1:{port}/?state=s#access_token=t\r\n\r\n"},
        {"stop_bytes", std::string("\x01\x03\x03\x07")},
        {"exit", "GET /exit HTTP/1.1\r\n\r\n"},
    };
    // All cases wait at once, each on its own call.
    Runtime runtime;
    std::vector<std::unique_ptr<OAuthCall>> calls;
    for (const auto& c : cases) {
        calls.push_back(std::make_unique<OAuthCall>(runtime, 2s));
        const std::uint16_t port = calls.back()->port();
        std::string request = c.request;
        if (auto at = request.find("{port}"); at != std::string::npos)
            request.replace(at, 6, std::to_string(port));
        EXPECT_EQ(answer_to(port, request), "") << c.name;
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::uint16_t port = calls[i]->port();
        const Answer answer = calls[i]->answer();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, nlohmann::json(TIMEOUT_MESSAGE));
        EXPECT_GE(calls[i]->answered_after(), 2s);
        EXPECT_FALSE(is_listening(port));
    }
}

// A redirect that arrives together with the expiry may win or lose, but the call always answers
// once with one of the two results and leaves nothing listening.
TEST(OAuthLoopbackCommand, ARedirectAtTheExpiryGivesOneOfTheTwoResults) {
    Runtime runtime;
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        OAuthCall call(runtime, 200ms);
        const std::uint16_t port = call.port();
        std::this_thread::sleep_for(std::chrono::milliseconds(170 + 5 * step));
        // Late steps find the receiver already stopped: the connection is refused then.
        if (LoopbackSocket socket = connect_to(port); socket.get() >= 0) {
            const std::string request =
                "GET /cb HTTP/1.1\r\nFull-Url: http://127.0.0.1/?code=edge\r\n\r\n";
            ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
            char ignored[64];
            while (::recv(socket.get(), ignored, sizeof ignored, 0) > 0) {
            }
        }
        const Answer answer = call.answer();
        if (answer.ok)
            EXPECT_EQ(answer.payload, nlohmann::json("edge"));
        else
            EXPECT_EQ(answer.payload, nlohmann::json(TIMEOUT_MESSAGE));
        EXPECT_FALSE(is_listening(port));
    }
}

TEST(OAuthLoopbackCommand, ConcurrentCallsAreResolvedOnlyByTheirOwnRedirect) {
    Runtime runtime;
    OAuthCall first(runtime, 60s);
    OAuthCall second(runtime, 60s);
    const std::uint16_t first_port = first.port();
    const std::uint16_t second_port = second.port();
    ASSERT_NE(first_port, second_port);

    relayed(second_port, "http://127.0.0.1:" + std::to_string(second_port) + "/?code=second");
    const Answer second_answer = second.answer();
    EXPECT_EQ(second_answer.payload, nlohmann::json("second"));
    EXPECT_FALSE(first.answered());
    EXPECT_TRUE(is_listening(first_port));

    relayed(first_port, "http://localhost:" + std::to_string(first_port) + "/#id_token=first");
    const Answer first_answer = first.answer();
    EXPECT_TRUE(first_answer.ok);
    EXPECT_EQ(first_answer.payload, nlohmann::json("first"));
}

TEST(OAuthLoopbackCommand, ReportsTheSystemErrorWhenTheReceiverCannotStart) {
    Runtime runtime;
    CommandEnvironment environment;
    environment.executor = runtime.executor();
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    CommandResponder responder([&answered](bool ok, nlohmann::json payload) {
        answered.set_value({ok, std::move(payload)});
    });

    // No descriptor left: the receiver's socket cannot be created.
    test::ScopedLimit no_room(RLIMIT_NOFILE, test::descriptor_limit_with_room(0));
    dispatch_command({"iniciar_oauth_loopback", nlohmann::json::object(), responder}, environment);
    const bool ready = answer.wait_for(PATIENCE) == std::future_status::ready;
    no_room.restore();

    ASSERT_TRUE(ready);
    const Answer result = answer.get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.payload,
              nlohmann::json("Error iniciando Loopback Server OAuth: " + os_error_text(EMFILE)));
    EXPECT_EQ(
        result.payload,
        nlohmann::json("Error iniciando Loopback Server OAuth: Too many open files (os error 24)"));
}

// With descriptors for the receiver's sockets but none for the runtime's timer machinery (made
// with the call's first timer), the call fails after its receiver started: the receiver is
// stopped and the call gets the start-failure message.
TEST(OAuthLoopbackCommand, AFailureAfterTheReceiverStartedStopsItAndReportsTheStartFailure) {
    if (test::UNDER_SANITIZER) GTEST_SKIP() << "the sanitizer's runtime needs descriptors too";
    Runtime runtime;  // fresh: its timer machinery is made by this call
    const int threads_before = test::receiver_thread_count();
    CommandEnvironment environment;
    environment.executor = runtime.executor();
    environment.security.oauth.timeout = 60s;
    std::promise<std::uint16_t> listening;
    auto port_future = listening.get_future();
    environment.security.oauth.on_listening = [&listening](std::uint16_t port) {
        listening.set_value(port);
    };
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    CommandResponder responder([&answered](bool ok, nlohmann::json payload) {
        answered.set_value({ok, std::move(payload)});
    });

    // Room for exactly three more descriptors: the listener and the two ends of the control line.
    test::ScopedLimit three_left(RLIMIT_NOFILE, test::descriptor_limit_with_room(3));
    dispatch_command({"iniciar_oauth_loopback", nlohmann::json::object(), responder}, environment);
    const bool ready = answer.wait_for(PATIENCE) == std::future_status::ready;
    three_left.restore();

    ASSERT_TRUE(ready);
    ASSERT_EQ(port_future.wait_for(0s), std::future_status::ready) << "the receiver never started";
    const std::uint16_t port = port_future.get();
    const Answer result = answer.get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(
        result.payload,
        nlohmann::json("Error iniciando Loopback Server OAuth: Too many open files (os error 24)"));
    EXPECT_FALSE(is_listening(port));
    EXPECT_TRUE(test::receiver_threads_drop_to(threads_before, 5000ms));
}

// Prints whose lp hangs, as many as the runtime has workers, hold none of them: a signature still
// answers at once, and an OAuth wait ends at its own deadline counted from its call.
TEST(OAuthLoopbackCommand, PrintsStuckInLpOnEveryWorkerDelayNeitherTheWaitNorASignature) {
    constexpr std::size_t WORKERS = 2;
    constexpr auto LP_RUNS = 12s;
    test::TempDir bin("pelmar-stuck-bin"), tmp("pelmar-stuck-tmp"), started("pelmar-stuck-lp");
    test::write_stub(
        bin.path(), "lp",
        "touch '" + started.path() + "/'$$\nsleep " + std::to_string(LP_RUNS.count()) + "\n");
    test::ScopedEnv path("PATH", test::path_with(bin.path()));

    std::vector<std::future<Answer>> prints;
    Runtime runtime(WORKERS);
    CommandEnvironment environment;
    environment.executor = runtime.executor();
    environment.printer.spooler.temp_dir = tmp.path();
    const auto dispatch = [&](std::string name, nlohmann::json arguments) {
        auto answer = std::make_shared<std::promise<Answer>>();
        std::future<Answer> future = answer->get_future();
        dispatch_command({std::move(name), std::move(arguments),
                          CommandResponder([answer](bool ok, nlohmann::json payload) {
                              answer->set_value({ok, std::move(payload)});
                          })},
                         environment);
        return future;
    };
    for (std::size_t i = 0; i < WORKERS; ++i)
        prints.push_back(
            dispatch("print_thermal_text", {{"receiptText", "x"}, {"printerName", "Caja"}}));
    ASSERT_TRUE(test::wait_until(
        [&] {
            return static_cast<std::size_t>(
                       std::distance(std::filesystem::directory_iterator(started.path()),
                                     std::filesystem::directory_iterator())) == WORKERS;
        },
        PATIENCE))
        << "the stand-in lp did not start for every print";

    OAuthCall wait(runtime, 2s);
    const auto asked = std::chrono::steady_clock::now();
    std::future<Answer> signature = dispatch("obtener_firma_secreta", nlohmann::json::object());
    ASSERT_EQ(signature.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "the signature waited for a worker";
    EXPECT_TRUE(signature.get().ok);

    const Answer timed_out = wait.answer();
    EXPECT_FALSE(timed_out.ok);
    EXPECT_EQ(timed_out.payload, nlohmann::json(TIMEOUT_MESSAGE));
    EXPECT_GE(wait.answered_after(), 2s);
    EXPECT_LT(wait.answered_after(), 3500ms) << "the wait's timer started late";

    // The prints end with their lp, well within its limit.
    for (auto& print : prints) {
        ASSERT_EQ(print.wait_for(PATIENCE), std::future_status::ready);
        const Answer answer = print.get();
        EXPECT_TRUE(answer.ok) << answer.payload;
    }
}

}  // namespace
}  // namespace pelmar

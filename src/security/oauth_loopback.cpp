#include "security/oauth_loopback.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>

#include "security/loopback_receiver.hpp"
#include "security/redirect_channel.hpp"

namespace pelmar::security {

namespace {

namespace asio = boost::asio;
using asio::use_awaitable;

constexpr std::string_view START_ERROR_PREFIX = "Error iniciando Loopback Server OAuth: ";
constexpr std::string_view TIMEOUT_MESSAGE =
    "Tiempo de espera para autenticación agotado (timeout de 3 minutos).";

// How long stopping a receiver may take: it may first have to finish a silent connection's read.
constexpr auto STOP_WAIT_LIMIT = LOOPBACK_READ_TIMEOUT + std::chrono::seconds(2);

// The wait's result as it crosses the strand hop (the spawn needs a default-constructible value).
struct WaitOutcome {
    bool ok = false;
    std::string text;  // the value, or the failure message
};

// What one race between the channel and a timer brought.
struct RaceOutcome {
    std::optional<std::string> value;
    bool receiver_ended = false;
    bool timer_fired = false;
};

// Races a receive on the channel against the timer. Both operations run on the calling strand;
// the group cancels the slower one. A receive that completed anyway keeps its message, whichever
// finished first, so a value that arrives together with the expiry is not lost.
asio::awaitable<RaceOutcome> receive_or_expire(RedirectChannel& channel,
                                               asio::steady_timer& timer) {
    auto [order, receive_error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(channel.async_receive(asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), use_awaitable);
    (void)order;
    RaceOutcome outcome;
    if (receive_error != asio::experimental::error::channel_cancelled) {
        if (!receive_error)
            outcome.value = std::move(value);
        else
            outcome.receiver_ended = true;
    }
    outcome.timer_fired = !timer_error;
    co_return outcome;
}

// Connects to the receiver's port and sends the stop bytes. False when the connection was refused,
// which means the receiver has already closed its listener.
asio::awaitable<bool> send_stop_request(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) co_return true;
    boost::system::error_code error;
    socket.assign(asio::ip::tcp::v4(), fd, error);
    if (error) {
        ::close(fd);
        co_return true;
    }
    auto [connect_error] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                                         asio::as_tuple(use_awaitable));
    if (connect_error) co_return connect_error != asio::error::connection_refused;
    co_await asio::async_write(socket, asio::buffer(LOOPBACK_STOP_BYTES),
                               asio::as_tuple(use_awaitable));
    co_return true;
}

// Ends the stop phase on the receiver's message, on the time limit, or when the stop connection
// finds no listener; a stop request that was delivered waits for the receiver's message.
struct StopFinished {
    asio::cancellation_type_t operator()(const boost::system::error_code&,
                                         const std::string&) const {
        return asio::cancellation_type::all;
    }
    asio::cancellation_type_t operator()(const std::exception_ptr&, bool listener_open) const {
        return listener_open ? asio::cancellation_type::none : asio::cancellation_type::all;
    }
    asio::cancellation_type_t operator()(const boost::system::error_code&) const {
        return asio::cancellation_type::all;
    }
};

// Stops a receiver that is still running and waits, within STOP_WAIT_LIMIT, until it has closed
// its listener. The receiver closes the listener before it sends anything, so either the stop
// connection is refused or the receiver's message (its end, or a value that came too late and is
// discarded) follows. The receive is started before the stop request: after the cancelled receive
// of the main wait, the channel takes no message until a receive is pending.
asio::awaitable<void> stop_receiver(RedirectChannel& channel, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer limit(executor);
    limit.expires_after(STOP_WAIT_LIMIT);
    co_await asio::experimental::make_parallel_group(
        channel.async_receive(asio::deferred),
        asio::co_spawn(executor, send_stop_request(port), asio::deferred),
        limit.async_wait(asio::deferred))
        .async_wait(StopFinished{}, use_awaitable);
}

// The wait itself; runs on a strand so that the channel, the timers and the group's cancellation
// are never touched by two workers at once.
asio::awaitable<WaitOutcome> wait_for_redirect(OAuthSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<RedirectChannel>(executor, 1);

    auto sender = std::make_shared<RedirectSender>(channel);
    Result<std::uint16_t> port =
        start_loopback_receiver([sender = std::move(sender)](std::string address) {
            oauth_redirect_callback(address, *sender);
        });
    if (!port) {
        channel->close();
        co_return WaitOutcome{false, std::string(START_ERROR_PREFIX) + port.error()};
    }
    if (settings.on_listening) settings.on_listening(port.value());

    asio::steady_timer timer(executor);
    timer.expires_after(settings.timeout);
    bool receiver_running = true;
    while (true) {
        if (!receiver_running) {
            // The receiver ended without a value: only the timer is left to end the wait.
            co_await timer.async_wait(asio::as_tuple(use_awaitable));
            break;
        }
        RaceOutcome outcome = co_await receive_or_expire(*channel, timer);
        if (outcome.value) {
            channel->close();
            co_return WaitOutcome{true, std::move(*outcome.value)};
        }
        if (outcome.receiver_ended) receiver_running = false;
        if (outcome.timer_fired) break;
    }
    if (receiver_running) co_await stop_receiver(*channel, port.value());
    channel->close();
    co_return WaitOutcome{false, std::string(TIMEOUT_MESSAGE)};
}

}  // namespace

asio::awaitable<Result<std::string>> iniciar_oauth_loopback(OAuthSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    WaitOutcome outcome = co_await asio::co_spawn(
        asio::make_strand(executor), wait_for_redirect(std::move(settings)), use_awaitable);
    if (outcome.ok) co_return std::move(outcome.text);
    co_return fail(std::move(outcome.text));
}

}  // namespace pelmar::security

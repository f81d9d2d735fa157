#include "security/oauth_loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "security/loopback_receiver.hpp"
#include "security/redirect_channel.hpp"

namespace pelmar::security {

namespace {

namespace asio = boost::asio;
using asio::use_awaitable;

constexpr std::string_view START_ERROR_PREFIX = "Error iniciando Loopback Server OAuth: ";
constexpr std::string_view TIMEOUT_MESSAGE =
    "Tiempo de espera para autenticación agotado (timeout de 3 minutos).";

// How long the call waits for a stopped receiver to end. The receiver reacts to the stop at once;
// the limit only bounds the answer should its thread not be scheduled.
constexpr std::chrono::milliseconds STOP_WAIT_LIMIT{2000};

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

// Waits for the redirect value until `timeout` runs out. A receiver that ended without a value
// leaves the timer alone to end the wait.
asio::awaitable<WaitOutcome> wait_for_value(RedirectChannel& channel,
                                            std::chrono::steady_clock::duration timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(timeout);
    bool receiver_running = true;
    while (true) {
        if (!receiver_running) {
            co_await timer.async_wait(asio::as_tuple(use_awaitable));
            break;
        }
        RaceOutcome outcome = co_await receive_or_expire(channel, timer);
        if (outcome.value) co_return WaitOutcome{true, std::move(*outcome.value)};
        if (outcome.receiver_ended) receiver_running = false;
        if (outcome.timer_fired) break;
    }
    co_return WaitOutcome{false, std::string(TIMEOUT_MESSAGE)};
}

// The text of a failure raised while the receiver was already running: an operating-system error
// in the "{} (os error {})" form, like the failures of the receiver's own start.
std::string failure_text(const std::exception& error) {
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
        const boost::system::error_code& code = system->code();
        if (code.category() == boost::system::system_category() ||
            code.category() == boost::system::generic_category())
            return os_error_text(code.value());
        return code.message();
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_category& category = system->code().category();
        if (category == std::system_category() || category == std::generic_category())
            return os_error_text(system->code().value());
        return system->code().message();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return os_error_text(ENOMEM);
    return error.what();
}

// The wait itself; runs on a strand so that the channel, the timer and the group's cancellation
// are never touched by two workers at once.
asio::awaitable<WaitOutcome> wait_for_redirect(OAuthSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<RedirectChannel>(executor, 1);

    auto sender = std::make_shared<RedirectSender>(channel);
    Result<LoopbackControl> started =
        start_loopback_receiver([sender = std::move(sender)](std::string address) {
            oauth_redirect_callback(address, *sender);
        });
    if (!started) {
        channel->close();
        co_return WaitOutcome{false, std::string(START_ERROR_PREFIX) + started.error()};
    }
    LoopbackControl receiver = std::move(started).value();

    std::optional<WaitOutcome> outcome;
    std::string failure;
    try {
        if (settings.on_listening) settings.on_listening(receiver.port());
        outcome = co_await wait_for_value(*channel, settings.timeout);
    } catch (const std::exception& error) {
        // Something the wait needs could not be made (a timer without descriptors left, memory):
        // the receiver started but cannot be waited for, which is a failure to start it.
        failure = failure_text(error);
    }

    // However the wait ended, the receiver is stopped before the call answers: the stop reaches
    // its thread through the control line, not through its port, so neither silent connections
    // nor a full accept queue delay it. After a value it has ended already or is about to.
    receiver.request_stop();
    receiver.wait_until_ended(STOP_WAIT_LIMIT);
    channel->close();
    if (!outcome) co_return WaitOutcome{false, std::string(START_ERROR_PREFIX) + failure};
    co_return std::move(*outcome);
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

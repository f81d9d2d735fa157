// Waiting for an OAuth redirect on a loopback port.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace pelmar::security {

inline constexpr std::chrono::seconds OAUTH_WAIT_TIMEOUT{180};

struct OAuthSettings {
    // How long the command waits for the redirect value, on the monotonic clock.
    std::chrono::steady_clock::duration timeout = OAUTH_WAIT_TIMEOUT;
    // Tests only: told the receiver's port once it listens. Empty in the host.
    std::function<void(std::uint16_t port)> on_listening;
};

// Starts a loopback redirect receiver and waits up to `settings.timeout` for the code or token it
// hands over. Succeeds with that value alone; fails with the start error or the timeout message.
// A failure after the receiver started (a timer that cannot be made) also gives the start error.
// Before the command answers, its receiver has closed its listener and released its callback.
boost::asio::awaitable<Result<std::string>> iniciar_oauth_loopback(OAuthSettings settings);

}  // namespace pelmar::security

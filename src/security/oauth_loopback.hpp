// Waiting for an OAuth redirect on a loopback port.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "main/result.hpp"

namespace pelmar::security {

struct OAuthSettings {
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(180);
};

boost::asio::awaitable<Result<std::string>> iniciar_oauth_loopback(OAuthSettings settings);

}  // namespace pelmar::security

// The signed timestamp with which the page proves to the backend that it runs in the desktop host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace pelmar::security {

inline constexpr std::string_view CLOCK_ERROR_MESSAGE = "Error calculando marca de tiempo";

// A reading of the system's real-time clock: whole seconds since the Unix epoch (negative before
// it) and the nanoseconds into that second, as the system gives them. Whole seconds keep their full
// 64-bit range, which a single 64-bit nanosecond count (ending in April 2262) does not.
struct WallClockReading {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;  // 0 to 999999999
};

// The system's real-time clock (CLOCK_REALTIME), read directly.
WallClockReading read_wall_clock();

struct SignatureSettings {
    // The key shared with the backend. No default: the caller gives the deployment's key.
    std::string key;
    std::function<WallClockReading()> clock = read_wall_clock;
};

// The signature (64 lowercase hex characters) and the whole seconds it signs.
struct AppSignatureResult {
    std::string signature;
    std::uint64_t timestamp;
};

// HMAC-SHA256 keyed with the key text over "key:timestamp", as lowercase hex.
std::string sign_timestamp(std::string_view key, std::uint64_t timestamp);

Result<AppSignatureResult> obtener_firma_secreta(const SignatureSettings& settings);

}  // namespace pelmar::security

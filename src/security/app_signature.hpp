// The signed timestamp with which the page proves to the backend that it runs in the desktop host.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "main/build_settings.hpp"
#include "main/result.hpp"

namespace pelmar::security {

inline constexpr std::string_view CLOCK_ERROR_MESSAGE = "Error calculando marca de tiempo";

struct SignatureSettings {
    std::string key{build_settings::APP_SIGNATURE_KEY};
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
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

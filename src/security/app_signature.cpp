#include "security/app_signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>

#include "base/text.hpp"

namespace pelmar::security {

std::string sign_timestamp(std::string_view key, std::uint64_t timestamp) {
    std::string message;
    message.reserve(key.size() + 21);
    message.append(key);
    message.push_back(':');
    message.append(std::to_string(timestamp));

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &mac_length);

    return lower_hex(std::string_view(reinterpret_cast<const char*>(mac), mac_length));
}

WallClockReading read_wall_clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for this clock and a valid pointer
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};
}

Result<AppSignatureResult> obtener_firma_secreta(const SignatureSettings& settings) {
    // The seconds of a reading before the epoch are negative (one nanosecond before it reads as
    // -1 s + 999999999 ns); from the epoch on they are the whole seconds, the fraction dropped.
    const WallClockReading reading = settings.clock();
    if (reading.seconds < 0) return fail(std::string(CLOCK_ERROR_MESSAGE));
    const auto timestamp = static_cast<std::uint64_t>(reading.seconds);
    return AppSignatureResult{sign_timestamp(settings.key, timestamp), timestamp};
}

}  // namespace pelmar::security

#include "security/app_signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "main/text.hpp"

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

Result<AppSignatureResult> obtener_firma_secreta(const SignatureSettings& settings) {
    const auto since_epoch = settings.clock().time_since_epoch();
    if (since_epoch < decltype(since_epoch)::zero()) return fail(std::string(CLOCK_ERROR_MESSAGE));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const auto timestamp = static_cast<std::uint64_t>(seconds);
    return AppSignatureResult{sign_timestamp(settings.key, timestamp), timestamp};
}

}  // namespace pelmar::security

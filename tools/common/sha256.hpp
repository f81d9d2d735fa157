// SHA-256 for the build and developer tools (OpenSSL's libcrypto), beside base's hex helpers.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace pelmar::tools {

// The SHA-256 digest of `bytes`: 32 raw bytes.
inline std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
inline std::string sha256_hex(std::string_view bytes) { return lower_hex(sha256(bytes)); }

}  // namespace pelmar::tools

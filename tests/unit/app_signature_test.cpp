// The signed timestamp: clock edges, message layout and the MAC against an independent HMAC.
#include "security/app_signature.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <limits>
#include <regex>
#include <string>

namespace {

using namespace std::chrono;
using pelmar::security::AppSignatureResult;
using pelmar::security::obtener_firma_secreta;
using pelmar::security::SignatureSettings;
using pelmar::security::WallClockReading;

// 64 characters of hex text. The signature is keyed with these characters themselves rather than
// the bytes they spell, as a later test checks.
const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One-shot SHA-256 through OpenSSL, returning the raw digest bytes as a string.
std::string sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// RFC 2104 written out over plain SHA-256, for a key of at most one block.
std::string reference_hmac_hex(const std::string& key, const std::string& message) {
    std::string block = key;
    // Pads the key with zero bytes to the 64-byte SHA-256 block size.
    block.resize(64, '\0');
    std::string inner(64, '\0'), outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5c);
    }
    // HMAC is SHA256(outer pad followed by SHA256(inner pad followed by message)). It is computed
    // here without any HMAC API, so the code under test is checked against separate arithmetic.
    const std::string mac = sha256(outer + sha256(inner + message));
    // Lowercase hex, two digits per byte, high nibble first, matching the form in which the
    // signature is returned.
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : mac) {
        hex.push_back(DIGITS[byte >> 4]);
        hex.push_back(DIGITS[byte & 0x0f]);
    }
    return hex;
}

// Settings whose clock always returns the given reading, so each signature is reproducible.
SignatureSettings at(std::int64_t seconds, std::int64_t nanoseconds = 0, std::string key = KEY) {
    SignatureSettings settings;
    settings.key = std::move(key);
    settings.clock = [seconds, nanoseconds] { return WallClockReading{seconds, nanoseconds}; };
    return settings;
}

// Only whole seconds are signed, and nanoseconds are dropped. The message is the key text, a colon
// and the decimal seconds, so its length is 64 + 1 + the digit count. For example, 1000000000
// gives 75, 0 gives 66, and the largest int64 (19 digits) gives 84.
TEST(AppSignature, SignsTheWholeSecondsOfTheClock) {
    const struct {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        std::uint64_t timestamp;
        std::size_t message_length;
    } cases[] = {
        {1000000000, 900000000, 1000000000, 75},
        {999999999, 0, 999999999, 74},
        {0, 0, 0, 66},
        {0, 999, 0, 66},
        {9000000000LL, 0, 9000000000ULL, 75},
        // Past the end of a 64-bit nanosecond count (2262-04-11) and at the last 10-digit second.
        {9223372036LL, 854775807, 9223372036ULL, 75},
        {9223372037LL, 0, 9223372037ULL, 75},
        {9999999999LL, 999999999, 9999999999ULL, 75},
        {std::numeric_limits<std::int64_t>::max(), 0, 9223372036854775807ULL, 84},
    };
    for (const auto& c : cases) {
        auto result = obtener_firma_secreta(at(c.seconds, c.nanoseconds));
        ASSERT_TRUE(result.ok()) << c.timestamp;
        EXPECT_EQ(result.value().timestamp, c.timestamp);
        const std::string message = KEY + ":" + std::to_string(c.timestamp);
        EXPECT_EQ(message.size(), c.message_length);
        EXPECT_EQ(result.value().signature, reference_hmac_hex(KEY, message)) << c.timestamp;
    }
}

// Values from `openssl dgst -sha256 -hmac KEY` over "KEY:<seconds>", kept here so the rows do not
// rest on this file's own HMAC either.
TEST(AppSignature, KnownSignaturesAtTheFarEndOfTheRange) {
    const struct {
        std::int64_t seconds;
        const char* signature;
    } cases[] = {
        {9223372037LL, "3bd8591fa5493d5cceff0eb75f33cff342745d71b6073d49d542dd7d253f2ecc"},
        {9999999999LL, "e71a9d3b5bc8ec383130d4a64438eb4d104241551eee3239a754340fb586f6f2"},
    };
    for (const auto& c : cases) {
        auto result = obtener_firma_secreta(at(c.seconds));
        ASSERT_TRUE(result.ok()) << c.seconds;
        EXPECT_EQ(result.value().signature, c.signature) << c.seconds;
    }
}

// Any reading with negative seconds fails with a fixed message. This includes -1 s plus 999999999
// ns, which is one nanosecond before the epoch.
TEST(AppSignature, ClockBeforeTheEpochIsRejected) {
    // One nanosecond, one second and a year before the epoch, as the system reads them.
    const WallClockReading readings[] = {{-1, 999999999}, {-1, 0}, {-31536000, 0}};
    for (const auto& reading : readings) {
        auto result = obtener_firma_secreta(at(reading.seconds, reading.nanoseconds));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Error calculando marca de tiempo");
    }
}

TEST(AppSignature, SignatureIsLowercaseHexOfTheKeyTextNotTheDecodedKey) {
    auto result = obtener_firma_secreta(at(1765000000));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::regex_match(result.value().signature, std::regex("[0-9a-f]{64}")));

    // Turns each pair of hex digits into one byte, giving the 32-byte key the text could stand
    // for. The HMAC under that decoded key must not match the signature.
    std::string decoded;
    for (std::size_t i = 0; i < KEY.size(); i += 2)
        decoded.push_back(static_cast<char>(std::stoi(KEY.substr(i, 2), nullptr, 16)));
    EXPECT_NE(result.value().signature,
              reference_hmac_hex(decoded, KEY + ":" + std::to_string(1765000000)));
}

// Signs with default settings, and the call is bracketed by two reads of the system clock. The
// truncated timestamp must fall between the two readings.
TEST(AppSignature, TheRealClockIsRead) {
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    auto result = obtener_firma_secreta(SignatureSettings{});
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(result.ok());
    EXPECT_GE(result.value().timestamp, static_cast<std::uint64_t>(before));
    EXPECT_LE(result.value().timestamp, static_cast<std::uint64_t>(after));
}

}  // namespace

// The signed timestamp: clock edges, message layout and the MAC against an independent HMAC.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <regex>
#include <string>

#include "security/app_signature.hpp"

namespace {

using namespace std::chrono;
using pelmar::security::AppSignatureResult;
using pelmar::security::obtener_firma_secreta;
using pelmar::security::SignatureSettings;

const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// RFC 2104 written out over plain SHA-256, for a key of at most one block.
std::string reference_hmac_hex(const std::string& key, const std::string& message) {
    std::string block = key;
    block.resize(64, '\0');
    std::string inner(64, '\0'), outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5c);
    }
    const std::string mac = sha256(outer + sha256(inner + message));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : mac) {
        hex.push_back(DIGITS[byte >> 4]);
        hex.push_back(DIGITS[byte & 0x0f]);
    }
    return hex;
}

SignatureSettings at(system_clock::duration since_epoch, std::string key = KEY) {
    SignatureSettings settings;
    settings.key = std::move(key);
    settings.clock = [since_epoch] { return system_clock::time_point(since_epoch); };
    return settings;
}

TEST(AppSignature, SignsTheWholeSecondsOfTheClock) {
    const struct {
        system_clock::duration reading;
        std::uint64_t timestamp;
        std::size_t message_length;
    } cases[] = {
        {duration_cast<system_clock::duration>(nanoseconds(1000000000'900000000LL)), 1000000000, 75},
        {seconds(999999999), 999999999, 74},
        {seconds(0), 0, 66},
        {nanoseconds(999), 0, 66},
        {seconds(9000000000LL), 9000000000ULL, 75},
    };
    for (const auto& c : cases) {
        auto result = obtener_firma_secreta(at(c.reading));
        ASSERT_TRUE(result.ok()) << c.timestamp;
        EXPECT_EQ(result.value().timestamp, c.timestamp);
        const std::string message = KEY + ":" + std::to_string(c.timestamp);
        EXPECT_EQ(message.size(), c.message_length);
        EXPECT_EQ(result.value().signature, reference_hmac_hex(KEY, message)) << c.timestamp;
    }
}

TEST(AppSignature, ClockBeforeTheEpochIsRejected) {
    for (auto reading : {system_clock::duration(-1), duration_cast<system_clock::duration>(-seconds(1)),
                         duration_cast<system_clock::duration>(-hours(24 * 365))}) {
        auto result = obtener_firma_secreta(at(reading));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Error calculando marca de tiempo");
    }
}

TEST(AppSignature, SignatureIsLowercaseHexOfTheKeyTextNotTheDecodedKey) {
    auto result = obtener_firma_secreta(at(seconds(1765000000)));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::regex_match(result.value().signature, std::regex("[0-9a-f]{64}")));

    std::string decoded;
    for (std::size_t i = 0; i < KEY.size(); i += 2)
        decoded.push_back(static_cast<char>(std::stoi(KEY.substr(i, 2), nullptr, 16)));
    EXPECT_NE(result.value().signature,
              reference_hmac_hex(decoded, KEY + ":" + std::to_string(1765000000)));
}

TEST(AppSignature, TheRealClockIsRead) {
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    auto result = obtener_firma_secreta(SignatureSettings{});
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(result.ok());
    EXPECT_GE(result.value().timestamp, static_cast<std::uint64_t>(before));
    EXPECT_LE(result.value().timestamp, static_cast<std::uint64_t>(after));
}

}  // namespace

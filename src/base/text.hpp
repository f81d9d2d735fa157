// Small text helpers shared by every host module: UTF-8 checks and lossy decoding, hex digits,
// percent-decoding and ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmar {

namespace detail {

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when it is ill-formed; then
// `consumed` holds the length of its maximal ill-formed subpart (at least 1).
inline std::size_t utf8_sequence_at(std::string_view bytes, std::size_t at, std::size_t& consumed) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead == 0xE0) {
        continuation = 2;
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        continuation = 2;
    } else if (lead == 0xED) {
        continuation = 2;
        high = 0x9F;
    } else if (lead == 0xF0) {
        continuation = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuation = 3;
    } else if (lead == 0xF4) {
        continuation = 3;
        high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 0; k < continuation; ++k) {
        const std::size_t index = at + 1 + k;
        if (index >= bytes.size()) return 0;
        const auto byte = static_cast<unsigned char>(bytes[index]);
        if (byte < low || byte > high) return 0;
        low = 0x80;
        high = 0xBF;
        consumed = k + 2;
    }
    return continuation + 1;
}

}  // namespace detail

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
inline bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = detail::utf8_sequence_at(bytes, at, consumed);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// `bytes` read as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Runs of ASCII are by far the common case.
        std::size_t ascii = at;
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
        text.append(bytes.substr(at, ascii - at));
        at = ascii;
        if (at == bytes.size()) break;
        std::size_t consumed = 0;
        const std::size_t length = detail::utf8_sequence_at(bytes, at, consumed);
        if (length == 0) {
            text.append(REPLACEMENT_CHARACTER);
            at += consumed;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

// A message head followed by its detail, e.g. a fixed sentence and the underlying error's text.
inline std::string concat(std::string_view head, std::string_view tail) {
    std::string text;
    text.reserve(head.size() + tail.size());
    text.append(head);
    text.append(tail);
    return text;
}

// Each byte as two lowercase hexadecimal digits, high nibble first.
inline std::string lower_hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(DIGITS[byte >> 4]);
        hex.push_back(DIGITS[byte & 0x0f]);
    }
    return hex;
}

// The value of one ASCII hexadecimal digit (either case), or -1 for any other byte.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each "%XX" with two hexadecimal digits becomes that byte; a "%" without two digits after it
// stays as it is. The result is bytes, not necessarily UTF-8.
inline std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `c` with ASCII capitals made small; every other byte as it is.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with ASCII capitals made small; every other byte (those of multi-byte UTF-8 sequences
// among them) as it is.
inline std::string ascii_lower(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

// True when `text` begins with `prefix`, ASCII letters compared without regard to case and every
// other byte (those of multi-byte UTF-8 sequences among them) compared exactly.
inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    }
    return true;
}

}  // namespace pelmar

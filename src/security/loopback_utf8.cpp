/*
 * Walks a byte string one UTF-8 sequence at a time through one lead-byte table. Validation rejects
 * the whole input at the first ill-formed sequence, while the lossy copy replaces each maximal
 * ill-formed subpart with U+FFFD and keeps going.
 */
#include "security/loopback_utf8.hpp"

#include <cstddef>

namespace pelmar::security {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or 0 when it is ill-formed; `consumed`
// then holds the length of the maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& consumed) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads C0 and C1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead == 0xE0) {
        continuation = 2;
        // E0 needs a second byte of A0 or more, which keeps out overlong three-byte forms.
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        continuation = 2;
    } else if (lead == 0xED) {
        continuation = 2;
        // ED capped at 9F keeps out the surrogates U+D800 to U+DFFF.
        high = 0x9F;
    } else if (lead == 0xF0) {
        continuation = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuation = 3;
    } else if (lead == 0xF4) {
        continuation = 3;
        // F4 capped at 8F keeps out everything above U+10FFFF; F0 at 90 or more keeps out overlong
        // four-byte forms.
        high = 0x8F;
    } else {
        // Lone continuation bytes (80 to BF) and leads F5 to FF are ill-formed with `consumed`
        // left at 1.
        return 0;
    }
    for (std::size_t k = 0; k < continuation; ++k) {
        const std::size_t index = at + 1 + k;
        if (index >= bytes.size()) return 0;
        const auto byte = static_cast<unsigned char>(bytes[index]);
        if (byte < low || byte > high) return 0;
        // Only the first continuation byte has a narrowed range; later ones take the full 80 to
        // BF.
        low = 0x80;
        high = 0xBF;
        // For example, E0 A0 41 accepts A0 (consumed 2) and fails on 41, so a single U+FFFD covers
        // E0 A0 and 41 is read afresh.
        consumed = k + 2;
    }
    return continuation + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_length(bytes, at, consumed);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_length(bytes, at, consumed);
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

}  // namespace pelmar::security

/*
 * Checks a relayed browser address against part of the URL standard's parsing and pulls the first
 * redirect value out of its query or fragment. parse_absolute_url cuts off the fragment and the
 * query, then checks only the scheme and the authority, whose host goes to the IPv6, domain/IPv4
 * or opaque-host rules. extract_redirect_value looks for a name in REDIRECT_VALUE_KEYS, first in
 * the form-decoded query and then in the raw fragment. It gives nothing for an unparsable address,
 * a missing key, a key without "=" in the query, or an empty value.
 */
#include "security/redirect_value.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.hpp"
#include "base/url_text.hpp"

namespace pelmar::security {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool is_ascii_hex(unsigned char c) { return hex_digit_value(static_cast<char>(c)) >= 0; }

// The fragment percent-encode set: C0 controls, space, '"', '<', '>', '`' and every byte of a
// code point above U+007E.
std::string fragment_percent_encode(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // '%' is not in the set, so escapes already present pass through unchanged. Each byte is
        // encoded on its own, so a multibyte character becomes one escape per byte: a space gives
        // "%20" and '<' gives "%3C".
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
            encoded.push_back('%');
            encoded.push_back(HEX_DIGITS[c >> 4]);
            encoded.push_back(HEX_DIGITS[c & 0x0F]);
        } else {
            encoded.push_back(ch);
        }
    }
    return encoded;
}

// A backslash counts as a slash only for special schemes.
bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Port: empty (default) or ASCII digits up to 65535.
bool valid_port(std::string_view port) {
    std::uint32_t value = 0;
    for (char c : port) {
        if (!is_ascii_digit(c)) return false;
        // The check after each digit keeps the value within 32 bits. Leading zeros are accepted,
        // so "00080" is port 80.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

// An IPv6 address between brackets: up to eight groups of one to four hex digits, at most one
// "::", optionally ending in a dotted IPv4 address that takes the place of two groups.
bool valid_ipv6(std::string_view text) {
    if (text.empty()) return false;
    std::size_t groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    // A bare "::" is complete, so it is accepted.
    if (text.starts_with("::")) {
        compressed = true;
        i = 2;
        if (i == text.size()) return true;
    } else if (text[0] == ':') {
        // A single leading colon cannot start a group.
        return false;
    }
    while (i < text.size()) {
        std::size_t start = i;
        while (i < text.size() && is_ascii_hex(static_cast<unsigned char>(text[i]))) ++i;
        if (i < text.size() && text[i] == '.') {
            // Dotted IPv4 tail: four decimal parts of at most 255, no leading zeros.
            std::string_view tail = text.substr(start);
            int parts = 0;
            std::size_t j = 0;
            while (true) {
                std::size_t part_start = j;
                int value = 0;
                while (j < tail.size() && is_ascii_digit(tail[j])) {
                    value = value * 10 + (tail[j] - '0');
                    if (value > 255) return false;
                    ++j;
                }
                if (j == part_start || (j - part_start > 1 && tail[part_start] == '0'))
                    return false;
                ++parts;
                if (j == tail.size()) break;
                // A fifth part is refused.
                if (tail[j] != '.' || parts == 4) return false;
                ++j;
            }
            if (parts != 4) return false;
            // The IPv4 tail stands for two 16-bit groups and must end the text.
            groups += 2;
            i = text.size();
            break;
        }
        // Also fails when the hex run is empty, for example at a stray character.
        if (i == start || i - start > 4) return false;
        ++groups;
        if (i == text.size()) break;
        if (text[i] != ':') return false;
        ++i;
        // A second colon here is the one "::"; a second "::" fails.
        if (i < text.size() && text[i] == ':') {
            if (compressed) return false;
            compressed = true;
            ++i;
            if (i == text.size()) break;
        } else if (i == text.size()) {
            // A single trailing colon fails.
            return false;
        }
    }
    // With "::" fewer than eight groups are needed ("1::2" has two); without it exactly eight.
    return compressed ? groups < 8 : groups == 8;
}

// One part of an IPv4 address as the URL standard reads it: decimal, "0x" hexadecimal or
// leading-zero octal. Nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // "0x7f" reads as 127 and "010" as 8. A lone "0" stays decimal, and a bare "0x" leaves no
    // digits and gives 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        int digit = 0;
        if (radix == 16 && is_ascii_hex(c))
            digit = hex_digit_value(ch);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping at 2^32 keeps the next step at most 2^32*16+15, far inside 64 bits, and any
        // clamped value exceeds every limit used later.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // large enough to fail, no overflow
    }
    return value;
}

// Always yields at least one piece. Empty text gives one empty piece, and "a..b" gives "a", "",
// "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A host name of a special URL after percent-decoding: forbidden code points fail, and a name
// whose last label is a number must be a valid IPv4 address.
bool valid_domain(std::string_view host) {
    // The checks run on the decoded text, so an escaped forbidden byte fails as well.
    const std::string decoded = utf8_lossy(percent_decode(host));
    if (decoded.empty()) return false;
    for (char ch : decoded) {
        if (is_forbidden_domain_byte(ch)) return false;
    }
    const std::string lower = ascii_lower(decoded);
    std::vector<std::string_view> labels = split(lower, '.');
    // One trailing dot is ignored: "a.b." is checked as "a.b".
    if (labels.back().empty() && labels.size() > 1) labels.pop_back();
    const std::string_view last = labels.back();
    // Digits-only labels (octal ones included) and "0x" followed by hex digits count as numbers,
    // and only the last label decides whether the IPv4 rules apply.
    const bool last_is_number =
        (!last.empty() &&
         std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) ||
        (last.size() >= 2 && last[0] == '0' && last[1] == 'x' &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return is_ascii_hex(c); }));
    if (!last_is_number) return true;
    if (labels.size() > 4) return false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto number = ipv4_number(labels[i]);
        if (!number) return false;
        // Leading parts are single bytes, and the last fills the remaining bytes. For "127.1"
        // there are two labels, so 1 may be up to 2^24−1; a lone label may be up to 2^32−1.
        const std::uint64_t limit =
            i + 1 < labels.size() ? 255 : (1ull << (8 * (5 - labels.size()))) - 1;
        if (*number > limit) return false;
    }
    return true;
}

// An opaque host of a non-special URL: no forbidden host code point.
bool valid_opaque_host(std::string_view host) {
    for (char ch : host) {
        if (is_forbidden_host_byte(ch)) return false;
    }
    return true;
}

// The authority of a URL: optional credentials before the last "@", a host, an optional port.
bool valid_authority(std::string_view authority, bool special, bool file) {
    // The last "@" is used, so any earlier "@" stays inside the credentials.
    const std::size_t at_sign = authority.rfind('@');
    const bool has_credentials = at_sign != std::string_view::npos;
    std::string_view host_port = has_credentials ? authority.substr(at_sign + 1) : authority;
    std::string_view host = host_port;
    std::optional<std::string_view> port;
    if (host_port.starts_with('[')) {
        const std::size_t close = host_port.find(']');
        if (close == std::string_view::npos) return false;
        host = host_port.substr(0, close + 1);
        std::string_view rest = host_port.substr(close + 1);
        if (!rest.empty()) {
            // After "]" only ":port" may follow.
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = host_port.find(':'); colon != std::string_view::npos) {
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
    }
    if (file) {
        // "file://C:/..." names a drive, not a host.
        if (authority.size() == 2 && is_ascii_alpha(authority[0]) &&
            (authority[1] == ':' || authority[1] == '|'))
            return true;
        // A file URL has neither credentials nor a port; an empty host is allowed.
        if (has_credentials || port) return false;
        if (host.empty()) return true;
    }
    if (host.empty()) return !special && !has_credentials && !port;
    if (port && !valid_port(*port)) return false;
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return false;
        return valid_ipv6(host.substr(1, host.size() - 2));
    }
    // Special schemes apply the domain and IPv4 rules, and others only refuse forbidden host
    // bytes.
    return special ? valid_domain(host) : valid_opaque_host(host);
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view input) {
    // Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere; then
    // the scheme runs up to the first ":".
    const std::string text = browser_url_input(input);
    UrlParts parts;
    parts.scheme = leading_scheme(text);
    // Input without a scheme is not an absolute address.
    if (parts.scheme.empty()) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(parts.scheme.size() + 1);

    // The fragment is cut first at the first "#", so a "?" after it stays in the fragment. The
    // fragment is percent-encoded, and the query is kept raw.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = fragment_percent_encode(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    const bool special = is_special_scheme(parts.scheme);
    const bool file = parts.scheme == "file";
    std::string_view after_scheme = rest;
    bool has_authority = false;
    // Special non-file schemes take any number of slashes, even none, so "http:example.com" has
    // the authority "example.com". All other schemes need exactly two.
    if (special && !file) {
        // Any run of slashes and backslashes leads to the authority.
        while (!after_scheme.empty() && is_slash(after_scheme.front(), true))
            after_scheme.remove_prefix(1);
        has_authority = true;
    } else if (after_scheme.size() >= 2 && is_slash(after_scheme[0], special) &&
               is_slash(after_scheme[1], special)) {
        after_scheme.remove_prefix(2);
        has_authority = true;
    }
    if (has_authority) {
        std::size_t end = 0;
        while (end < after_scheme.size() && !is_slash(after_scheme[end], special)) ++end;
        if (!valid_authority(after_scheme.substr(0, end), special, file)) return std::nullopt;
    }
    return parts;
}

std::string form_urlencoded_decode(std::string_view text) {
    std::string plus_as_space(text);
    // '+' becomes a space before percent-decoding, so "a+b%2B" gives "a b+".
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return utf8_lossy(percent_decode(plus_as_space));
}

std::optional<std::string> extract_redirect_value(std::string_view address) {
    const auto is_key = [](std::string_view name) {
        return std::find(REDIRECT_VALUE_KEYS.begin(), REDIRECT_VALUE_KEYS.end(), name) !=
               REDIRECT_VALUE_KEYS.end();
    };
    const auto non_empty = [](std::string value) -> std::optional<std::string> {
        if (value.empty()) return std::nullopt;
        return value;
    };

    const std::optional<UrlParts> url = parse_absolute_url(address);
    if (!url) return std::nullopt;

    if (url->query) {
        // The first query piece whose decoded name is a key decides the result. Such a piece with
        // no "=" or with an empty value gives nothing, and the fragment is not searched.
        for (std::string_view piece : split(*url->query, '&')) {
            // Empty pieces, as in "a=1&&b=2", are skipped.
            if (piece.empty()) continue;
            const std::size_t equals = piece.find('=');
            const std::string name = form_urlencoded_decode(piece.substr(0, equals));
            if (!is_key(name)) continue;
            if (equals == std::string_view::npos) return std::nullopt;
            return non_empty(form_urlencoded_decode(piece.substr(equals + 1)));
        }
    }
    if (url->fragment) {
        // The fragment is not decoded, so names are matched against their percent-encoded form and
        // the value is returned still encoded. Pieces without "=" are skipped here instead of
        // ending the search.
        for (std::string_view piece : split(*url->fragment, '&')) {
            const std::size_t equals = piece.find('=');
            if (equals == std::string_view::npos) continue;
            if (!is_key(piece.substr(0, equals))) continue;
            return non_empty(std::string(piece.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace pelmar::security

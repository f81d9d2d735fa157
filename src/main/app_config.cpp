/*
 * Parses semantic version text. The build part after the first "+" comes off first, then the
 * pre-release part after the first remaining "-", and what is left is read as three dot-separated
 * numbers. valid_identifiers checks the identifier lists and read_number checks the numbers. The
 * result's views point into the caller's text, which must outlive it.
 */
#include "main/app_config.hpp"

#include <charconv>

namespace pelmar {

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> read_number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    // Leading zeros such as "01" are already rejected above. from_chars reports out-of-range for a
    // value above 2^64 - 1, so an overflowing part yields nullopt rather than a wrapped number.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones in the pre-release part carry
// no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part catches a leading, trailing or doubled dot, as in "alpha..1".
        if (part.empty()) return false;
        for (char c : part)
            if (!is_identifier_char(c)) return false;
        // Only a purely numeric identifier is held to the leading-zero rule: "01" fails in the
        // pre-release part, but "0a" and "0" pass. Build identifiers are never checked for it.
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0')
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    // The "+" is split off first because build identifiers may hold "-": in "1.0.0-rc.1+build-5"
    // the build is "build-5" and the pre-release is "rc.1".
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        version.build = core.substr(plus + 1);
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        core = core.substr(0, plus);
    }
    // The first "-" begins the pre-release, so later hyphens belong to it: "1.0.0-x-y" gives
    // "x-y".
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = core.substr(dash + 1);
        if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
        core = core.substr(0, dash);
    }
    const std::size_t first = core.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = core.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = read_number(core.substr(0, first));
    auto minor = read_number(core.substr(first + 1, second - first - 1));
    auto patch = read_number(core.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace pelmar

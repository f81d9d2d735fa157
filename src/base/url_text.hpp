// The first steps a web browser takes with an address typed or received, before it parses it: the
// input clean-up of the URL standard and the scan for a leading scheme. Shared by every reader of
// addresses (the PDF download's URLs, the OAuth redirect address), so that they agree.
#pragma once

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace pelmar {

// `text` as a browser reads it before parsing: leading and trailing C0 controls and spaces (bytes
// up to 0x20) stripped, and every tab, line feed and carriage return removed wherever it stands.
inline std::string browser_url_input(std::string_view text) {
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
        if (c != '\t' && c != '\n' && c != '\r') result.push_back(c);
    return result;
}

// The scheme that `text` begins with, in lower case: an ASCII letter, then letters, digits, "+",
// "-" or ".", up to the first ":" (not included). Empty when the text does not begin with one
// (a relative reference, or no ":" at all).
inline std::string leading_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text.front())) return {};
    std::string scheme;
    for (const char c : text) {
        if (c == ':') return scheme;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme.push_back(ascii_lower(c));
    }
    return {};
}

// The special schemes: those whose URLs browsers read with a host and with "\" as "/". `scheme`
// is in lower case, as leading_scheme gives it.
inline bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// A forbidden host code point: one that no host may hold.
inline bool is_forbidden_host_byte(char c) {
    return c == '\0' || std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// A forbidden domain code point: a forbidden host code point, a C0 control, "%" or DEL. A host
// name's mapping can produce them from look-alikes ("\uFF0F" becomes "/", "\uFF20" "@").
inline bool is_forbidden_domain_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_byte(c) || byte <= 0x20 || c == '%' || byte == 0x7F;
}

}  // namespace pelmar

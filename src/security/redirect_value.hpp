// Finding the authorisation code or token in an OAuth redirect address.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::security {

// The keys whose value is handed on; equal rank, the first in the address wins.
inline constexpr std::array<std::string_view, 3> REDIRECT_VALUE_KEYS = {"code", "token",
                                                                        "id_token"};

// The parts of an absolute URL that the extraction reads.
struct UrlParts {
    std::string scheme;                   // lower case
    std::optional<std::string> query;     // between "?" and "#", as written
    std::optional<std::string> fragment;  // after "#", percent-encoded as the URL standard does
};

// Parses `input` as an absolute URL without a base, following the WHATWG URL standard where it
// decides whether a browser address parses and what its query and fragment hold. Nothing when it
// does not parse (among others, any address without a scheme). Domain names with non-ASCII
// characters are taken as they are, without IDNA processing.
std::optional<UrlParts> parse_absolute_url(std::string_view input);

// application/x-www-form-urlencoded decoding of one name or value: "+" to a space, then
// percent-escapes to bytes, then the bytes as UTF-8 with U+FFFD for ill-formed sequences.
std::string form_urlencoded_decode(std::string_view text);

// The value of the first `REDIRECT_VALUE_KEYS` pair of the query (form-decoded), or, when the
// query holds no such pair, of the fragment (raw). Nothing when the address does not parse, holds
// no such pair, or the deciding pair's value is empty.
std::optional<std::string> extract_redirect_value(std::string_view address);

}  // namespace pelmar::security

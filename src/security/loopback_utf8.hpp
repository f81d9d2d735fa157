// UTF-8 checks shared by the loopback receiver and the redirect value extraction.
#pragma once

#include <string>
#include <string_view>

namespace pelmar::security {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` read as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD (the replacement
// practice of the WHATWG encoding standard).
std::string utf8_lossy(std::string_view bytes);

}  // namespace pelmar::security

// Status texts of HTTP responses: the code and its reason phrase.
#pragma once

#include <string>
#include <string_view>

namespace pelmar::printer {

// The reason phrase of a status code, or an empty view for a code without one.
std::string_view reason_phrase(int status);

// "<code> <reason phrase>", e.g. "404 Not Found"; "<code> <unknown status code>" without a phrase.
std::string status_text(int status);

}  // namespace pelmar::printer

// Which addresses a PDF receipt may be downloaded from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printer/http_url.hpp"

namespace pelmar::printer {

// The entry of the allowed-host list, counted from 0, that also admits its subdomains (the maker's
// own domain). Every other entry admits only itself.
inline constexpr std::size_t SUBDOMAIN_ENTRY_INDEX = 3;

// Whether a lower-case host name matches an entry of `allowed_hosts`.
bool is_allowed_pdf_host(std::string_view host, const std::vector<std::string>& allowed_hosts);

// The URL given by the page: it must start with exactly "https://", parse as an absolute URL with
// a host, and that host must be allowed. Yields the parsed URL that is then requested.
std::optional<Url> check_pdf_url(std::string_view text,
                                 const std::vector<std::string>& allowed_hosts);

// A redirect target may be followed only over https to an allowed host.
bool is_allowed_redirect_target(const Url& target, const std::vector<std::string>& allowed_hosts);

}  // namespace pelmar::printer

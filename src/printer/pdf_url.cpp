/*
 * Vets download addresses: check_pdf_url screens the first URL and is_allowed_redirect_target
 * screens each redirect target, both ending in is_allowed_pdf_host's exact or subdomain match.
 */
#include "printer/pdf_url.hpp"

namespace pelmar::printer {

bool is_allowed_pdf_host(std::string_view host, const std::vector<std::string>& allowed_hosts) {
    for (std::size_t i = 0; i < allowed_hosts.size(); ++i) {
        const std::string_view entry = allowed_hosts[i];
        if (host == entry) return true;
        // Only whole labels may come before the entry: with entry "a.com", "x.a.com" passes
        // because its byte before the suffix is '.', but "xa.com" fails.
        if (i == SUBDOMAIN_ENTRY_INDEX && host.size() > entry.size() && host.ends_with(entry) &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<Url> check_pdf_url(std::string_view text,
                                 const std::vector<std::string>& allowed_hosts) {
    if (!text.starts_with("https://")) return std::nullopt;
    auto url = Url::parse(text);
    if (!url || !is_allowed_pdf_host(url->host(), allowed_hosts)) return std::nullopt;
    return url;
}

bool is_allowed_redirect_target(const Url& target, const std::vector<std::string>& allowed_hosts) {
    // A null handle marks a show-only URL that join returned for a reference with another scheme.
    return target.handle() != nullptr && target.scheme() == "https" && !target.host().empty() &&
           is_allowed_pdf_host(target.host(), allowed_hosts);
}

}  // namespace pelmar::printer

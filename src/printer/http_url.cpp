#include "printer/http_url.hpp"

#include <unicode/uidna.h>

#include "base/text.hpp"
#include "base/url_text.hpp"

namespace pelmar::printer {

namespace {

constexpr unsigned int PARSE_FLAGS = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

// Browsers treat "\" like "/" before the query in http(s) URLs, so "https://a.com\@b.com" names the
// host a.com. libcurl would read "a.com\" as user name and connect to b.com; rewriting the slashes
// first makes both read the same host.
std::string with_forward_slashes(std::string_view text) {
    std::string result(text);
    const std::size_t end = result.find_first_of("?#");
    for (std::size_t i = 0; i < result.size() && i < end; ++i)
        if (result[i] == '\\') result[i] = '/';
    return result;
}

// The schemes whose URLs browsers read with the slash rule below: the special ones but "file",
// which keeps its slashes.
bool skips_slashes_before_host(std::string_view scheme) {
    return is_special_scheme(scheme) && scheme != "file";
}

// Browsers skip every slash between a special scheme's ":" and its host, so "https:////a.com"
// names the host a.com (back slashes count, once turned into slashes). The run of slashes that
// starts at `at` becomes exactly two; libcurl would read more as an empty host.
std::string with_two_slashes(std::string_view text, std::size_t at) {
    std::size_t host = at;
    while (host < text.size() && text[host] == '/') ++host;
    std::string result(text.substr(0, at));
    result += "//";
    result += text.substr(host);
    return result;
}

// libcurl takes the text as a C string and would read only up to a NUL byte, so the URL checked
// and requested would be a cut-off version of the text given. Such a text is not taken at all.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 processing that browsers apply to a host name: nontransitional, with the bidi and
// joiner checks, without the STD3 rules. Hyphen placement and label or name length are not
// checked, so those reports are ignored.
constexpr uint32_t IDNA_OPTIONS = UIDNA_NONTRANSITIONAL_TO_ASCII |
                                  UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                  UIDNA_CHECK_CONTEXTJ;
constexpr uint32_t IGNORED_IDNA_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// A host name (already percent-decoded) as browsers read it: mapped (case folded, full-width
// forms and the ideographic full stops made ASCII, soft hyphens and zero-width spaces dropped),
// each non-ASCII label in punycode. nullopt when the mapping fails, or leaves nothing or a
// forbidden code point.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(IDNA_OPTIONS, &status));
    if (U_FAILURE(status)) return std::nullopt;
    const auto length = static_cast<int32_t>(domain.size());
    std::string ascii(domain.size() * 2 + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t written = uidna_nameToASCII_UTF8(idna.get(), domain.data(), length, ascii.data(),
                                             static_cast<int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        ascii.resize(static_cast<std::size_t>(written));
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        written = uidna_nameToASCII_UTF8(idna.get(), domain.data(), length, ascii.data(),
                                         static_cast<int32_t>(ascii.size()), &info, &status);
    }
    if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0 || written <= 0)
        return std::nullopt;
    ascii.resize(static_cast<std::size_t>(written));
    for (const char c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_byte(c))
            return std::nullopt;
    return ascii;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // Read as a browser reads it: without that, a trailing space would be requested as "%20" and a
    // tab would end up in the host.
    const std::string input = browser_url_input(text);
    if (holds_nul(input)) return std::nullopt;
    Handle handle(curl_url());
    if (!handle) return std::nullopt;
    std::string normalized = with_forward_slashes(input);
    const std::string scheme = leading_scheme(normalized);
    if (skips_slashes_before_host(scheme))
        normalized = with_two_slashes(normalized, scheme.size() + 1);
    if (curl_url_set(handle.get(), CURLUPART_URL, normalized.c_str(), PARSE_FLAGS) != CURLUE_OK)
        return std::nullopt;
    return finish(std::move(handle));
}

std::optional<Url> Url::join(std::string_view reference) const {
    std::string input = browser_url_input(reference);
    if (holds_nul(input)) return std::nullopt;
    if (!handle_) return std::nullopt;
    Handle handle(curl_url_dup(handle_.get()));
    if (!handle) return std::nullopt;

    // An empty reference is this very URL; one holding only a fragment is this URL with that
    // fragment. (libcurl would resolve both to this URL's folder.)
    if (input.empty()) return finish(std::move(handle));
    if (input.front() == '#') {
        // The fragment is never sent; it is kept as given, for the messages that show the URL.
        if (curl_url_set(handle.get(), CURLUPART_FRAGMENT, input.c_str() + 1, 0) != CURLUE_OK)
            return std::nullopt;
        return finish(std::move(handle));
    }

    // Any other scheme can never be requested here: the reference stands as it was given, without
    // a host, and every check refuses it.
    const std::string scheme = leading_scheme(input);
    if (!scheme.empty() && scheme != scheme_) {
        Url other;
        other.scheme_ = scheme;
        other.text_ = std::move(input);
        return other;
    }
    std::string normalized = with_forward_slashes(input);
    // This URL's own scheme without "//" after it ("https:other.pdf", "https:/path") is a relative
    // reference, as browsers read it. With "//" (or "///...") a host follows.
    const std::size_t after_scheme = scheme.empty() ? 0 : scheme.size() + 1;
    if (!std::string_view(normalized).substr(after_scheme).starts_with("//"))
        normalized.erase(0, after_scheme);
    else if (skips_slashes_before_host(scheme_))
        normalized = with_two_slashes(normalized, after_scheme);
    if (curl_url_set(handle.get(), CURLUPART_URL, normalized.c_str(), PARSE_FLAGS) != CURLUE_OK)
        return std::nullopt;
    return finish(std::move(handle));
}

std::optional<Url> Url::finish(Handle handle) {
    auto scheme = get_part(handle.get(), CURLUPART_SCHEME);
    // libcurl gives the host percent-decoded.
    auto host = get_part(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    // A host name is compared, and requested, in the ASCII form that browsers give it. (An IPv6
    // address, in brackets, has been checked by libcurl; it only needs lower case.)
    const auto ascii_host =
        host->front() == '[' ? std::optional(ascii_lower(*host)) : domain_to_ascii(*host);
    if (!ascii_host) return std::nullopt;
    if (*ascii_host != *host) {
        if (curl_url_set(handle.get(), CURLUPART_HOST, ascii_host->c_str(), 0) != CURLUE_OK)
            return std::nullopt;
        // Read the URL again with its new host, so that a name that has become a number
        // ("\uFF10x7f.1") is an address in its dotted form, as it would be had it been typed.
        const auto mapped = get_part(handle.get(), CURLUPART_URL);
        handle.reset(curl_url());
        if (!mapped || !handle ||
            curl_url_set(handle.get(), CURLUPART_URL, mapped->c_str(), PARSE_FLAGS) != CURLUE_OK)
            return std::nullopt;
        host = get_part(handle.get(), CURLUPART_HOST);
        if (!host) return std::nullopt;
    }
    auto text = get_part(handle.get(), CURLUPART_URL);
    if (!text) return std::nullopt;
    Url url;
    url.handle_ = std::move(handle);
    url.scheme_ = ascii_lower(std::move(*scheme));
    url.host_ = std::move(*host);
    url.text_ = std::move(*text);
    return url;
}

}  // namespace pelmar::printer

#include "printer/http_url.hpp"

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

// The URL standard's first steps, which browsers take before reading an address: leading and
// trailing C0 controls and spaces are stripped, and every tab and newline is removed. Without
// them, a trailing space would be requested as "%20" and a tab would end up in the host.
std::string browser_input(std::string_view text) {
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
        if (c != '\t' && c != '\n' && c != '\r') result.push_back(c);
    return result;
}

// The scheme that `text` begins with, in lower case: a letter, then letters, digits, "+", "-" or
// ".", then ":". Empty when the text does not begin with one (a relative reference).
std::string leading_scheme(std::string_view text) {
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || !is_alpha(text.front())) return {};
    std::string scheme;
    for (const char c : text) {
        if (c == ':') return scheme;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return {};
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

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const std::string input = browser_input(text);
    if (holds_nul(input)) return std::nullopt;
    Handle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string normalized = with_forward_slashes(input);
    if (curl_url_set(handle.get(), CURLUPART_URL, normalized.c_str(), PARSE_FLAGS) != CURLUE_OK)
        return std::nullopt;
    return finish(std::move(handle));
}

std::optional<Url> Url::join(std::string_view reference) const {
    std::string input = browser_input(reference);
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
    // reference, as browsers read it.
    if (!scheme.empty() &&
        !std::string_view(normalized).substr(scheme.size() + 1).starts_with("//"))
        normalized.erase(0, scheme.size() + 1);
    if (curl_url_set(handle.get(), CURLUPART_URL, normalized.c_str(), PARSE_FLAGS) != CURLUE_OK)
        return std::nullopt;
    return finish(std::move(handle));
}

std::optional<Url> Url::finish(Handle handle) {
    auto scheme = get_part(handle.get(), CURLUPART_SCHEME);
    auto host = get_part(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    // Host names compare in lower case; the request then uses the same lower-case name.
    std::string lower_host = ascii_lower(*host);
    if (lower_host != *host &&
        curl_url_set(handle.get(), CURLUPART_HOST, lower_host.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto text = get_part(handle.get(), CURLUPART_URL);
    if (!text) return std::nullopt;
    Url url;
    url.handle_ = std::move(handle);
    url.scheme_ = ascii_lower(std::move(*scheme));
    url.host_ = std::move(lower_host);
    url.text_ = std::move(*text);
    return url;
}

}  // namespace pelmar::printer

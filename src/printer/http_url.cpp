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
    if (holds_nul(text)) return std::nullopt;
    Handle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string normalized = with_forward_slashes(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, normalized.c_str(), PARSE_FLAGS) != CURLUE_OK)
        return std::nullopt;
    return finish(std::move(handle));
}

std::optional<Url> Url::join(std::string_view reference) const {
    if (holds_nul(reference)) return std::nullopt;
    Handle handle(curl_url_dup(handle_.get()));
    if (!handle) return std::nullopt;
    const std::string normalized = with_forward_slashes(reference);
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

// Absolute URLs parsed once by libcurl's URL API. The same parsed handle is what the HTTP client
// requests, so a check made on a Url holds for the connection made to it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::printer {

class Url {
  public:
    // Parses an absolute URL that has a host, read as web browsers read it: leading and trailing
    // C0 controls and spaces stripped, tabs and newlines removed, back slashes before the query
    // taken as slashes, for http(s) any run of slashes before the host taken as "//". The host is
    // percent-decoded and mapped as browsers map it (UTS #46: case folded, full-width forms and
    // ideographic full stops made ASCII, invisible characters dropped), then given, and
    // requested, in ASCII with punycode for non-ASCII labels. nullopt when it does not parse or
    // the host's mapping fails.
    static std::optional<Url> parse(std::string_view text);

    // Resolves `reference` (absolute or relative, e.g. a Location header) against this URL, read
    // as `parse` reads text. An empty reference is this URL, a lone fragment replaces this URL's
    // fragment. A reference with another scheme than this URL's (data:, file:, mailto:, http:)
    // gives a URL with that scheme, no host and no handle: it is shown, never requested. nullopt
    // when the reference does not resolve.
    std::optional<Url> join(std::string_view reference) const;

    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    // The URL as it is requested.
    const std::string& text() const { return text_; }
    // The parsed handle for CURLOPT_CURLU; it stays owned by this Url. Null for a URL that can
    // only be shown (see `join`).
    CURLU* handle() const { return handle_.get(); }

  private:
    struct Deleter {
        void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
    };
    using Handle = std::unique_ptr<CURLU, Deleter>;

    Url() = default;
    static std::optional<Url> finish(Handle handle);

    Handle handle_;
    std::string scheme_;
    std::string host_;
    std::string text_;
};

}  // namespace pelmar::printer

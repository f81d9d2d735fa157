/*
 * Performs a bounded HTTPS GET with libcurl. Redirects are followed by hand so each hop can be
 * counted, checked against the caller's rule and charged to one overall deadline. For each hop,
 * on_header and on_body fill an Exchange: the header callback records the final status and the
 * first Location and stops at any non-success head, while the body callback keeps at most
 * keep_limit bytes and counts the full size. http_get sorts the end into a builder, request,
 * redirect, status, body or complete outcome, and http_error_text turns an HttpError into a
 * message. An optional extra CA file is appended to the system trust bundle and passed to libcurl
 * in memory.
 */
#include "printer/http_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "base/system.hpp"
#include "base/text.hpp"

namespace pelmar::printer {

namespace {

using Clock = std::chrono::steady_clock;

// Ensures the easy handle is cleaned up on every return path of http_get.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// The trailing return covers a value outside the listed enumerators.
std::string_view kind_phrase(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::builder:
            return "builder error";
        case HttpErrorKind::request:
            return "error sending request";
        case HttpErrorKind::redirect:
            return "error following redirect";
        case HttpErrorKind::body:
            return "request or response body error";
    }
    return "error";
}

// Only these codes are followed; 300 and 304, for example, end as a status outcome.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

// What one transfer (one hop of a redirect chain) saw.
struct Exchange {
    // Lets on_header query the response code from libcurl.
    CURL* easy = nullptr;
    bool head_complete = false;  // the final (non-1xx) response head has been read
    long status = 0;
    std::optional<std::string> location;
    // keep_limit caps the bytes kept in body, while body_size counts every byte received.
    std::uint64_t keep_limit = 0;
    std::string body;
    std::uint64_t body_size = 0;
};

std::string_view trim_header_value(std::string_view value) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    return value;
}

// Called once per header line. At the blank line that ends the final head, a response that is not
// a success stops the transfer: neither a redirect's nor an error's body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (exchange.head_complete) return line.size();  // trailers
    if (line.starts_with("HTTP/")) {
        // Each status line starts a new head, for example after a 100 Continue, so a Location from
        // an earlier head is forgotten.
        exchange.location.reset();
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim 1xx head leaves status below 200, so the head stays open until the next blank
        // line. Returning 0 makes libcurl abort the transfer; http_get then ignores the error
        // because head_complete is set. A 404, for example, ends here with status 404 and no body
        // read.
        if (status >= 200) {
            exchange.status = status;
            exchange.head_complete = true;
            if (!is_success_status(status)) return 0;  // ends the transfer here
        }
    } else if (!exchange.location && starts_with_ignoring_case(line, "location:")) {
        exchange.location = std::string(trim_header_value(line.substr(9)));
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // With keep_limit 100 and two chunks of 60 bytes, the first 60 and then 40 bytes are kept
    // while body_size reaches 120. Returning the full length lets the transfer continue past the
    // limit.
    if (exchange.body.size() < exchange.keep_limit) {
        const std::uint64_t room = exchange.keep_limit - exchange.body.size();
        exchange.body.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(room, length)));
    }
    exchange.body_size += length;
    return length;
}

// A timeout always gets TIMED_OUT_CAUSE, matching the loop's own deadline check. Otherwise
// libcurl's detailed error buffer is used, or the generic text for the code when the buffer is
// empty.
std::string cause_text(CURLcode code, const char* error_buffer) {
    if (code == CURLE_OPERATION_TIMEDOUT) return std::string(TIMED_OUT_CAUSE);
    if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
}

// Reads the whole file in 16 KiB chunks and retries a read interrupted by a signal.
Result<std::string> read_file(const std::string& path) {
    Result<Fd> file = open_file(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!file) return file.failure();
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.value().get(), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// The system's trust store plus one more certificate, as one PEM bundle.
Result<std::string> trust_bundle_with(CURL* easy, const std::string& extra_ca_file) {
    // A missing extra file fails the call. An unknown or unreadable system bundle is simply left
    // out, so the bundle may hold only the extra certificate. A newline is added between the two
    // so the PEM blocks do not run together.
    auto extra = read_file(extra_ca_file);
    if (!extra) return fail("cannot read " + extra_ca_file + ": " + extra.error());
    std::string bundle;
    char* system_bundle = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
        system_bundle != nullptr) {
        auto system = read_file(system_bundle);
        if (system) bundle = std::move(system).value();
    }
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
    bundle.append(extra.value());
    return bundle;
}

// Only outcome and error are set; status and body keep their defaults.
HttpGetResult failure(HttpGetResult::Outcome outcome, HttpErrorKind kind, std::string url,
                      std::string cause) {
    HttpGetResult result;
    result.outcome = outcome;
    result.error = HttpError{kind, std::move(url), std::move(cause)};
    return result;
}

// Carries no URL, since no request has been attempted.
HttpGetResult builder_failure(std::string cause) {
    return failure(HttpGetResult::Outcome::client_failed, HttpErrorKind::builder, {},
                   std::move(cause));
}

}  // namespace

std::string http_error_text(const HttpError& error) {
    std::string text(kind_phrase(error.kind));
    if (!error.url.empty()) text += " for url (" + error.url + ")";
    if (!error.cause.empty()) text += ": " + error.cause;
    return text;
}

HttpGetResult http_get(const Url& url, const HttpGetOptions& options) {
    // One deadline covers all hops; each hop gets only the time that is left.
    const auto deadline = Clock::now() + options.timeout;

    EasyHandle easy(curl_easy_init());
    if (!easy) return builder_failure("cannot create an HTTP handle");
    CURL* handle = easy.get();

    std::string trust_bundle;
    // The extra CA file is read before any option is set, so a bad file fails as a builder error
    // before any network activity.
    if (!options.extra_ca_file.empty()) {
        auto bundle = trust_bundle_with(handle, options.extra_ca_file);
        if (!bundle) return builder_failure(bundle.error());
        trust_bundle = std::move(bundle).value();
    }

    Exchange exchange;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURLcode setup = CURLE_OK;
    // Records the first failing option and skips the rest, so a single check afterwards covers
    // them all. Only https is allowed for requests and redirects, and libcurl's own redirect
    // following is off so that this loop handles each hop.
    const auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK) setup = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &exchange);
    // CURL_BLOB_NOCOPY makes libcurl read trust_bundle in place, so the string must outlive every
    // perform in this function. It does, because both live until the return.
    curl_blob blob{trust_bundle.data(), trust_bundle.size(), CURL_BLOB_NOCOPY};
    if (!trust_bundle.empty()) set(CURLOPT_CAINFO_BLOB, &blob);
    if (setup != CURLE_OK) return builder_failure(curl_easy_strerror(setup));

    std::optional<Url> followed;  // the current target once a redirect has been followed
    for (int redirects = 0;;) {
        const Url& current = followed ? *followed : url;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return failure(HttpGetResult::Outcome::request_failed, HttpErrorKind::request,
                           current.text(), std::string(TIMED_OUT_CAUSE));

        // The Exchange and the error buffer are reset for each hop, so nothing from an earlier
        // hop's head, body or error carries over.
        exchange = Exchange{};
        exchange.easy = handle;
        exchange.keep_limit = options.body_keep_limit;
        error_buffer[0] = '\0';
        // Reuses the Url's parsed handle. The timeout is the time left: a 10 s overall timeout
        // with 7.5 s already spent gives the next hop 2500 ms.
        if (curl_easy_setopt(handle, CURLOPT_CURLU, current.handle()) != CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())) !=
                CURLE_OK)
            return failure(HttpGetResult::Outcome::client_failed, HttpErrorKind::builder,
                           current.text(), "cannot set up the request");

        const CURLcode code = curl_easy_perform(handle);
        // Without a completed final head no response was received, so the attempt is a request
        // failure whatever the code.
        if (!exchange.head_complete)
            return failure(HttpGetResult::Outcome::request_failed, HttpErrorKind::request,
                           current.text(), cause_text(code, error_buffer));

        // A redirect status without a Location falls through and is reported as a status outcome.
        if (is_redirect_status(exchange.status) && exchange.location) {
            if (auto target = current.join(*exchange.location)) {
                // The limit is checked only once a valid target exists, so with max_redirects 0
                // the first such redirect fails with TOO_MANY_REDIRECTS_CAUSE.
                if (redirects >= options.max_redirects)
                    return failure(HttpGetResult::Outcome::request_failed, HttpErrorKind::redirect,
                                   current.text(), std::string(TOO_MANY_REDIRECTS_CAUSE));
                // A target with another scheme, or without a host, has no handle: it can never be
                // requested, whatever the check says.
                if (target->handle() == nullptr ||
                    (options.redirect_allowed && !options.redirect_allowed(*target)))
                    return failure(HttpGetResult::Outcome::request_failed, HttpErrorKind::redirect,
                                   current.text(),
                                   "redirect to " + target->text() + " is not allowed");
                ++redirects;
                followed = std::move(target);
                continue;
            }
            // A Location that does not resolve to a URL: the redirect itself is the response.
        }

        // A non-success status, redirects included, returns without a body and without checking
        // code, because on_header aborted that transfer on purpose.
        HttpGetResult result;
        result.status = static_cast<int>(exchange.status);
        if (!is_success_status(exchange.status)) {
            result.outcome = HttpGetResult::Outcome::status;
            return result;
        }
        // A success head followed by a failing transfer means the body broke off, for example
        // through a timeout part-way through.
        if (code != CURLE_OK)
            return failure(HttpGetResult::Outcome::body_failed, HttpErrorKind::body, current.text(),
                           cause_text(code, error_buffer));
        result.outcome = HttpGetResult::Outcome::complete;
        // The body may be cut at keep_limit; body_size gives the full length received.
        result.body = std::move(exchange.body);
        result.body_size = exchange.body_size;
        return result;
    }
}

}  // namespace pelmar::printer

// A blocking HTTPS GET on libcurl for one download: one total deadline from the start of the
// request to the last body byte, redirects followed here so that every target is checked first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "printer/http_url.hpp"

namespace pelmar::printer {

// The kinds of client failure, each with its fixed phrase.
enum class HttpErrorKind {
    builder,   // "builder error": the client or the request cannot be set up
    request,   // "error sending request": no response head arrived
    redirect,  // "error following redirect": a target was refused, or one redirect too many
    body,      // "request or response body error": the body could not be read
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::builder;
    std::string url;    // the URL concerned, empty when none
    std::string cause;  // the underlying cause, empty when none
};

// "<phrase>[ for url (<url>)][: <cause>]".
std::string http_error_text(const HttpError& error);

// The cause given for a deadline that passed.
inline constexpr std::string_view TIMED_OUT_CAUSE = "operation timed out";
// The cause given when one redirect too many comes.
inline constexpr std::string_view TOO_MANY_REDIRECTS_CAUSE = "too many redirects";

struct HttpGetOptions {
    std::chrono::milliseconds timeout{15000};  // total, across redirects, until the last body byte
    std::string extra_ca_file;                 // one more trust anchor (PEM) besides the system's
    int max_redirects = 9;                     // followed in a row; one more fails the request
    // Called for every redirect target before it is followed; false refuses it.
    std::function<bool(const Url& target)> redirect_allowed;
    // The body is read whole and counted, but bytes beyond this many are not kept.
    std::uint64_t body_keep_limit = UINT64_MAX;
};

struct HttpGetResult {
    enum class Outcome {
        client_failed,   // the client could not be set up (`error`)
        request_failed,  // no response head (`error`)
        status,          // a head with a status outside 200..299; its body was not read
        body_failed,     // a success head, but the body could not be read (`error`)
        complete,        // a success head and the whole body
    };
    Outcome outcome = Outcome::client_failed;
    int status = 0;
    HttpError error;
    std::string body;             // the first `body_keep_limit` bytes of the body
    std::uint64_t body_size = 0;  // the number of body bytes received
};

// Sends a GET for `url` and waits for the outcome. Blocks the calling thread.
HttpGetResult http_get(const Url& url, const HttpGetOptions& options);

}  // namespace pelmar::printer

// The status texts and client error texts inside the PDF command's messages.
#include <gtest/gtest.h>

#include <string>

#include "printer/http_client.hpp"
#include "printer/http_status.hpp"

namespace {

using pelmar::printer::HttpError;
using pelmar::printer::HttpErrorKind;

TEST(PdfStatusText, CodeAndReasonPhrase) {
    const struct {
        int code;
        std::string text;
    } cases[] = {
        {100, "100 Continue"},
        {102, "102 Processing"},
        {301, "301 Moved Permanently"},
        {302, "302 Found"},
        {304, "304 Not Modified"},
        {305, "305 Use Proxy"},
        {306, "306 <unknown status code>"},
        {307, "307 Temporary Redirect"},
        {308, "308 Permanent Redirect"},
        {404, "404 Not Found"},
        {407, "407 Proxy Authentication Required"},
        {413, "413 Payload Too Large"},
        {414, "414 URI Too Long"},
        {416, "416 Range Not Satisfiable"},
        {418, "418 I'm a teapot"},
        {419, "419 <unknown status code>"},
        {421, "421 Misdirected Request"},
        {422, "422 Unprocessable Entity"},
        {424, "424 Failed Dependency"},
        {425, "425 <unknown status code>"},
        {426, "426 Upgrade Required"},
        {427, "427 <unknown status code>"},
        {428, "428 Precondition Required"},
        {429, "429 Too Many Requests"},
        {431, "431 Request Header Fields Too Large"},
        {451, "451 Unavailable For Legal Reasons"},
        {500, "500 Internal Server Error"},
        {505, "505 HTTP Version Not Supported"},
        {506, "506 Variant Also Negotiates"},
        {507, "507 Insufficient Storage"},
        {508, "508 Loop Detected"},
        {509, "509 <unknown status code>"},
        {510, "510 Not Extended"},
        {511, "511 Network Authentication Required"},
        {599, "599 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(pelmar::printer::status_text(c.code), c.text);
}

TEST(PdfClientErrorText, PhraseThenUrlThenCause) {
    const struct {
        HttpError error;
        std::string text;
    } cases[] = {
        {{HttpErrorKind::builder, "", "cannot read ca.pem"}, "builder error: cannot read ca.pem"},
        {{HttpErrorKind::request, "https://pelmar.cl/r.pdf", "operation timed out"},
         "error sending request for url (https://pelmar.cl/r.pdf): operation timed out"},
        {{HttpErrorKind::redirect, "https://pelmar.cl/r.pdf", "too many redirects"},
         "error following redirect for url (https://pelmar.cl/r.pdf): too many redirects"},
        {{HttpErrorKind::body, "https://pelmar.cl/r.pdf", "operation timed out"},
         "request or response body error for url (https://pelmar.cl/r.pdf): operation timed out"},
        {{HttpErrorKind::request, "https://pelmar.cl/", ""},
         "error sending request for url (https://pelmar.cl/)"},
        {{HttpErrorKind::builder, "", ""}, "builder error"},
    };
    for (const auto& c : cases) EXPECT_EQ(pelmar::printer::http_error_text(c.error), c.text);
}

}  // namespace

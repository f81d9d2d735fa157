// The status texts and client error texts inside the PDF command's messages.
#include <gtest/gtest.h>

#include <string>

#include "printer/http_client.hpp"
#include "printer/http_status.hpp"

namespace {

using pelmar::printer::HttpError;
using pelmar::printer::HttpErrorKind;

// The phrase table itself is a copy of a list; these rows check the lookup and the text around
// it, and the codes that have no phrase (a table with extra entries would name them).
TEST(PdfStatusText, CodeAndReasonPhrase) {
    const struct {
        int code;
        std::string text;
    } cases[] = {
        {100, "100 Continue"},
        {404, "404 Not Found"},
        {511, "511 Network Authentication Required"},
        {306, "306 <unknown status code>"},
        {419, "419 <unknown status code>"},
        {425, "425 <unknown status code>"},
        {427, "427 <unknown status code>"},
        {509, "509 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {999, "999 <unknown status code>"},
        {99, "099 <unknown status code>"},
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

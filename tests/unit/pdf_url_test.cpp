// Which PDF addresses are accepted, and that the URL accepted is the URL requested.
#include "printer/pdf_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pelmar::printer::check_pdf_url;
using pelmar::printer::is_allowed_redirect_target;
using pelmar::printer::Url;
using namespace std::string_literals;

// Bucket, storage API, general storage API, the maker's domain (subdomains too).
const std::vector<std::string> HOSTS = {"pelmar-pos.appspot.com", "firebasestorage.googleapis.com",
                                        "storage.googleapis.com", "pelmar.cl"};

TEST(PdfUrlRule, AcceptsOnlyHttpsOnAllowedHostsAndRequestsWhatItChecked) {
    const struct {
        std::string text;
        std::string requested;  // empty: refused
    } cases[] = {
        {"https://pelmar-pos.appspot.com/r.pdf", "https://pelmar-pos.appspot.com/r.pdf"},
        {"https://firebasestorage.googleapis.com/v0/b/pelmar-pos.appspot.com/o/"
         "r%2F1.pdf?alt=media&token=t",
         "https://firebasestorage.googleapis.com/v0/b/pelmar-pos.appspot.com/o/"
         "r%2F1.pdf?alt=media&token=t"},
        {"https://storage.googleapis.com/pelmar-pos.appspot.com/r.pdf",
         "https://storage.googleapis.com/pelmar-pos.appspot.com/r.pdf"},
        {"https://pelmar.cl/r.pdf", "https://pelmar.cl/r.pdf"},
        {"https://pelmar.cl:8443/r.pdf", "https://pelmar.cl:8443/r.pdf"},
        // Scheme: exactly "https://" in lower case.
        {"HTTPS://pelmar.cl/r.pdf", ""},
        {"Https://pelmar.cl/r.pdf", ""},
        {"http://pelmar.cl/r.pdf", ""},
        {"ftp://pelmar.cl/r.pdf", ""},
        {" https://pelmar.cl/r.pdf", ""},
        {"https:/pelmar.cl/r.pdf", ""},
        {"https:pelmar.cl/r.pdf", ""},
        // An allowed name elsewhere than in the host.
        {"https://evil.com/pelmar.cl/r.pdf", ""},
        {"https://evil.com/r.pdf?h=storage.googleapis.com", ""},
        {"https://storage.googleapis.com.evil.com/r.pdf", ""},
        // Subdomains: only of the maker's domain.
        {"https://recibos.pelmar.cl/r.pdf", "https://recibos.pelmar.cl/r.pdf"},
        {"https://a.b.pelmar.cl/r.pdf", "https://a.b.pelmar.cl/r.pdf"},
        {"https://evilpelmar.cl/r.pdf", ""},
        {"https://pelmar.cl.evil.com/r.pdf", ""},
        {"https://x.storage.googleapis.com/r.pdf", ""},
        {"https://x.firebasestorage.googleapis.com/r.pdf", ""},
        {"https://x.pelmar-pos.appspot.com/r.pdf", ""},
        {"https://appspot.com/r.pdf", ""},
        {"https://pelmar.cl./r.pdf", ""},
        // Host case: compared and requested in lower case.
        {"https://PELMAR.CL/r.pdf", "https://pelmar.cl/r.pdf"},
        {"https://Recibos.Pelmar.Cl/R.pdf", "https://recibos.pelmar.cl/R.pdf"},
        {"https://%70elmar.cl/r.pdf", "https://pelmar.cl/r.pdf"},
        // User information: the host is what follows the last "@" of the authority.
        {"https://pelmar.cl@evil.com/r.pdf", ""},
        {"https://pelmar.cl:443@evil.com/r.pdf", ""},
        {"https://user:pw@pelmar.cl/r.pdf", "https://user:pw@pelmar.cl/r.pdf"},
        // "\" is a path separator here: the authority ends before it.
        {"https://evil.com\\@pelmar.cl/r.pdf", ""},
        {"https://pelmar.cl\\@evil.com/r.pdf", "https://pelmar.cl/@evil.com/r.pdf"},
        {"https://evil.com#@pelmar.cl", ""},
        {"https://evil.com?@pelmar.cl", ""},
        // No host, not a URL, spaces.
        {"", ""},
        {"https://", ""},
        {"https://:443/r.pdf", ""},
        {"https://user@/r.pdf", ""},
        {"https:///r.pdf", ""},
        {"https://pel mar.cl/r.pdf", ""},
        {"https://pelmar.cl/a b.pdf", "https://pelmar.cl/a%20b.pdf"},
        // Read as a browser reads it: C0 controls and spaces stripped at the ends (after the
        // prefix test, which takes the text as given), tabs and newlines removed anywhere.
        {"https://pelmar.cl/r.pdf ", "https://pelmar.cl/r.pdf"},
        {"https://pelmar.cl/r.pdf\x01\x1f \r\n", "https://pelmar.cl/r.pdf"},
        {"https://pelmar.cl/r.pdf\0"s, "https://pelmar.cl/r.pdf"},
        {"https://\tpel\nmar.cl/r\r.pdf", "https://pelmar.cl/r.pdf"},
        {"https://pelmar.cl\n.evil.com/r.pdf", ""},
        {"https://evil.com\t.pelmar.cl/r.pdf", "https://evil.com.pelmar.cl/r.pdf"},
        {"\x01https://pelmar.cl/r.pdf", ""},
        {"ht\ttps://pelmar.cl/r.pdf", ""},
        // A NUL byte would cut the text short for the request: refused wherever it stands inside.
        {"https://pelmar.cl\0.evil.com/r.pdf"s, ""},
        {"https://pelmar.cl/r.pdf\0/../other.pdf"s, ""},
    };
    for (const auto& c : cases) {
        auto url = check_pdf_url(c.text, HOSTS);
        if (c.requested.empty()) {
            EXPECT_FALSE(url) << c.text << " accepted as " << url->text();
        } else {
            ASSERT_TRUE(url) << c.text;
            EXPECT_EQ(url->text(), c.requested) << c.text;
        }
    }
}

TEST(PdfUrlRule, HostIsMappedAsBrowsersMapItThenCheckedAndRequestedInAscii) {
    // Sixteen labels whose punycode is longer than twice their UTF-8.
    std::string unicode_labels, punycode_labels;
    for (int i = 0; i < 16; ++i) {
        unicode_labels += "ü.";
        punycode_labels += "xn--tda.";
    }
    const struct {
        std::string text;
        std::string requested;  // empty: refused
    } cases[] = {
        // Full-width letters, the ideographic and full-width full stops.
        {"https://ＰＥＬＭＡＲ.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://ｐｅｌｍａｒ．ｃｌ/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://pelmar\u3002cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://pelmar\uFF0Ecl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://pelmar\uFF61cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://ＰＥＬＭＡＲ.cl:8443/x.pdf", "https://pelmar.cl:8443/x.pdf"},
        {"https://caja@ＰＥＬＭＡＲ.cl/x.pdf", "https://caja@pelmar.cl/x.pdf"},
        // Soft hyphen, zero-width space, word joiner, byte order mark: mapped to nothing.
        {"https://pel\u00ADmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://pel\u200Bmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://pelmar.\u2060cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://\uFEFFpelmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        // The host is percent-decoded before it is mapped.
        {"https://%EF%BC%B0elmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://pel%C2%ADmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        // Only the host is mapped; the path stays as written (percent-encoded).
        {"https://ＰＥＬＭＡＲ.cl/ｘ.pdf", "https://pelmar.cl/%ef%bd%98.pdf"},
        // Any run of slashes or back slashes before the host is skipped.
        {"https:////pelmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://///pelmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://\\pelmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https://\\\\pelmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https:///\\/pelmar.cl/x.pdf", "https://pelmar.cl/x.pdf"},
        {"https:////evil.com/pelmar.cl/x.pdf", ""},
        {"https:///\\evil.com\\@pelmar.cl/x.pdf", ""},
        // Subdomains of the maker's domain: non-ASCII labels are requested in punycode.
        {"https://ＲＥＣＩＢＯＳ\u3002pelmar\u3002cl/x.pdf", "https://recibos.pelmar.cl/x.pdf"},
        {"https://ñandú.pelmar.cl/x.pdf", "https://xn--and-6ma2c.pelmar.cl/x.pdf"},
        {"https://xn--and-6ma2c.pelmar.cl/x.pdf", "https://xn--and-6ma2c.pelmar.cl/x.pdf"},
        {"https://straße.pelmar.cl/x.pdf", "https://xn--strae-oqa.pelmar.cl/x.pdf"},
        {"https://" + unicode_labels + "pelmar.cl/x.pdf",
         "https://" + punycode_labels + "pelmar.cl/x.pdf"},
        // Mapped to a foreign host.
        {"https://ｅｖｉｌ.com/x.pdf", ""},
        {"https://ｅｖｉｌｐｅｌｍａｒ.cl/x.pdf", ""},
        {"https://evilpelmar\u3002cl/x.pdf", ""},
        {"https://pelmar\u3002cl\u3002evil.com/x.pdf", ""},
        {"https://storage\uFF0Egoogleapis\uFF0Ecom\uFF0Eevil.com/x.pdf", ""},
        {"https://pelmar.cl\u3002/x.pdf", ""},
        {"https://pelmär.cl/x.pdf", ""},
        {"https://xn--pelmr-jra.cl/x.pdf", ""},
        // Mapped to a separator: not a host at all.
        {"https://evil.com\uFF20pelmar.cl/x.pdf", ""},
        {"https://evil.com\uFF0F.pelmar.cl/x.pdf", ""},
        {"https://evil.com\uFF1A443.pelmar.cl/x.pdf", ""},
        {"https://evil.com%2F.pelmar.cl/x.pdf", ""},
        // The mapping fails: a label that starts with a combining mark, a disallowed code point,
        // a zero-width joiner out of context, a broken punycode label, a digit before a
        // right-to-left letter, bytes that are not UTF-8, nothing left after the mapping.
        {"https://\u0301.pelmar.cl/x.pdf", ""},
        {"https://a\uE000.pelmar.cl/x.pdf", ""},
        {"https://a\u200Db.pelmar.cl/x.pdf", ""},
        {"https://xn--a.pelmar.cl/x.pdf", ""},
        {"https://1\u05D0.pelmar.cl/x.pdf", ""},
        {"https://%FF.pelmar.cl/x.pdf", ""},
        {"https://\u00AD/x.pdf", ""},
    };
    for (const auto& c : cases) {
        const auto url = check_pdf_url(c.text, HOSTS);
        EXPECT_EQ(url ? url->text() : "", c.requested) << c.text;
    }
}

TEST(PdfUrlRule, MappedNumericHostsAreReadAsAddresses) {
    // A host that maps to a number is an address, compared and requested in its dotted form.
    for (const std::string text :
         {"https://１２７.０.０.１/x.pdf", "https://127\u30020\u30020\u30021/x.pdf",
          "https://０ｘ７ｆ.１/x.pdf", "https://0x7f.1/x.pdf"}) {
        const auto url = check_pdf_url(text, {"127.0.0.1"});
        EXPECT_EQ(url ? url->text() : "", "https://127.0.0.1/x.pdf") << text;
        EXPECT_FALSE(check_pdf_url(text, {"0x7f.1"})) << text;
    }
}

TEST(PdfUrlRule, OnlyTheFourthEntryAdmitsSubdomains) {
    // The same host is accepted or refused by its position in the list alone.
    EXPECT_FALSE(check_pdf_url("https://a.example.cl/", {"example.cl"}));
    EXPECT_FALSE(check_pdf_url("https://a.example.cl/", {"x", "y", "example.cl", "z"}));
    EXPECT_TRUE(check_pdf_url("https://a.example.cl/", {"x", "y", "z", "example.cl"}));
    EXPECT_TRUE(check_pdf_url("https://example.cl/", {"example.cl"}));
    EXPECT_FALSE(check_pdf_url("https://pelmar.cl/", {}));
}

TEST(PdfRedirectTarget, MustBeHttpsOnAnAllowedHost) {
    const auto base = Url::parse("https://storage.googleapis.com/b/r.pdf?x=1");
    ASSERT_TRUE(base);
    const struct {
        std::string location;
        std::string target;  // as resolved
        bool allowed;
    } cases[] = {
        {"/b/other.pdf", "https://storage.googleapis.com/b/other.pdf", true},
        {"other.pdf", "https://storage.googleapis.com/b/other.pdf", true},
        {"?y=2", "https://storage.googleapis.com/b/r.pdf?y=2", true},
        {"https://recibos.pelmar.cl/r.pdf", "https://recibos.pelmar.cl/r.pdf", true},
        {"HTTPS://PELMAR.CL/r.pdf", "https://pelmar.cl/r.pdf", true},
        {"http://pelmar.cl/r.pdf", "http://pelmar.cl/r.pdf", false},
        {"ftp://pelmar.cl/r.pdf", "ftp://pelmar.cl/r.pdf", false},
        {"//evil.com/r.pdf", "https://evil.com/r.pdf", false},
        {"https://pelmar.cl@evil.com/r.pdf", "https://pelmar.cl@evil.com/r.pdf", false},
        {"https://evil.com\\@pelmar.cl/r.pdf", "https://evil.com/@pelmar.cl/r.pdf", false},
        // Empty, or a fragment alone: this very address, not its folder.
        {"", "https://storage.googleapis.com/b/r.pdf?x=1", true},
        {"#page=2", "https://storage.googleapis.com/b/r.pdf?x=1#page=2", true},
        // Stripped and cleaned as a browser does before resolving.
        {" \x01/b/other.pdf\x1f ", "https://storage.googleapis.com/b/other.pdf", true},
        {"/b/oth\ter\n.pdf", "https://storage.googleapis.com/b/other.pdf", true},
        {"https://pel\tmar.cl/r.pdf ", "https://pelmar.cl/r.pdf", true},
        // The request's own scheme without "//" is a relative reference.
        {"https:other.pdf", "https://storage.googleapis.com/b/other.pdf", true},
        {"https:/pelmar.cl/r.pdf", "https://storage.googleapis.com/pelmar.cl/r.pdf", true},
        {"https:\\\\pelmar.cl\\r.pdf", "https://pelmar.cl/r.pdf", true},
        // Addresses without a host or with another scheme resolve, and are refused.
        {"data:application/pdf;base64,JVBERi0=", "data:application/pdf;base64,JVBERi0=", false},
        {"file:///etc/passwd", "file:///etc/passwd", false},
        {"file://pelmar.cl/r.pdf", "file://pelmar.cl/r.pdf", false},
        {"mailto:recibos@pelmar.cl", "mailto:recibos@pelmar.cl", false},
        {"javascript:alert(1)", "javascript:alert(1)", false},
        // The host read as a browser reads it: mapped, and slashes before it skipped.
        {"https://ＰＥＬＭＡＲ\u3002cl/r.pdf", "https://pelmar.cl/r.pdf", true},
        {"https://recibos.pel\u00ADmar.cl/r.pdf", "https://recibos.pelmar.cl/r.pdf", true},
        {"https:////pelmar.cl/r.pdf", "https://pelmar.cl/r.pdf", true},
        {"///pelmar.cl/r.pdf", "https://pelmar.cl/r.pdf", true},
        {"\\\\\\pelmar.cl/r.pdf", "https://pelmar.cl/r.pdf", true},
        {"////evil.com/r.pdf", "https://evil.com/r.pdf", false},
        {"https://ｅｖｉｌ.com/r.pdf", "https://evil.com/r.pdf", false},
        {"https://evilpelmar\u3002cl/r.pdf", "https://evilpelmar.cl/r.pdf", false},
    };
    for (const auto& c : cases) {
        auto target = base->join(c.location);
        ASSERT_TRUE(target) << c.location;
        EXPECT_EQ(target->text(), c.target) << c.location;
        EXPECT_EQ(is_allowed_redirect_target(*target, HOSTS), c.allowed) << c.location;
    }
    // A Location holding a NUL byte, or a host whose mapping fails, resolves to nothing, so it is
    // not followed.
    EXPECT_FALSE(base->join("https://pelmar.cl\0@evil.com/r.pdf"s));
    EXPECT_FALSE(base->join("https://a\u200Db.pelmar.cl/r.pdf"));
    EXPECT_FALSE(base->join("//\u0301.pelmar.cl/r.pdf"));
}

}  // namespace

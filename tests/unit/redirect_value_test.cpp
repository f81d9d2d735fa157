// Finding the code or token in a relayed redirect address, and the URL reading beneath it.
#include "security/redirect_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelmar::security {
namespace {

// Each row names a test through the instantiation's naming lambda, so every name must be unique
// and a valid test-name suffix; a value of nullopt means no value is expected.
struct ValueCase {
    const char* name;
    std::string address;
    std::optional<std::string> value;
};

class RedirectValueTable : public ::testing::TestWithParam<ValueCase> {};

// The result is compared as an optional, so an empty string and no value are distinct outcomes.
TEST_P(RedirectValueTable, FindsTheFirstKeyedValue) {
    EXPECT_EQ(extract_redirect_value(GetParam().address), GetParam().value);
}

// A loopback address with a port and the path "/"; most rows only append a query or fragment to
// it.
const std::string BASE = "http://127.0.0.1:54321/";

// The rows pin these rules: the first piece named code, token or id_token wins, in address order;
// an empty or bare code in the query ends the search; the query is searched before the fragment.
// Query values are form-decoded, while fragment values come back percent-encoded and fragment
// names are not decoded. The address must parse as absolute with a valid host.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RedirectValueTable,
    ::testing::Values(
        ValueCase{"query_code", BASE + "?code=4/0Ab&state=xyz", "4/0Ab"},
        ValueCase{"first_key_wins", BASE + "?state=s&token=t1&code=c1", "t1"},
        ValueCase{"id_token", BASE + "?id_token=eyJ.x.y", "eyJ.x.y"},
        ValueCase{"empty_code_stops", BASE + "?code=&token=t1#code=f", std::nullopt},
        ValueCase{"bare_code_stops", BASE + "?code&token=t1#code=f", std::nullopt},
        ValueCase{"empty_pieces_skipped", BASE + "?&&code=c&", "c"},
        ValueCase{"query_plus_and_escape", BASE + "?code=a+b%21", "a b!"},
        ValueCase{"fragment_plus_and_escape", BASE + "#code=a+b%21", "a+b%21"},
        ValueCase{"query_escaped_name", BASE + "?%63ode=c", "c"},
        ValueCase{"fragment_escaped_name", BASE + "#%63ode=c", std::nullopt},
        ValueCase{"query_without_key_then_fragment", BASE + "?state=s#state=s&code=f1", "f1"},
        ValueCase{"fragment_second_equals", BASE + "#code=a=b=c", "a=b=c"},
        ValueCase{"fragment_empty_value_stops", BASE + "#code=&token=t", std::nullopt},
        ValueCase{"fragment_piece_without_equals", BASE + "#code&token=t", "t"},
        ValueCase{"access_token_not_a_key", BASE + "#access_token=at&expires_in=3600",
                  std::nullopt},
        ValueCase{"key_case_matters", BASE + "?Code=c&CODE=d", std::nullopt},
        ValueCase{"fragment_space_encoded", BASE + "#code=a b\"c", "a%20b%22c"},
        ValueCase{"fragment_non_ascii_encoded", BASE + "#code=\xC3\xA9", "%C3%A9"},
        ValueCase{"query_non_ascii_kept", BASE + "?code=\xC3\xA9%E2%82%AC", "\xC3\xA9\xE2\x82\xAC"},
        ValueCase{"query_invalid_utf8_replaced", BASE + "?code=a%FFb",
                  "a\xEF\xBF\xBD"
                  "b"},
        ValueCase{"query_lone_percent_kept", BASE + "?code=100%&x", "100%"},
        ValueCase{"tabs_removed", "http://127.0.0.1:1/?co\tde=v\t1", "v1"},
        ValueCase{"query_after_hash_is_fragment", BASE + "#x?code=f", std::nullopt},
        ValueCase{"no_query_no_fragment", BASE + "cb", std::nullopt},
        ValueCase{"localhost", "http://localhost:8080/?code=lc", "lc"},
        ValueCase{"custom_scheme", "com.example.app:/oauth2redirect?code=cs", "cs"},
        ValueCase{"relative_address", "/?code=c", std::nullopt},
        ValueCase{"relative_without_slash", "?code=c", std::nullopt},
        ValueCase{"empty_host", "http:///?code=c", std::nullopt},
        ValueCase{"bad_port", "http://127.0.0.1:99999/?code=c", std::nullopt},
        ValueCase{"bad_ipv4", "http://127.0.0.256/?code=c", std::nullopt},
        ValueCase{"forbidden_host_byte", "http://exa<mple.com/?code=c", std::nullopt},
        ValueCase{"ipv6_host", "http://[::1]:8080/?code=v6", "v6"},
        ValueCase{"bad_ipv6_host", "http://[::1::2]/?code=c", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A case with parses false expects the parser to reject the input outright.
struct UrlCase {
    const char* name;
    std::string input;
    bool parses;
};

class AbsoluteUrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AbsoluteUrlTable, ParsesLikeABrowser) {
    EXPECT_EQ(parse_absolute_url(GetParam().input).has_value(), GetParam().parses);
}

// Accepted inputs include backslashes, no slashes after a special scheme, a hex IPv4 and an empty
// port. Rejected ones include an octal part above 255, a numeric last label, a scheme starting
// with a digit and a space in a non-special host.
INSTANTIATE_TEST_SUITE_P(
    Urls, AbsoluteUrlTable,
    ::testing::Values(UrlCase{"plain", "https://example.com/a?b#c", true},
                      UrlCase{"backslashes", "http:\\\\example.com\\a", true},
                      UrlCase{"no_slashes", "http:example.com", true},
                      UrlCase{"credentials", "http://u:p@example.com/", true},
                      UrlCase{"credentials_no_host", "http://u@/", false},
                      UrlCase{"hex_ipv4", "http://0x7f.1/", true},
                      UrlCase{"octal_too_big", "http://0400.0.0.1/", false},
                      UrlCase{"numeric_last_label", "http://example.123/", false},
                      UrlCase{"empty_port", "http://example.com:/", true},
                      UrlCase{"letters_in_port", "http://example.com:8o/", false},
                      UrlCase{"scheme_with_digit", "h2t+p.x://host", true},
                      UrlCase{"scheme_starting_digit", "1http://host", false},
                      UrlCase{"space_in_scheme", "ht tp://host", false},
                      UrlCase{"no_colon", "example.com/?code=c", false},
                      UrlCase{"non_special_empty_host", "foo:///x", true},
                      UrlCase{"non_special_host_space", "foo://a b/", false},
                      UrlCase{"file_empty_host", "file:///tmp/x", true},
                      UrlCase{"file_drive", "file://C:/x", true},
                      UrlCase{"mailto", "mailto:someone@example.com?code=c", true},
                      UrlCase{"leading_spaces", "  http://host/  ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The scheme comes back lower-cased and the query raw, with its space and quote untouched. Space,
// backtick, angle brackets and DEL in the fragment are percent-encoded. A lone "?#" gives an empty
// query and fragment rather than none, which is how an absent query is told apart.
TEST(AbsoluteUrl, GivesTheQueryRawAndTheFragmentEncoded) {
    const auto url = parse_absolute_url("HTTP://host/p?a b=c\"d#e f`<>\x7F");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->query, "a b=c\"d");
    EXPECT_EQ(url->fragment, "e%20f%60%3C%3E%7F");
    EXPECT_FALSE(parse_absolute_url("http://host/")->query.has_value());
    EXPECT_EQ(parse_absolute_url("http://host/?#")->query, "");
    EXPECT_EQ(parse_absolute_url("http://host/?#")->fragment, "");
}

// Plus becomes a space before escapes are decoded, so "%2B" stays "+". Malformed escapes are kept
// as written, and ill-formed UTF-8 left after decoding is replaced: in "%C3%28" only the 0xC3 byte
// becomes U+FFFD.
TEST(FormDecoding, DecodesPlusThenEscapesThenUtf8) {
    EXPECT_EQ(form_urlencoded_decode("a+b%2Bc"), "a b+c");
    EXPECT_EQ(form_urlencoded_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(form_urlencoded_decode("%C3%28"), "\xEF\xBF\xBD(");
}

}  // namespace
}  // namespace pelmar::security

// The shared text helpers: UTF-8 checks, lossy decoding, hex, percent-decoding, ASCII case, and
// the browser's first steps with an address.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/url_text.hpp"

namespace pelmar {
namespace {

using namespace std::string_literals;

TEST(Utf8, ReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string bytes;
        std::string lossy;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"plain ñ", "plain ñ"},
        {"a\0b"s, "a\0b"s},                                // NUL is well-formed
        {"a\xE2\x82z", "a\uFFFDz"},                        // cut sequence: one U+FFFD
        {"a\xF0\x9F\x98", "a\uFFFD"},                      // cut at the end
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong: each byte on its own
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate bytes
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"x\xFFy\n", "x\uFFFDy\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.bytes;
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    }
}

TEST(LowerHex, TwoDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(lower_hex(""), "");
    EXPECT_EQ(lower_hex("\x00\x0f\xa5\xff"s), "000fa5ff");
}

TEST(HexDigitValue, OnlyAsciiHexDigitsInEitherCase) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        int expected = -1;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        EXPECT_EQ(hex_digit_value(c), expected) << byte;
    }
}

TEST(PercentDecode, TwoHexDigitsMakeAByteAnythingElseStays) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"a%20b", "a b"},
        {"%41", "A"},                   // at the very end
        {"%e9%C3%a9", "\xE9\xC3\xA9"},  // either case; bytes, not necessarily UTF-8
        {"%00", "\0"s},
        {"%", "%"},
        {"%4", "%4"},  // one digit before the end
        {"%4g%G4", "%4g%G4"},
        {"%%41", "%A"},    // the first "%" has no digits, the second has
        {"%2541", "%41"},  // decoded once only
        {"+", "+"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_decode(c.text), c.bytes) << c.text;
}

TEST(StartsWithIgnoringCase, FoldsAsciiLettersOnly) {
    struct Case {
        std::string_view text;
        std::string_view prefix;
        bool expected;
    };
    const Case cases[] = {
        {"Location: /a", "location:", true},
        {"LOCATION:", "location:", true},
        {"<!doctype html>", "<!DOCTYPE HTML", true},
        {"<hTmL", "<HTML", true},
        {"<HTM", "<HTML", false},  // shorter than the prefix
        {"anything", "", true},
        {"location", "location:", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t", false},  // "É" and "é" are not folded
        {"[", "{", false},  // '[' and '{' differ by the case bit but are not letters
        {"@", "`", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(starts_with_ignoring_case(c.text, c.prefix), c.expected)
            << c.text << " / " << c.prefix;
}

TEST(AsciiLower, FoldsAsciiCapitalsOnly) {
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_lower('['), '[');
    EXPECT_EQ(ascii_lower(std::string("HeLLo-\xC3\x89X@[Z]")), "hello-\xC3\x89x@[z]");
    EXPECT_EQ(ascii_lower(std::string()), "");
}

TEST(BrowserUrlInput, StripsControlsAndSpacesAtTheEndsAndTabsAndNewlinesAnywhere) {
    struct Case {
        std::string text;
        std::string input;
    };
    const Case cases[] = {
        {"", ""},
        {" \x01https://a.com/ \x1f", "https://a.com/"},
        {"\0https://a.com\0"s, "https://a.com"},
        {"ht\ttp\n://a\r.com/?q=\t1", "http://a.com/?q=1"},
        {"https://a.com/a b", "https://a.com/a b"},      // a space inside stays
        {"https://a.com/\x01x", "https://a.com/\x01x"},  // other controls inside stay
        {"\x7Fz\x7F", "\x7Fz\x7F"},                      // DEL is not a C0 control
        {"\xC2\xA0z\xC2\xA0", "\xC2\xA0z\xC2\xA0"},      // nor is a no-break space
        {" \t\r\n\x1f ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(browser_url_input(c.text), c.input) << c.text;
}

TEST(LeadingScheme, ALetterThenSchemeCharactersUpToTheFirstColonInLowerCase) {
    struct Case {
        std::string text;
        std::string scheme;
    };
    const Case cases[] = {
        {"HTTPS://a.com", "https"},
        {"com.Example+app-1:/cb", "com.example+app-1"},
        {"mailto:", "mailto"},
        {"a:b:c", "a"},
        {"", ""},
        {":x", ""},
        {"1http://a.com", ""},  // must begin with a letter
        {"ht tp://a.com", ""},  // a space is no scheme character
        {"/path?x=a:b", ""},    // a relative reference
        {"no-colon-at-all", ""},
        {"\xC3\xA9t\xC3\xA9:x", ""},  // non-ASCII letters are not scheme characters
    };
    for (const Case& c : cases) EXPECT_EQ(leading_scheme(c.text), c.scheme) << c.text;
}

}  // namespace
}  // namespace pelmar

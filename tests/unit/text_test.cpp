// The shared text helpers: UTF-8 checks, lossy decoding and lowercase hex.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelmar {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedPart) {
    EXPECT_TRUE(is_valid_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a" + fffd + "z");      // cut sequence: one U+FFFD
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), fffd + fffd);             // each byte on its own
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), fffd);                // cut at the end
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);  // surrogate bytes
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(utf8_lossy("plain ñ"), "plain ñ");
    EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"), "a\uFFFD");            // truncated sequence
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(utf8_lossy("x\xFFy\n"), "x\uFFFDy\n");
    EXPECT_EQ(utf8_lossy(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(LowerHex, TwoDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(lower_hex(""), "");
    EXPECT_EQ(lower_hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
}

}  // namespace
}  // namespace pelmar

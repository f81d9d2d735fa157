// The JSON reader of page messages: lone surrogate escapes read as U+FFFD, pairs as their code
// point, everything else exactly as a strict JSON parser reads it.
#include "main/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

// JSON texts in the form JSON.stringify writes them, each holding one string value.
TEST(JsonReader, SurrogateEscapesInStrings) {
    // The texts are raw strings, so each backslash reaches the reader as part of a JSON escape and
    // is not a C++ escape.
    const struct {
        const char* name;
        std::string text;
        std::string value;
    } cases[] = {
        {"pair", R"(["a\ud83d\ude00b"])", "a\U0001F600b"},
        {"pair in upper case", R"(["\uD83D\uDE00"])", "\U0001F600"},
        {"lone high at the end", R"(["Caf\u00e9 \ud83d"])", "Caf\u00e9 \uFFFD"},
        {"lone high before text", R"(["\ud83dx"])", "\uFFFDx"},
        {"lone high before another escape", R"(["\ud83d\n"])", "\uFFFD\n"},
        {"lone high before a non-surrogate escape", R"(["\ud83d\u0041"])", "\uFFFDA"},
        {"lone low", R"(["x\ude00y"])", "x\uFFFDy"},
        {"low before high", R"(["\ude00\ud83d"])", "\uFFFD\uFFFD"},
        {"two highs then a low", R"(["\ud83d\ud83d\ude00"])", "\uFFFD\U0001F600"},
        {"escaped backslash before u", R"(["\\ud83d"])", "\\ud83d"},
        {"escaped quote then lone", R"(["\"\ud800"])", "\"\uFFFD"},
        {"raw UTF-8 untouched", "[\"\xC3\xB1\xF0\x9F\x98\x80\"]", "\u00f1\U0001F600"},
    };
    // `at(0)` is reached only after the array check, since ASSERT returns from the test on
    // failure.
    for (const auto& c : cases) {
        const json value = pelmar::read_json(c.text);
        ASSERT_FALSE(value.is_discarded()) << c.name;
        ASSERT_TRUE(value.is_array()) << c.name;
        EXPECT_EQ(value.at(0).get<std::string>(), c.value) << c.name;
    }
}

TEST(JsonReader, KeysAndNestedTextsAreReadTheSameWay) {
    // The surrogate rule also covers object keys and strings inside nested arrays; "-1.5e3"
    // compares equal to the double -1500.0.
    const json value =
        pelmar::read_json(R"({"k\udc00":{"list":["\ud83d",1,"\u00f1"]},"n":-1.5e3,"t":true})");
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(
        value,
        (json{{"k\uFFFD", {{"list", {"\uFFFD", 1, "\u00f1"}}}}, {"n", -1500.0}, {"t", true}}));
}

// Refusal is reported as a discarded value, not an exception; the list includes a cut string,
// short and non-hex escapes, a raw 0xFF byte, text after the value, and an escape outside any
// string.
TEST(JsonReader, WhatIsNotJsonStaysRefused) {
    for (const std::string text :
         {"", "{", "{bad}", R"(["\ud83d)", R"(["\u12"])", R"(["\uZZZZ"])", R"(["\x"])",
          "[\"\xFF\"]", R"({"a":1} x)", "\\ud83d", R"(["a"]\ud83d)"}) {
        EXPECT_TRUE(pelmar::read_json(text).is_discarded()) << text;
    }
}

}  // namespace

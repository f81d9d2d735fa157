// Content types: file signatures decide first (except for .svg paths), then the path's extension.
#include "main/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Each body opens with a recognized signature, and its type must come back whatever the path says.
// Both the wOFF and wOF2 openings map to the same font type, and both GIF87a and GIF89a map to
// image/gif.
TEST(ContentType, SignaturesWinOverTheExtension) {
    const struct {
        std::string body;
        std::string type;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
        {"\0\0\1\0\1\0\x10\x10"s, "image/vnd.microsoft.icon"},
        {"wOFF\0\1\0\0"s, "application/font-woff"},
        {"wOF2\0\1\0\0"s, "application/font-woff"},
        {"GIF89a\1\0\1\0"s, "image/gif"},
        {"GIF87a"s, "image/gif"},
        {"\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
        {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        {"%PDF-1.7\n"s, "application/pdf"},
        {"\0asm\1\0\0\0"s, "application/wasm"},
    };
    for (const auto& c : cases) {
        // A path whose extension would say otherwise, and one without any.
        EXPECT_EQ(pelmar::content_type_for(c.body, "assets/app.js"), c.type) << c.type;
        // In the extension table, an unknown extension falls back to text/html, so for "download"
        // only the signature can produce c.type.
        EXPECT_EQ(pelmar::content_type_for(c.body, "download"), c.type) << c.type;
    }
}

// Every HTML signature must match in upper, lower and alternating case, after leading space, tab,
// LF, CR or form feed, and whatever byte follows it, including '>', a letter, NUL or 0xFF.
TEST(ContentType, AllHtmlSignaturesAfterWhiteSpaceAnyCaseAnyFollowingByte) {
    const std::string signatures[] = {"<!DOCTYPE HTML",
                                      "<HTML",
                                      "<HEAD",
                                      "<SCRIPT",
                                      "<IFRAME",
                                      "<H1",
                                      "<DIV",
                                      "<FONT",
                                      "<TABLE",
                                      "<A",
                                      "<STYLE",
                                      "<TITLE",
                                      "<B",
                                      "<BODY",
                                      "<BR",
                                      "<P",
                                      "<!--"};
    for (const std::string& signature : signatures) {
        std::string lower = signature;
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // char values other than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string mixed = signature;
        // This lowers only the even indexes, so "<HTML" becomes "<HtMl": '<' at 0, 't' at 2 and
        // 'l' at 4 are taken from lower.
        for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = lower[i];
        // The "s" suffix on the last literal keeps the embedded NUL and the 0xFF after it. As a
        // plain C string, it would stop at "\0".
        for (const std::string& body : {signature, lower, mixed, " \t\n\r\x0c" + lower + ">",
                                        lower + "x", "\n\n" + signature + "\0\xff"s}) {
            // By extension, data.json would give application/json, so text/html can come here only
            // from sniffing the body.
            EXPECT_EQ(pelmar::content_type_for(body, "data.json"), "text/html") << body;
        }
    }
}

// An empty body, plain text, HTML openings broken by a blank or cut short, and a RIFF body with a
// WAVE form all fall through to the path's extension. The woff and webmanifest extensions are not
// in the table, so those rows land on the text/html fallback.
TEST(ContentType, BodiesWithoutASignatureFallToTheExtension) {
    const struct {
        std::string body;
        std::string path;
        std::string type;
    } cases[] = {
        {"", "app.css", "text/css"},
        {"plain words", "notes.txt", "text/plain"},  // plain text is no match
        {"<svg xmlns=\"x\"/>", "data.json", "application/json"},
        {"< html>", "data.json", "application/json"},    // a blank inside the opening
        {"<!DOCTYPE", "data.json", "application/json"},  // an opening cut short
        {"\v<html>", "app.css", "text/css"},             // vertical tab is not white space here
        {"RIFF\x24\0\0\0WAVEfmt "s, "sound.bin", "application/octet-stream"},
        {"wOF", "font.woff", "text/html"},  // too short for the signature
        {"{\"name\":\"Caja\"}", "manifest.webmanifest", "text/html"},
    };
    // Each case supplies its own path, so the type shows which extension entry, or the fallback,
    // was chosen.
    for (const auto& c : cases)
        EXPECT_EQ(pelmar::content_type_for(c.body, c.path), c.type) << c.path;
}

// For a .svg path the body is not examined at all, so even a full HTML document or a PNG signature
// is reported as image/svg+xml.
TEST(ContentType, SvgPathsAreNeverSniffed) {
    EXPECT_EQ(pelmar::content_type_for("<!DOCTYPE html><html></html>", "brand/missing.svg"),
              "image/svg+xml");
    EXPECT_EQ(pelmar::content_type_for("\x89PNG\r\n\x1a\n", "logo.svg"), "image/svg+xml");
    EXPECT_EQ(pelmar::content_type_for("<svg/>", "favicon.svg"), "image/svg+xml");
}

// The body "{}" carries no signature, so each result comes from the extension alone. Unknown
// extensions give text/html: woff2, webmanifest, and "gz" in archive.tar.gz, where only the text
// after the last dot counts.
TEST(ContentType, ExtensionTable) {
    const struct {
        std::string path;
        std::string type;
    } cases[] = {
        {"a.js", "text/javascript"},
        {"a.mjs", "text/javascript"},
        {"a.css", "text/css"},
        {"a.less", "text/css"},
        {"a.sass", "text/css"},
        {"a.styl", "text/css"},
        {"a.html", "text/html"},
        {"a.json", "application/json"},
        {".well-known/assetlinks.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.svg", "image/svg+xml"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.csv", "text/csv"},
        {"a.txt", "text/plain"},
        {"a.rtf", "application/rtf"},
        {"a.mp4", "video/mp4"},
        {"a.bin", "application/octet-stream"},
        {"manifest.webmanifest", "text/html"},
        {"a.woff2", "text/html"},
        {"assets", "text/html"},
        {"", "text/html"},
        {"archive.tar.gz", "text/html"},
        {"js", "text/javascript"},     // no ".": the whole path is the extension
        {"v1.2/readme", "text/html"},  // the text after the last "." is "2/readme"
        {"dir.d/app.js", "text/javascript"},
    };
    for (const auto& c : cases) EXPECT_EQ(pelmar::content_type_for("{}", c.path), c.type) << c.path;
}

}  // namespace

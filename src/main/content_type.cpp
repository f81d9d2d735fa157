/*
 * Chooses a response's media type in two stages. sniff_content_type matches the body against the
 * binary signatures, then against the HTML openings after any leading white space.
 * type_for_extension maps the path's last extension through a fixed table. content_type_for tries
 * the sniff first, except for SVG paths, and falls back to the extension, so a body with no
 * recognised signature is typed by its name.
 */
#include "main/content_type.hpp"

#include <array>
#include <optional>

#include "base/text.hpp"

namespace pelmar {
namespace {

struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

using namespace std::string_view_literals;

// Binary file signatures, tried in order; the first that matches decides.
constexpr std::array SIGNATURES = {
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},  // with "RIFF" at 0, checked below
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "wOFF"sv, "application/font-woff"},
    Signature{0, "wOF2"sv, "application/font-woff"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
    Signature{0, "\x1f\x8b\x08"sv, "application/gzip"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
};

// The markup openings that mark an HTML document. Matched without regard to ASCII case and without
// looking at the byte that follows.
constexpr std::array<std::string_view, 17> HTML_SIGNATURES = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

bool is_sniff_white_space(char c) {
    return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

std::optional<std::string_view> sniff_content_type(std::string_view body) {
    for (const Signature& signature : SIGNATURES) {
        // Clamping the offset keeps substr from throwing on a body shorter than the offset; such a
        // body simply fails to match. A signature at a nonzero offset also needs "RIFF" at the
        // start.
        if (body.substr(std::min(signature.offset, body.size())).starts_with(signature.bytes) &&
            (signature.offset == 0 || body.starts_with("RIFF"))) {
            return signature.type;
        }
    }
    // Leading white space is skipped only before the HTML check, not before the binary signatures.
    const std::size_t start = [&] {
        std::size_t i = 0;
        while (i < body.size() && is_sniff_white_space(body[i])) ++i;
        return i;
    }();
    const std::string_view markup = body.substr(start);
    for (std::string_view signature : HTML_SIGNATURES) {
        // Since the following byte is not checked, "<a href" and "<button" both match, through
        // "<A" and "<B".
        if (starts_with_ignoring_case(markup, signature)) return "text/html";
    }
    return std::nullopt;
}

std::string_view type_for_extension(std::string_view extension) {
    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Row TABLE[] = {
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"csv", "text/csv"},
        {"txt", "text/plain"},
        {"rtf", "application/rtf"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
    };
    // Matching is exact and case-sensitive, so "JS" is unknown.
    for (const Row& row : TABLE) {
        if (row.extension == extension) return row.type;
    }
    // Any unknown extension falls back to HTML, and so does a path with no extension.
    return "text/html";
}

}  // namespace

std::string_view content_type_for(std::string_view body, std::string_view path) {
    // SVG skips sniffing because its text could begin with "<!--" and would then be typed as
    // text/html.
    if (!path.ends_with(".svg")) {
        if (const auto sniffed = sniff_content_type(body)) return *sniffed;
    }
    const std::size_t dot = path.rfind('.');
    // With no dot the whole path is looked up, so "/" gives text/html. For "/a.b/c" the extension
    // is "b/c", which also gives text/html.
    return type_for_extension(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

}  // namespace pelmar

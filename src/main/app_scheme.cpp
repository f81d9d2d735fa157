#include "main/app_scheme.hpp"

#include <brotli/decode.h>

#include "main/content_security_policy.hpp"
#include "main/content_type.hpp"

namespace pelmar {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" with two hex digits becomes that byte; a "%" without them stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Length of the valid UTF-8 sequence at the start of `text`, or of its longest valid-so-far prefix
// negated (at least 1) when it is not valid, so that each maximal ill-formed subpart becomes one
// replacement character.
int utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= text.size()) return -i;
        const unsigned char c = byte(i);
        if (c < low || c > high) return -i;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// `bytes` as UTF-8, with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are by far the common case.
        std::size_t ascii = i;
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
        out.append(bytes.substr(i, ascii - i));
        i = ascii;
        if (i == bytes.size()) break;
        const int length = utf8_sequence(bytes.substr(i));
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(REPLACEMENT_CHARACTER);
            i += -length;
        }
    }
    return out;
}

// The asset path that a request URL names (without its leading "/"; "index.html" for the root).
std::string path_for_url(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path =
        url.starts_with(PAGE_ORIGIN) ? url.substr(PAGE_ORIGIN.size()) : std::string_view{};
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    // Drop the first character, which takes all the bytes of its UTF-8 sequence.
    return decoded.substr(static_cast<std::size_t>(utf8_sequence(decoded)));
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    std::string bytes(asset.size, '\0');
    std::size_t decoded_size = bytes.size();
    const auto result = BrotliDecoderDecompress(
        asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &decoded_size,
        reinterpret_cast<uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
    return bytes;
}

const EmbeddedAsset* find_asset(std::string_view key, std::span<const EmbeddedAsset> assets) {
    for (const EmbeddedAsset& asset : assets) {
        if (asset.path == key) return &asset;
    }
    return nullptr;
}

}  // namespace

std::optional<ResolvedAsset> resolve_asset(std::string_view path,
                                           std::span<const EmbeddedAsset> assets) {
    std::string base;
    if (!path.starts_with('/')) base.push_back('/');
    base.append(path);
    for (const std::string& candidate :
         {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        const EmbeddedAsset* asset = find_asset(candidate, assets);
        if (!asset) continue;
        if (auto bytes = decompress(*asset)) return ResolvedAsset{candidate, std::move(*bytes)};
    }
    return std::nullopt;
}

std::optional<ResolvedAsset> resolve_asset(std::string_view path) {
    return resolve_asset(path, EMBEDDED_ASSETS);
}

AppSchemeResponse handle_app_scheme_request(std::string_view url, const AssetTable& table) {
    const std::string path = path_for_url(url);
    auto asset = resolve_asset(path, table.assets);
    if (!asset) return {404, {}, {}};

    AppSchemeResponse response;
    response.status = 200;
    std::string policy;
    const bool html = asset->key.ends_with(".html");
    if (html) {
        response.body = utf8_lossy(asset->bytes);
        policy = csp_header_for(asset->key, table);
    } else {
        response.body = std::move(asset->bytes);
    }
    response.headers = {
        {"Access-Control-Allow-Origin", std::string(PAGE_ORIGIN)},
        {"Content-Type", std::string(content_type_for(response.body, path))},
        {"Content-Length", std::to_string(response.body.size())},
    };
    if (html) response.headers.emplace_back("Content-Security-Policy", std::move(policy));
    return response;
}

AppSchemeResponse handle_app_scheme_request(std::string_view url) {
    return handle_app_scheme_request(url, production_asset_table());
}

}  // namespace pelmar

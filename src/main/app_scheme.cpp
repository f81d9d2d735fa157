/*
 * Serves the page's files to the web view. A request URL becomes an asset path, which is resolved
 * against the embedded table with fallbacks down to the entry document and decompressed from
 * Brotli. The file goes back with origin, type and length headers and, for HTML, a
 * Content-Security-Policy header. The handler builds each HTML asset's policy header once in its
 * constructor. handle_app_scheme_request keeps a single handler in a function-local static, which
 * C++ initializes once even when first calls race.
 */
#include "main/app_scheme.hpp"

#include <brotli/decode.h>

#include "base/text.hpp"
#include "main/content_security_policy.hpp"
#include "main/content_type.hpp"
#include "platform/framework.hpp"

namespace pelmar {
namespace {

// The asset path that a request URL names, without its leading "/": "index.html" for the root and
// for an address off the page origin.
std::string path_for_url(std::string_view url) {
    // An address off the origin falls back to the entry document rather than failing, so its path
    // is never looked up.
    if (!platform::uri_on_origin(url, PAGE_ORIGIN)) return "index.html";
    std::string_view path = url.substr(PAGE_ORIGIN.size());
    // Query and fragment are cut before decoding, so an encoded "%3F" stays in the path:
    // "/a%3Fb?x" gives "a?b".
    path = path.substr(0, path.find_first_of("?#"));
    // Only one trailing slash is dropped: "/docs/" becomes "docs", which resolve_asset then tries
    // as "/docs", "/docs.html" and "/docs/index.html".
    if (path.ends_with('/')) path.remove_suffix(1);
    // What is left is empty or starts with "/".
    if (path.empty()) return "index.html";
    // Percent-decoding can yield bytes that are not UTF-8; those become U+FFFD before the lookup.
    return utf8_lossy(percent_decode(path.substr(1)));
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    // The buffer is sized to the recorded length. A stream that decodes to more than this fails
    // the call, and one that decodes to less fails the size check.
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
    // Order matters: the first candidate found that also decompresses wins. An entry that fails to
    // decompress is skipped, and the next candidate is tried.
    for (const std::string& candidate :
         {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        const EmbeddedAsset* asset = find_asset(candidate, assets);
        if (!asset) continue;
        if (auto bytes = decompress(*asset)) return ResolvedAsset{candidate, std::move(*bytes)};
    }
    return std::nullopt;
}

AppSchemeHandler::AppSchemeHandler(const AssetTable& table, std::string_view policy)
    : table_(table), policy_(policy) {
    // Only keys ending in ".html" get a precomputed header, matching the test answer uses to
    // decide whether to send one.
    for (const EmbeddedAsset& asset : table_.assets) {
        if (asset.path.ends_with(".html"))
            policy_headers_.emplace_back(asset.path, csp_header_for(asset.path, table_, policy_));
    }
}

std::string AppSchemeHandler::policy_header(std::string_view key) const {
    for (const auto& [document, header] : policy_headers_) {
        if (document == key) return header;
    }
    // Recomputes for a key not in the list instead of sending no header.
    return csp_header_for(key, table_, policy_);  // every key the table resolves to is listed
}

platform::SchemeResponse AppSchemeHandler::answer(std::string_view url) const {
    const std::string path = path_for_url(url);
    auto asset = resolve_asset(path, table_.assets);
    if (!asset) return {404, {}, {}};

    platform::SchemeResponse response;
    response.status = 200;
    const bool html = asset->key.ends_with(".html");
    // HTML goes out only as valid UTF-8. Other types are sent byte for byte.
    if (html && !is_valid_utf8(asset->bytes))
        response.body = utf8_lossy(asset->bytes);
    else
        response.body = std::move(asset->bytes);  // well-formed documents go out without a copy
    response.headers = {
        {"Access-Control-Allow-Origin", std::string(PAGE_ORIGIN)},
        {"Content-Type", std::string(content_type_for(response.body, path))},
        {"Content-Length", std::to_string(response.body.size())},
    };
    if (html) response.headers.emplace_back("Content-Security-Policy", policy_header(asset->key));
    return response;
}

platform::SchemeResponse handle_app_scheme_request(std::string_view url) {
    static const AppSchemeHandler handler(production_asset_table());
    return handler.answer(url);
}

}  // namespace pelmar

// The web build's files as compiled into the host: one Brotli stream per file, plus the CSP hash
// sources of the build's scripts. The tables are generated at build time by tools/embed-assets.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace pelmar {

struct EmbeddedAsset {
    std::string_view path;    // key: path below the build folder with a leading "/", case-sensitive
    std::string_view brotli;  // the file's bytes as one Brotli stream
    std::size_t size = 0;     // the file's size before compression
};

// The hash sources ("'sha256-<base64>'") of one HTML document's script elements, in document order.
struct HtmlScriptHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;
};

// One complete set of tables: the files, the hashes of every script file and those of each HTML
// document's script elements.
struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::string_view> global_script_hashes;
    std::span<const HtmlScriptHashes> html_script_hashes;
};

// The tables of the web build that the host was built with.
extern const std::span<const EmbeddedAsset> EMBEDDED_ASSETS;
extern const std::span<const std::string_view> GLOBAL_SCRIPT_HASHES;
extern const std::span<const HtmlScriptHashes> HTML_SCRIPT_HASHES;

inline AssetTable production_asset_table() {
    return {EMBEDDED_ASSETS, GLOBAL_SCRIPT_HASHES, HTML_SCRIPT_HASHES};
}

}  // namespace pelmar

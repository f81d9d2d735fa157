// The app-scheme handler against a table generated from tests/fixtures/dist-sample: which file a
// URL yields, with which headers, and the 404 when not even the entry document can be served.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture_assets.hpp"
#include "main/app_scheme.hpp"
#include "main/content_security_policy.hpp"

namespace {

using pelmar::AssetTable;
using pelmar::EmbeddedAsset;
using pelmar::platform::SchemeResponse;

// Reads a fixture file whole and unchanged by its table key. The key starts with "/" and is
// appended straight to the fixture directory. If the file can't be opened, the failure names the
// key and an empty string comes back, so the caller's comparison fails as well.
std::string fixture_file(const std::string& key) {
    std::ifstream in(std::string(PELMAR_FIXTURE_DIST) + key, std::ios::binary);
    EXPECT_TRUE(in) << key;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the value of the first header whose name matches exactly, case included. When no header
// matches it returns "<absent>", and tests compare against that marker to check whether a header
// was sent at all.
std::string header(const SchemeResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

// legacy.html holds a lone 0xFF byte, which goes out as U+FFFD.
const std::string LEGACY_AS_SENT =
    "<!-- legacy page -->\n<p>Precio: 1\xEF\xBF\xBD"
    "000</p>\n";

// Builds a fresh handler for every request from the table alone. It therefore carries the default
// policy, and nothing from an earlier request can affect the answer.
SchemeResponse request(std::string_view url) {
    return pelmar::AppSchemeHandler(pelmar::fixture::asset_table()).answer(url);
}

// Each row pairs a URL with the file that must come back and its Content-Type. The rows show that
// query and fragment are ignored and that escapes are decoded. They also show that an
// extensionless path can land on a matching ".html" file or on a folder's "index.html", and that
// anything not found falls back to "/index.html".
TEST(AppSchemeRequest, UrlsYieldTheirFileWithTheRightType) {
    // The types are the handler's own mapping, so the rows pin them exactly. For example,
    // ".webmanifest" is expected as text/html, and both ".woff" and ".woff2" as
    // application/font-woff.
    const struct {
        std::string url;
        std::string key;  // the fixture file that is served
        std::string type;
    } cases[] = {
        {"pelmar://localhost/", "/index.html", "text/html"},
        {"pelmar://localhost", "/index.html", "text/html"},
        {"pelmar://localhost/index", "/index.html", "text/html"},
        {"pelmar://localhost/index.html", "/index.html", "text/html"},
        {"pelmar://localhost/assets", "/index.html", "text/html"},
        {"pelmar://localhost/assets/", "/index.html", "text/html"},
        {"pelmar://localhost/index.html?x=1#top", "/index.html", "text/html"},
        {"pelmar://localhost/legacy#part?x=1", "/legacy.html", "text/html"},
        {"pelmar://localhost/docs", "/docs/index.html", "text/html"},
        {"pelmar://localhost/docs/", "/docs/index.html", "text/html"},
        {"pelmar://localhost/docs/index", "/docs/index.html", "text/html"},
        {"pelmar://localhost/assets/index-Qx7Lm2Pa.js", "/assets/index-Qx7Lm2Pa.js",
         "text/javascript"},
        {"pelmar://localhost/assets/index%2DQx7Lm2Pa.js", "/assets/index-Qx7Lm2Pa.js",
         "text/javascript"},
        {"pelmar://localhost/assets/vendor-ui-Hs81Kd0e.mjs?v=2", "/assets/vendor-ui-Hs81Kd0e.mjs",
         "text/javascript"},
        {"pelmar://localhost/assets/carta%20del%20d%C3%ADa.txt", "/assets/carta del día.txt",
         "text/plain"},
        {"pelmar://localhost/assets/index-Cw3Rt9Zu.css", "/assets/index-Cw3Rt9Zu.css", "text/css"},
        {"pelmar://localhost/assets/figtree-latin-500-normal-Ab12Cd34.woff2",
         "/assets/figtree-latin-500-normal-Ab12Cd34.woff2", "application/font-woff"},
        {"pelmar://localhost/assets/figtree-latin-500-normal-Ef56Gh78.woff",
         "/assets/figtree-latin-500-normal-Ef56Gh78.woff", "application/font-woff"},
        {"pelmar://localhost/favicon.svg", "/favicon.svg", "image/svg+xml"},
        {"pelmar://localhost/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
        {"pelmar://localhost/favicon-32x32.png", "/favicon-32x32.png", "image/png"},
        {"pelmar://localhost/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
        {"pelmar://localhost/.well-known/assetlinks.json", "/.well-known/assetlinks.json",
         "application/json"},
        {"pelmar://localhost/registerSW.js", "/registerSW.js", "text/javascript"},
        // Missing files fall back to the entry document; its type follows the requested path.
        {"pelmar://localhost/assets/index-Missing0.js", "/index.html", "text/html"},
        {"pelmar://localhost/brand/missing.svg", "/index.html", "image/svg+xml"},
        {"pelmar://localhost/Index.html", "/index.html", "text/html"},
        // Percent signs that do not start an escape stay as they are.
        {"pelmar://localhost/assets/index%2GQx7Lm2Pa.js", "/index.html", "text/html"},
        {"pelmar://localhost/%ZZ", "/index.html", "text/html"},
        {"pelmar://localhost/registerSW.js%", "/index.html", "text/html"},
        {"pelmar://localhost/registerSW.js%2", "/index.html", "text/html"},
    };
    // Every response is checked the same way, and SCOPED_TRACE adds the URL to any failure so the
    // failing row can be found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const SchemeResponse response = request(c.url);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(header(response, "Content-Type"), c.type);
        // legacy.html is the one file whose bytes change on the way out, so it is compared with
        // the converted text. Every other body must equal its file byte for byte.
        EXPECT_EQ(response.body, c.key == "/legacy.html" ? LEGACY_AS_SENT : fixture_file(c.key));
        // Content-Length is computed from the body actually sent, so for legacy.html it counts the
        // replacement bytes rather than the file's size.
        EXPECT_EQ(header(response, "Content-Length"), std::to_string(response.body.size()));
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "pelmar://localhost");
        const bool html = c.key.ends_with(".html");
        EXPECT_EQ(header(response, "Content-Security-Policy") != "<absent>", html);
    }
}

// Only an address on the page origin is served by its path: the origin followed by nothing, "/",
// "?" or "#". Any other address, however it starts, is answered as the root.
TEST(AppSchemeRequest, AddressesOffThePageOriginGetTheEntryDocument) {
    // Only the rows whose key is not "/index.html" reach the table by their path. Every malformed
    // scheme, different or longer host, port, escaped or backslash separator, uppercase host and
    // the empty string must give the entry document.
    const struct {
        std::string url;
        std::string key;
    } cases[] = {
        {"pelmar://localhost", "/index.html"},
        {"pelmar://localhost/legacy", "/legacy.html"},
        {"pelmar://localhost/sw.js", "/sw.js"},
        {"pelmar://localhost?x=/sw.js", "/index.html"},
        {"pelmar://localhost#/sw.js", "/index.html"},
        {"pelmar://localhostX/sw.js", "/index.html"},
        {"pelmar://localhostsw.js", "/index.html"},
        {"pelmar://localhost:1/sw.js", "/index.html"},
        {"pelmar://localhost.example/sw.js", "/index.html"},
        {"pelmar://localhost%2Fsw.js", "/index.html"},
        {"pelmar://localhost%C3%A9/sw.js", "/index.html"},
        {"pelmar://localhost\\sw.js", "/index.html"},
        {"pelmar://example.com/sw.js", "/index.html"},
        {"pelmar://LOCALHOST/sw.js", "/index.html"},
        {"pelmar:/localhost/sw.js", "/index.html"},
        {"https://localhost/sw.js", "/index.html"},
        {"pelmarx://localhost/sw.js", "/index.html"},
        {"", "/index.html"},
    };
    // These are the same body and policy-header checks as the first test, so the entry document
    // served for a foreign address still carries its policy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const SchemeResponse response = request(c.url);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.key == "/legacy.html" ? LEGACY_AS_SENT : fixture_file(c.key));
        EXPECT_EQ(header(response, "Content-Security-Policy") != "<absent>",
                  c.key.ends_with(".html"));
    }
}

// Non-HTML answers have exactly three headers. HTML answers add the policy as a fourth, placed
// after Content-Length.
TEST(AppSchemeRequest, HeadersComeInFixedOrder) {
    const SchemeResponse script = request("pelmar://localhost/sw.js");
    // The fixture's sw.js is 39 bytes long, which is where this Content-Length value comes from.
    const std::vector<std::pair<std::string, std::string>> script_headers = {
        {"Access-Control-Allow-Origin", "pelmar://localhost"},
        {"Content-Type", "text/javascript"},
        {"Content-Length", "39"},
    };
    // Comparing the whole vector checks names, values and order at once. It also checks that no
    // policy header is sent with a script.
    EXPECT_EQ(script.headers, script_headers);

    const SchemeResponse page = request("pelmar://localhost/");
    ASSERT_EQ(page.headers.size(), 4u);
    EXPECT_EQ(page.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(page.headers[1].first, "Content-Type");
    EXPECT_EQ(page.headers[2].first, "Content-Length");
    EXPECT_EQ(page.headers[3].first, "Content-Security-Policy");
    // The handler's header for the entry document under the default policy must equal what
    // csp_header_for builds for the same key and table.
    EXPECT_EQ(page.headers[3].second,
              pelmar::csp_header_for("/index.html", pelmar::fixture::asset_table()));
}

// Each document carries its own header (the global script hashes, then its own elements'), made
// from the policy the handler was given, on every request.
TEST(AppSchemeRequest, EachDocumentCarriesItsOwnPolicyHeader) {
    const AssetTable table = pelmar::fixture::asset_table();
    const std::string policy = "default-src 'none'; script-src 'self'";
    const pelmar::AppSchemeHandler shipped(table);
    // "shipped" is built without a policy and "other" with an explicit one. Each must match
    // csp_header_for called with the same arguments, so the handler adds nothing of its own to the
    // header.
    const pelmar::AppSchemeHandler other(table, policy);
    for (const std::string key : {"/index.html", "/legacy.html", "/docs/index.html"}) {
        SCOPED_TRACE(key);
        const std::string url = "pelmar://localhost" + key;
        // Asking twice per handler checks that the second answer carries the same header as the
        // first.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(header(shipped.answer(url), "Content-Security-Policy"),
                      pelmar::csp_header_for(key, table));
            EXPECT_EQ(header(other.answer(url), "Content-Security-Policy"),
                      pelmar::csp_header_for(key, table, policy));
        }
    }
    // The two documents contain different elements, so their headers differ even under the same
    // base policy. Identical headers here would mean the per-document hashes were left out.
    EXPECT_NE(pelmar::csp_header_for("/docs/index.html", table),
              pelmar::csp_header_for("/index.html", table));
}

TEST(AppSchemeRequest, HtmlDocumentsAreSentAsUtf8WithReplacements) {
    // The file holds a lone 0xFF byte; it goes out as U+FFFD and the length counts the new bytes.
    const SchemeResponse response = request("pelmar://localhost/legacy");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, LEGACY_AS_SENT);
    // The file is 42 bytes. Its one 0xFF byte is replaced by the three bytes of U+FFFD, so 42 - 1
    // + 3 = 44 bytes go out.
    EXPECT_EQ(header(response, "Content-Length"), "44");
    EXPECT_EQ(fixture_file("/legacy.html").size(), 42u);

    // Other files go out byte for byte, invalid UTF-8 included.
    EXPECT_EQ(request("pelmar://localhost/favicon-32x32.png").body,
              fixture_file("/favicon-32x32.png"));
}

// The entry document counts as unusable in three cases: it is absent, its compressed bytes are cut
// in half, or the size recorded in the table is one byte off. In each case, every request that
// would end at /index.html gets 404 with no headers and no body.
TEST(AppSchemeRequest, WithoutAUsableEntryDocumentTheAnswerIs404) {
    const AssetTable fixture = pelmar::fixture::asset_table();
    std::vector<EmbeddedAsset> without_index;
    std::vector<EmbeddedAsset> corrupt_index;
    std::vector<EmbeddedAsset> wrong_size_index;
    for (const EmbeddedAsset& asset : fixture.assets) {
        if (asset.path == "/index.html") {
            // Keeps the path and recorded size but only the first half of the compressed stream.
            corrupt_index.push_back(
                {asset.path, asset.brotli.substr(0, asset.brotli.size() / 2), asset.size});
            // Keeps the full stream but records one byte less than it decompresses to.
            wrong_size_index.push_back({asset.path, asset.brotli, asset.size - 1});
            continue;
        }
        without_index.push_back(asset);
        corrupt_index.push_back(asset);
        wrong_size_index.push_back(asset);
    }
    for (const auto* assets : {&without_index, &corrupt_index, &wrong_size_index}) {
        // The script hashes are reused from the fixture, so the three tables differ only in their
        // entry document.
        const AssetTable table{*assets, fixture.global_script_hashes, fixture.html_script_hashes};
        // "nope.js" is not in the table, so it would normally fall back to the entry document;
        // here it shares that document's 404.
        for (const char* url : {"pelmar://localhost/", "pelmar://localhost/index.html",
                                "pelmar://localhost/nope.js"}) {
            const SchemeResponse response = pelmar::AppSchemeHandler(table).answer(url);
            EXPECT_EQ(response.status, 404) << url;
            EXPECT_TRUE(response.headers.empty()) << url;
            EXPECT_TRUE(response.body.empty()) << url;
        }
        // Files that are there are still served.
        EXPECT_EQ(pelmar::AppSchemeHandler(table).answer("pelmar://localhost/sw.js").status, 200);
    }
    // An empty table has no entry document either, so even the root gets 404.
    EXPECT_EQ(pelmar::AppSchemeHandler(AssetTable{}).answer("pelmar://localhost/").status, 404);
}

// resolve_asset is given the entries directly. A candidate whose compressed bytes cannot be
// decompressed is passed over as if it were absent.
TEST(AppSchemeRequest, AnEntryThatDoesNotDecompressCountsAsMissing) {
    const AssetTable fixture = pelmar::fixture::asset_table();
    // The entries are copied so that one of them can be broken without touching the shared fixture
    // table.
    std::vector<EmbeddedAsset> assets(fixture.assets.begin(), fixture.assets.end());
    for (EmbeddedAsset& asset : assets) {
        if (asset.path == "/docs/index.html") asset.brotli = "not brotli at all";
    }
    // "/docs" would be found as /docs/index.html; with that entry broken it falls to /index.html.
    const auto resolved = pelmar::resolve_asset("docs", assets);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->key, "/index.html");
    EXPECT_EQ(resolved->bytes, fixture_file("/index.html"));
}

// resolve_asset accepts paths with or without the leading "/". It returns the table key it settled
// on together with the decompressed bytes. The empty path and a path that matches nothing both end
// at "/index.html".
TEST(AppSchemeRequest, ResolveTriesTheCandidatesInOrder) {
    const auto assets = pelmar::fixture::asset_table().assets;
    const struct {
        std::string path;
        std::string key;
    } cases[] = {
        {"index.html", "/index.html"},      {"/index.html", "/index.html"},
        {"legacy", "/legacy.html"},         {"docs", "/docs/index.html"},
        {"docs/index", "/docs/index.html"}, {"sw.js", "/sw.js"},
        {"nothing/here", "/index.html"},    {"", "/index.html"},
    };
    for (const auto& c : cases) {
        // Each result must be present, and its bytes must equal the fixture file, so decompression
        // is checked along with the choice of key.
        const auto resolved = pelmar::resolve_asset(c.path, assets);
        ASSERT_TRUE(resolved) << c.path;
        EXPECT_EQ(resolved->key, c.key) << c.path;
        EXPECT_EQ(resolved->bytes, fixture_file(c.key)) << c.path;
    }
}

// The page origin is the scheme followed by "://localhost", and the entry URL is that origin plus
// "/index.html". The shipped policy must begin by allowing 'self', the app scheme and localhost on
// any port.
TEST(AppSchemeRequest, ExportedNamesAgreeWithThePolicy) {
    EXPECT_EQ(pelmar::PAGE_ORIGIN, std::string(pelmar::APP_SCHEME) + "://localhost");
    EXPECT_EQ(pelmar::ENTRY_URL, std::string(pelmar::PAGE_ORIGIN) + "/index.html");
    EXPECT_TRUE(pelmar::CONTENT_SECURITY_POLICY.starts_with(
        "default-src 'self' " + std::string(pelmar::APP_SCHEME) + ": localhost:*;"));
}

}  // namespace

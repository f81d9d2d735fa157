// `hostcall --asset` against the table compiled from the repository's dist/: every file comes back
// byte for byte with its type, the page origin's paths fall back to the entry document, and the
// entry document carries the policy with the hashes of the build's scripts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path DIST = fs::path(PELMAR_SOURCE_DIR) / "dist";

// One answer from hostcall, parsed from its JSON line. The headers stay a vector of pairs in
// printed order, so tests can check their count and order as well as their values.
struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t length = 0;
    std::string sha256;

    // Matches the name exactly, case included, and returns the first match. A missing header gives
    // "<absent>", which the tests compare against to check that a header is absent.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) return value;
        }
        return "<absent>";
    }
};

std::string quote(const std::string& text) { return pelmar::test::shell_quote(text); }

Answer asset(const std::string& url) {
    std::string out;
    // Runs HOSTCALL_PATH with --asset and the URL, each passed as one shell word. The EXPECT
    // checks let a test go on after a failure, but a bad line still makes the parse below throw.
    // The program must exit 0 and print exactly one line that ends in a newline.
    FILE* pipe = popen((quote(HOSTCALL_PATH) + " --asset " + quote(url)).c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << url;
    EXPECT_TRUE(out.ends_with("\n")) << url;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << url;
    // ordered_json keeps the keys in the order printed, which both the key check below and the
    // header order checks rely on.
    const auto line = nlohmann::ordered_json::parse(out);
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "headers", "length", "sha256"})) << url;
    Answer answer;
    answer.status = line["status"].get<int>();
    for (const auto& item : line["headers"].items())
        answer.headers.emplace_back(item.key(), item.value().get<std::string>());
    answer.length = line["length"].get<std::size_t>();
    answer.sha256 = line["sha256"].get<std::string>();
    return answer;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the raw SHA-256 digest (32 bytes), not hex; hex() and hash_source() render it in their
// own ways.
std::string digest(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hex(const std::string& bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes) {
        // High nibble first, then low, in lower case: byte 0x3F becomes "3f".
        out << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    }
    return out.str();
}

// Builds a CSP hash source: the 32-byte digest base64-encodes to 44 characters plus a terminating
// NUL, so 64 bytes is room enough. The result is wrapped as 'sha256-…' with the single quotes
// included, as it appears in the policy.
std::string hash_source(const std::string& bytes) {
    const std::string d = digest(bytes);
    unsigned char encoded[64];
    const int n = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(d.data()),
                                  static_cast<int>(d.size()));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), n) + "'";
}

// Every file of dist/ by its key, in the generator's order.
std::vector<std::string> dist_keys() {
    std::vector<std::string> keys;
    if (!fs::is_directory(DIST)) return keys;
    // Only regular files count, and each key is "/" plus the path relative to dist/ with forward
    // slashes. The keys are sorted, so the order is bytewise and does not depend on how the
    // directory iterates.
    for (const auto& entry : fs::recursive_directory_iterator(DIST)) {
        if (!entry.is_regular_file()) continue;
        std::string key(1, '/');
        key += entry.path().lexically_relative(DIST).generic_string();
        keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Percent-encodes everything but unreserved characters and "/".
std::string url_for(const std::string& key) {
    std::string url = "pelmar://localhost";
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url.push_back(static_cast<char>(c));
        } else {
            char escape[4];
            // Four bytes hold '%', two hex digits and the terminating NUL.
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        }
    }
    return url;
}

// Splits the suite: the fallback and policy tests need dist/index.html, and the 404 test runs only
// when it is missing.
bool has_entry_document() { return fs::is_regular_file(DIST / "index.html"); }

TEST(AssetHostcall, EveryBuiltFileComesBackWithItsType) {
    // Extensions missing from this map get no Content-Type check, only the checks for hash, length
    // and the other headers.
    const std::map<std::string, std::string> types = {
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".woff", "application/font-woff"},
        {".woff2", "application/font-woff"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".webmanifest", "text/html"},
        {".html", "text/html"},
    };
    const auto keys = dist_keys();
    if (keys.empty()) GTEST_SKIP() << "dist/ holds no files";
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const std::string bytes = read_file(DIST.string() + key);
        const Answer answer = asset(url_for(key));
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.sha256, hex(digest(bytes)));
        EXPECT_EQ(answer.length, bytes.size());
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(bytes.size()));
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "pelmar://localhost");
        const auto type = types.find(fs::path(key).extension().string());
        if (type != types.end()) {
            EXPECT_EQ(answer.header("Content-Type"), type->second);
        }
        // The policy header must appear on .html files and on no other file.
        EXPECT_EQ(answer.header("Content-Security-Policy") != "<absent>", key.ends_with(".html"));
    }
}

TEST(AssetHostcall, PageOriginPathsFallBackToTheEntryDocument) {
    if (!has_entry_document())
        GTEST_SKIP() << "dist/ has no entry document (covered by the 404 test)";
    const std::string entry_sha = hex(digest(read_file(DIST / "index.html")));
    const struct {
        std::string url;
        std::string type;
    } cases[] = {
        {"pelmar://localhost/", "text/html"},
        {"pelmar://localhost", "text/html"},
        {"pelmar://localhost/index", "text/html"},
        {"pelmar://localhost/assets", "text/html"},
        {"pelmar://localhost/assets/", "text/html"},
        {"pelmar://localhost/index.html?x=1#top", "text/html"},
        {"pelmar://localhost/assets/no-such-module-00000000.js", "text/html"},
        {"pelmar://localhost/brand/no-such-image.svg", "image/svg+xml"},
        {"pelmar://example.com/index.html", "text/html"},
        {"https://localhost/index.html", "text/html"},
        {"pelmar://localhost/%E2%82", "text/html"},
    };
    // The root answer's policy is the reference that every fallback answer must repeat exactly.
    const Answer root = asset("pelmar://localhost/");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Answer answer = asset(c.url);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.sha256, entry_sha);
        EXPECT_EQ(answer.header("Content-Type"), c.type);
        EXPECT_EQ(answer.header("Content-Security-Policy"), root.header("Content-Security-Policy"));
        // A fallback answer has exactly these four headers in this order, so any extra or
        // reordered header fails.
        ASSERT_EQ(answer.headers.size(), 4u);
        EXPECT_EQ(answer.headers[0].first, "Access-Control-Allow-Origin");
        EXPECT_EQ(answer.headers[1].first, "Content-Type");
        EXPECT_EQ(answer.headers[2].first, "Content-Length");
        EXPECT_EQ(answer.headers[3].first, "Content-Security-Policy");
    }
}

TEST(AssetHostcall, PercentEncodedScriptPathYieldsTheScript) {
    const auto keys = dist_keys();
    const auto script = std::find_if(keys.begin(), keys.end(), [](const std::string& key) {
        return key.starts_with("/assets/") && key.ends_with(".js") &&
               key.find('-') != std::string::npos;
    });
    if (script == keys.end()) GTEST_SKIP() << "dist/ has no hashed script under /assets/";
    std::string url = "pelmar://localhost" + *script;
    url.replace(url.find('-'), 1, "%2D");
    const Answer answer = asset(url);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.sha256, hex(digest(read_file(DIST.string() + *script))));
    EXPECT_EQ(answer.header("Content-Type"), "text/javascript");
    // A script served through an encoded path still carries no policy header.
    EXPECT_EQ(answer.header("Content-Security-Policy"), "<absent>");
}

// A script's path is served on the page origin only: after another host, port or scheme the same
// path gets the entry document.
TEST(AssetHostcall, AddressesOffThePageOriginGetTheEntryDocument) {
    if (!has_entry_document()) GTEST_SKIP() << "dist/ has no entry document";
    const auto keys = dist_keys();
    const auto script = std::find_if(keys.begin(), keys.end(), [](const std::string& key) {
        return key.starts_with("/assets/") && key.ends_with(".js");
    });
    if (script == keys.end()) GTEST_SKIP() << "dist/ has no script under /assets/";
    // First checks that the script is served on the page origin itself. That way the entry
    // document returned below comes from the origin check and not from a missing file.
    EXPECT_EQ(asset(url_for(*script)).sha256, hex(digest(read_file(DIST.string() + *script))));

    const std::string entry_sha = hex(digest(read_file(DIST / "index.html")));
    // Each of these addresses changes the origin one way: a longer host name, an explicit port, an
    // extra host label, another host, or another scheme.
    for (const std::string origin :
         {"pelmar://localhostX", "pelmar://localhost:1", "pelmar://localhost.example",
          "pelmar://example.com", "https://localhost"}) {
        SCOPED_TRACE(origin);
        const Answer answer = asset(origin + *script);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.sha256, entry_sha);
        EXPECT_EQ(answer.header("Content-Type"), "text/html");
    }
}

TEST(AssetHostcall, EntryDocumentPolicyListsTheBuildsScriptHashes) {
    if (!has_entry_document()) GTEST_SKIP() << "dist/ has no entry document";
    std::vector<std::string> hashes;
    // Expected sources, in key order: the hash of every .js and .mjs file in dist/, then one
    // empty-text hash for each script element.
    for (const std::string& key : dist_keys()) {
        if (key.ends_with(".js") || key.ends_with(".mjs"))
            hashes.push_back(hash_source(read_file(DIST.string() + key)));
    }
    // The entry document loads every script from a file, so each element's text is empty.
    const std::string document = read_file(DIST / "index.html");
    std::string lower = document;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t elements = 0;
    // A lower-cased copy makes the count case-insensitive. Every occurrence of "<script" counts,
    // one per element found.
    for (std::size_t at = lower.find("<script"); at != std::string::npos;
         at = lower.find("<script", at + 1))
        ++elements;
    for (std::size_t i = 0; i < elements; ++i) hashes.push_back(hash_source(""));

    const std::string policy = asset("pelmar://localhost/").header("Content-Security-Policy");
    const std::size_t start = policy.find("script-src ");
    ASSERT_NE(start, std::string::npos) << policy;
    // Takes the script-src directive up to the next ';'. If no ';' follows, find returns npos and
    // substr takes the rest of the policy.
    std::istringstream words(policy.substr(start, policy.find(';', start) - start));
    std::vector<std::string> sources;
    for (std::string word; words >> word;) sources.push_back(word);
    // The word "script-src" itself, then 11 other sources, then the hashes. The hashes must form
    // the tail in exactly the order built above.
    ASSERT_EQ(sources.size(), 1 + 11 + hashes.size()) << policy;
    EXPECT_EQ(std::vector<std::string>(sources.end() - static_cast<std::ptrdiff_t>(hashes.size()),
                                       sources.end()),
              hashes);
    // Seven semicolons with none at the end means exactly eight directives.
    EXPECT_EQ(std::count(policy.begin(), policy.end(), ';'), 7) << policy;
    EXPECT_FALSE(policy.ends_with(";"));
}

// Without an entry document there is nothing to fall back to, so both the root and a missing
// script must give a bare 404 with no headers and an empty body.
TEST(AssetHostcall, WithoutAnEntryDocumentEveryMissIs404) {
    if (has_entry_document()) GTEST_SKIP() << "dist/ has an entry document";
    for (const char* url : {"pelmar://localhost/", "pelmar://localhost/assets/x.js"}) {
        const Answer answer = asset(url);
        EXPECT_EQ(answer.status, 404) << url;
        EXPECT_TRUE(answer.headers.empty()) << url;
        EXPECT_EQ(answer.length, 0u) << url;
    }
}

}  // namespace

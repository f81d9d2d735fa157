// The build-time generator: the fixture table it produced holds every file of the fixture folder,
// its hashes agree with the openssl command, and the program itself copes with a missing folder,
// writes the same text for the same input and leaves an up-to-date output alone.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture_assets.hpp"
#include "support/shell.hpp"

namespace fs = std::filesystem;

namespace {

using pelmar::test::ProcessRun;

// Appending " 2>&1" merges the program's standard error into `out`, so the `<< r.out` after a
// failed assertion shows the program's own diagnostics.
ProcessRun run(const std::string& line) { return pelmar::test::run_shell(line + " 2>&1"); }

std::string quote(const std::string& text) { return pelmar::test::shell_quote(text); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The hash source as the openssl command computes it.
std::string openssl_hash_of_file(const fs::path& path) {
    // The digest is piped through base64 in binary form, and base64 ends its output with a
    // newline, which the loop below strips before the value is wrapped.
    const ProcessRun r =
        run("openssl dgst -sha256 -binary < " + quote(path.string()) + " | base64");
    EXPECT_EQ(r.status, 0);
    // The wrapped form is quote, "sha256-", 44 base64 characters for 32 digest bytes, then quote:
    // 1 + 7 + 44 + 1 = 53 characters, the length checked for every hash below.
    std::string digest = r.out;
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    return "'sha256-" + digest + "'";
}

// printf '%s' writes the text with no trailing newline and no escape processing, so the empty
// string hashes empty input, the value expected for an external script element.
std::string openssl_hash_of_text(const std::string& text) {
    const ProcessRun r =
        run("printf '%s' " + quote(text) + " | openssl dgst -sha256 -binary | base64");
    EXPECT_EQ(r.status, 0);
    std::string digest = r.out;
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    return "'sha256-" + digest + "'";
}

// Each key is "/" followed by the path relative to the fixture folder with forward slashes, for
// example "/docs/index.html"; directories are skipped.
std::vector<std::string> fixture_keys() {
    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(PELMAR_FIXTURE_DIST)) {
        if (!entry.is_regular_file()) continue;
        std::string key(1, '/');
        key += entry.path().lexically_relative(PELMAR_FIXTURE_DIST).generic_string();
        keys.push_back(std::move(key));
    }
    // Sorting in std::string byte order lets the tests compare keys with the generated table index
    // by index, which assumes the table is ordered the same way.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A private scratch folder per test, removed afterwards.
class ScratchFolder : public ::testing::Test {
  protected:
    // mkdtemp rewrites the XXXXXX part of the array in place, which is why the pattern is a
    // writable char array and not a literal pointer.
    void SetUp() override {
        char pattern[] = "/tmp/embed-assets-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every scratch run uses the namespace "scratch"; `extra` is appended unquoted, so it may
    // carry several arguments.
    ProcessRun generate(const fs::path& dist, const fs::path& output,
                        const std::string& extra = "") {
        return run(quote(EMBED_ASSETS_PATH) + " --dist " + quote(dist.string()) + " --output " +
                   quote(output.string()) + " --namespace scratch " + extra);
    }

    fs::path dir_;
};

TEST(EmbedAssets, FixtureTableHoldsEveryFileCompressed) {
    const auto table = pelmar::fixture::asset_table();
    const std::vector<std::string> keys = fixture_keys();
    // The counts must match before the loop, since `table.assets[i]` is indexed by the keys'
    // positions.
    ASSERT_EQ(table.assets.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        const auto& asset = table.assets[i];
        EXPECT_EQ(asset.path, keys[i]);
        const std::string original = read_file(std::string(PELMAR_FIXTURE_DIST) + keys[i]);
        EXPECT_EQ(asset.size, original.size());
        // The buffer is 16 bytes larger than the original, so output slightly longer than the file
        // still decodes and shows up as a content mismatch rather than a decoder failure.
        std::string decoded(original.size() + 16, '\0');
        std::size_t decoded_size = decoded.size();
        // On entry `decoded_size` is the buffer's capacity; on success the decoder sets it to the
        // number of bytes it wrote, which the resize below keeps.
        ASSERT_EQ(BrotliDecoderDecompress(
                      asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                      &decoded_size, reinterpret_cast<uint8_t*>(decoded.data())),
                  BROTLI_DECODER_RESULT_SUCCESS);
        decoded.resize(decoded_size);
        EXPECT_EQ(decoded, original);
    }
}

TEST(EmbedAssets, ScriptFileHashesAgreeWithOpenssl) {
    std::vector<std::string> want;
    for (const std::string& key : fixture_keys()) {
        // Only .js and .mjs files count, in sorted key order, so the table's global hashes must
        // follow the same order.
        if (key.ends_with(".js") || key.ends_with(".mjs")) {
            want.push_back(openssl_hash_of_file(std::string(PELMAR_FIXTURE_DIST) + key));
        }
    }
    const auto hashes = pelmar::fixture::asset_table().global_script_hashes;
    // The fixture folder holds exactly four script files; a change to the fixture changes this
    // count.
    ASSERT_EQ(want.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), want);
    for (const std::string& hash : want) EXPECT_EQ(hash.size(), 53u);
}

TEST(EmbedAssets, ScriptElementHashesAgreeWithOpenssl) {
    const std::string empty = openssl_hash_of_text("");
    const struct {
        std::string key;
        std::vector<std::string> hashes;
    } want[] = {
        // Inline text, a script inside SVG, an external script; the template's script is not part
        // of the document.
        {"/docs/index.html",
         {openssl_hash_of_text("window.helpLoaded = true;"),
          openssl_hash_of_text("console.log(\"svg\")"), empty}},
        {"/index.html", {empty, empty}},
        {"/legacy.html", {}},
    };
    // Rows are compared in order, and a document with no script elements, such as "/legacy.html",
    // still gets a row with an empty list.
    const auto html = pelmar::fixture::asset_table().html_script_hashes;
    ASSERT_EQ(html.size(), std::size(want));
    for (std::size_t i = 0; i < html.size(); ++i) {
        EXPECT_EQ(html[i].path, want[i].key);
        EXPECT_EQ(std::vector<std::string>(html[i].hashes.begin(), html[i].hashes.end()),
                  want[i].hashes)
            << want[i].key;
    }
}

TEST_F(ScratchFolder, MissingFolderGivesAnEmptyTableThatCompiles) {
    const fs::path output = dir_ / "table.cpp";
    // A dist folder that does not exist is not an error: the generator exits with 0 and writes
    // empty initializers.
    const ProcessRun r = generate(dir_ / "no-such-dist", output);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string source = read_file(output);
    EXPECT_NE(source.find("EMBEDDED_ASSETS{}"), std::string::npos);
    EXPECT_NE(source.find("GLOBAL_SCRIPT_HASHES{}"), std::string::npos);
    EXPECT_NE(source.find("HTML_SCRIPT_HASHES{}"), std::string::npos);
    // -fsyntax-only with -Werror checks that the generated text compiles without warnings, and the
    // -I path lets its includes of the project's headers resolve.
    const ProcessRun compiled =
        run(quote(PELMAR_CXX_COMPILER) + " -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I " +
            quote(std::string(PELMAR_SOURCE_DIR) + "/src") + " " + quote(output.string()));
    EXPECT_EQ(compiled.status, 0) << compiled.out;
}

TEST_F(ScratchFolder, SameInputSameTextAndUpToDateOutputIsLeftAlone) {
    const fs::path dist = dir_ / "dist";
    // The fixture is copied so the test can change a file without touching the shared fixture
    // folder.
    fs::copy(PELMAR_FIXTURE_DIST, dist, fs::copy_options::recursive);
    const fs::path first = dir_ / "first.cpp";
    const fs::path second = dir_ / "second.cpp";
    ASSERT_EQ(generate(dist, first).status, 0);
    ASSERT_EQ(generate(dist, second).status, 0);
    // Two runs on the same folder must produce byte-identical text.
    EXPECT_EQ(read_file(first), read_file(second));
    const ProcessRun compiled =
        run(quote(PELMAR_CXX_COMPILER) + " -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I " +
            quote(std::string(PELMAR_SOURCE_DIR) + "/src") + " " + quote(first.string()));
    EXPECT_EQ(compiled.status, 0) << compiled.out;

    // An unchanged folder: the file is not replaced (a rewrite goes through a rename).
    struct stat before {};
    ASSERT_EQ(stat(first.c_str(), &before), 0);
    ASSERT_EQ(generate(dist, first).status, 0);
    struct stat after {};
    ASSERT_EQ(stat(first.c_str(), &after), 0);
    // Equal inode numbers show that the generator did not write a new file over the old one.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // One changed byte: the table is written again.
    std::ofstream(dist / "sw.js", std::ios::binary | std::ios::app) << "\n";
    // A newline appended to sw.js changes its content, so this run must write a new table that now
    // differs from `second`.
    ASSERT_EQ(generate(dist, first).status, 0);
    EXPECT_NE(read_file(first), read_file(second));
    const std::string source = read_file(first);
    const std::size_t row = source.find("{\"/sw.js\", {ASSET_");
    ASSERT_NE(row, std::string::npos);
    // The last field of the row is the file size, 40 after the one-byte append; the row is taken
    // from the start of the match up to the end of its line.
    EXPECT_TRUE(source.substr(row, source.find('\n', row) - row).ends_with(", 40u},"));
}

TEST_F(ScratchFolder, FileNamesCannotEscapeTheGeneratedSource) {
    const fs::path dist = dir_ / "dist";
    fs::create_directories(dist);
    // The name holds a quote, a backslash, a newline and a question mark; the compile check below
    // fails if any of them reaches the generated source unescaped.
    std::ofstream(dist / "a\"b\\c\nd?.js", std::ios::binary) << "x";
    // An HTML file with an inline script also puts a row in the HTML script-hash table, so
    // escaping is checked there too.
    std::ofstream(dist / "index.html", std::ios::binary) << "<script>a</script>";
    const fs::path output = dir_ / "table.cpp";
    ASSERT_EQ(generate(dist, output).status, 0);
    const ProcessRun compiled =
        run(quote(PELMAR_CXX_COMPILER) + " -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I " +
            quote(std::string(PELMAR_SOURCE_DIR) + "/src") + " " + quote(output.string()));
    EXPECT_EQ(compiled.status, 0) << compiled.out;
}

TEST_F(ScratchFolder, BadArgumentsAndUnusableFoldersFail) {
    // A run with no arguments, or one without --namespace, is a usage error and exits with 2.
    EXPECT_EQ(run(quote(EMBED_ASSETS_PATH)).status, 2);
    EXPECT_EQ(run(quote(EMBED_ASSETS_PATH) + " --dist x --output y").status, 2);
    std::ofstream(dir_ / "plain-file") << "x";
    // A dist path that is a plain file exits with 1 and leaves no output behind.
    EXPECT_EQ(generate(dir_ / "plain-file", dir_ / "out.cpp").status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
}

}  // namespace

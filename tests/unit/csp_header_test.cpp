// The compiled policy's shape and the header built from it: hash sources appended to script-src.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_assets.hpp"
#include "main/build_settings.hpp"
#include "main/content_security_policy.hpp"

namespace {

using pelmar::AssetTable;
using pelmar::HtmlScriptHashes;

// One parsed directive: its name, then its sources in the order they appear.
struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits "a b; c d" (directives separated by exactly "; ") into directives.
std::vector<Directive> directives_of(const std::string& text, const std::string& separator) {
    std::vector<Directive> out;
    std::size_t start = 0;
    while (start < text.size()) {
        // When no further separator exists, the last piece runs to the end of text.
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        // istringstream splits on any white space, so runs of blanks inside a piece collapse. The
        // first word is the name, and the rest are sources.
        std::istringstream words(text.substr(start, end - start));
        Directive d;
        words >> d.name;
        for (std::string w; words >> w;) d.sources.push_back(w);
        // A piece holding only white space still adds a Directive, with an empty name and no
        // sources.
        out.push_back(d);
        // A separator at the very end moves start to text.size(), so no empty trailing directive
        // is added.
        start = end + separator.size();
    }
    return out;
}

// The hash source the header adds for a script whose text is empty, used once for each such script
// in the fixture's entry document.
const std::string EMPTY_TEXT_HASH = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

bool contains(const std::vector<std::string>& sources, const std::string& source) {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// The compiled policy must end in ";" and use single spaces with no empty directives, so that
// stripping the final ";" and splitting on "; " recovers every directive exactly.
TEST(CspHeader, CompiledPolicyHoldsEightDirectivesInOrder) {
    const std::string policy(pelmar::CONTENT_SECURITY_POLICY);
    ASSERT_TRUE(policy.ends_with(";"));
    EXPECT_EQ(policy.find("  "), std::string::npos);
    EXPECT_EQ(policy.find(";;"), std::string::npos);
    const auto directives = directives_of(policy.substr(0, policy.size() - 1), "; ");

    const struct {
        std::string name;
        std::size_t count;
        std::vector<std::string> leading;
    } expected[] = {
        {"default-src", 3, {"'self'", "pelmar:", "localhost:*"}},
        {"script-src", 11, {"'self'", "'unsafe-inline'", "'unsafe-eval'", "blob:"}},
        {"style-src", 5, {"'self'", "'unsafe-inline'"}},
        {"font-src", 4, {"'self'"}},
        {"img-src", 11, {"'self'", "data:", "blob:"}},
        {"connect-src", 20, {"'self'"}},
        {"worker-src", 2, {"'self'", "blob:"}},
        {"child-src", 5, {"'self'", "blob:"}},
    };
    ASSERT_EQ(directives.size(), std::size(expected));
    for (std::size_t i = 0; i < directives.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(directives[i].name, expected[i].name);
        EXPECT_EQ(directives[i].sources.size(), expected[i].count);
        for (std::size_t j = 0; j < expected[i].leading.size(); ++j) {
            EXPECT_EQ(directives[i].sources[j], expected[i].leading[j]);
        }
        for (std::size_t j = expected[i].leading.size(); j < directives[i].sources.size(); ++j) {
            const std::string& source = directives[i].sources[j];
            if (source == "data:") continue;
            EXPECT_TRUE(source.starts_with("https://") || source.starts_with("wss://*.")) << source;
        }
    }
    // font-src is the one directive checked to end in data:.
    EXPECT_EQ(directives[3].sources.back(), "data:");

    // The storage bucket and the maker's domain are the first and fourth PDF hosts.
    const std::string bucket(pelmar::build_settings::ALLOWED_PDF_HOSTS[0]);
    const std::string maker(pelmar::build_settings::ALLOWED_PDF_HOSTS[3]);
    const auto& img = directives[4].sources;
    // These checks pin exact indexes, so reordering the compiled policy's sources breaks them even
    // if the set of sources stays the same.
    EXPECT_EQ(img[5], "https://" + bucket);
    EXPECT_EQ(img.back(), "https://*." + maker);
    const auto& connect = directives[5].sources;
    EXPECT_EQ(connect[13], "https://" + maker);
    EXPECT_EQ(connect[14], "https://*." + maker);
    // The realtime database appears as an https source in script-src and connect-src and once as
    // wss.
    ASSERT_TRUE(connect[15].starts_with("wss://*."));
    // The realtime domain is read from the wss source rather than written out here, so the https
    // checks follow whatever domain the policy holds.
    const std::string realtime_domain = connect[15].substr(std::string("wss://*.").size());
    EXPECT_EQ(connect[6], "https://*." + realtime_domain);
    // One connect-src source names a host ending in "-default-rtdb." followed by that same domain.
    EXPECT_TRUE(connect[7].starts_with("https://") &&
                connect[7].ends_with("-default-rtdb." + realtime_domain));
    EXPECT_TRUE(contains(directives[1].sources, "https://*." + realtime_domain));
    EXPECT_TRUE(connect[9].starts_with("https://us-central1-"));
}

// For the fixture's entry document, script-src is the compiled sources, then every global hash in
// table order, then the document's own hashes. Every other directive is copied unchanged.
TEST(CspHeader, EntryDocumentGetsGlobalThenDocumentHashes) {
    const AssetTable table = pelmar::fixture::asset_table();
    const std::string policy(pelmar::CONTENT_SECURITY_POLICY);
    const auto compiled = directives_of(policy.substr(0, policy.size() - 1), "; ");
    // The path is looked up in the table as given, leading slash included.
    const auto header = directives_of(pelmar::csp_header_for("/index.html", table), "; ");
    ASSERT_EQ(header.size(), compiled.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        EXPECT_EQ(header[i].name, compiled[i].name);
        if (header[i].name != "script-src") {
            EXPECT_EQ(header[i].sources, compiled[i].sources) << header[i].name;
            continue;
        }
        std::vector<std::string> want = compiled[i].sources;
        want.insert(want.end(), table.global_script_hashes.begin(),
                    table.global_script_hashes.end());
        want.push_back(EMPTY_TEXT_HASH);  // two external scripts, each with empty text
        want.push_back(EMPTY_TEXT_HASH);
        EXPECT_EQ(header[i].sources, want);
        // 11 is the compiled script-src count pinned in the previous test, so this also fixes
        // where the added hashes start.
        EXPECT_EQ(header[i].sources.size(), 11u + table.global_script_hashes.size() + 2);
    }
}

// Passing the policy text as the third argument replaces the compiled policy, so parsing rules can
// be checked on short inputs.
TEST(CspHeader, HeaderForCustomPoliciesAndTables) {
    const std::string_view global[] = {"'sha256-G1'", "'sha256-G2'"};
    const std::string_view page[] = {"'sha256-P1'", "'sha256-G1'"};
    const HtmlScriptHashes html[] = {{"/page.html", page}, {"/empty.html", {}}};
    // Aggregate-initialized with an empty first member, the two global hashes and the per-document
    // list; no_hashes leaves all three empty.
    const AssetTable table{{}, global, html};
    const AssetTable no_hashes{};

    // The cases show the rules. Hashes are appended even when already present. 'self' is added
    // after the configured sources only when hashes are appended and it is missing. An unknown
    // document gets only the global hashes. White space collapses, empty pieces and a trailing ";"
    // are dropped, and only the first script-src changes.
    const struct {
        std::string name;
        std::string policy;
        std::string key;
        const AssetTable* table;
        std::string header;
    } cases[] = {
        {"global then document hashes, duplicates kept",
         "default-src 'self'; script-src 'self' 'sha256-G2';", "/page.html", &table,
         "default-src 'self'; script-src 'self' 'sha256-G2' 'sha256-G1' 'sha256-G2' 'sha256-P1' "
         "'sha256-G1'"},
        {"self added after the configured sources",
         "script-src https://a.example; img-src data:", "/empty.html", &table,
         "script-src https://a.example 'self' 'sha256-G1' 'sha256-G2'; img-src data:"},
        {"unknown document gets the global hashes only", "script-src 'self'", "/other.html", &table,
         "script-src 'self' 'sha256-G1' 'sha256-G2'"},
        {"no hashes leaves script-src alone", "script-src https://a.example;", "/page.html",
         &no_hashes, "script-src https://a.example"},
        {"white space and empty pieces", "  default-src \t 'self'  ;; ;\nscript-src\t'self'  ; ",
         "/x.html", &no_hashes, "default-src 'self'; script-src 'self'"},
        {"only the first script-src, the one a browser reads",
         "script-src 'self'; script-src 'none'", "/x.html", &table,
         "script-src 'self' 'sha256-G1' 'sha256-G2'; script-src 'none'"},
        {"directive order kept", "img-src data:; script-src 'self'; worker-src blob:", "/page.html",
         &no_hashes, "img-src data:; script-src 'self'; worker-src blob:"},
    };
    for (const auto& c : cases) {
        // The output joins directives with "; " and has no trailing ";", unlike the compiled
        // policy.
        EXPECT_EQ(pelmar::csp_header_for(c.key, *c.table, c.policy), c.header) << c.name;
    }
}

// With an empty table nothing is appended, so the only difference from the compiled policy is the
// dropped final ";".
TEST(CspHeader, WithoutHashesTheHeaderIsThePolicyItself) {
    const std::string header = pelmar::csp_header_for("/index.html", AssetTable{});
    EXPECT_EQ(header + ";", pelmar::CONTENT_SECURITY_POLICY);
}

}  // namespace

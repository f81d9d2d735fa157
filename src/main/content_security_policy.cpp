/*
 * Builds the policy header in three steps: it parses the policy text into directives, adds the
 * script hashes from an asset table to the first script-src, and writes the directives back out.
 * parse_policy and split_words only cut the text at ';' and at policy white space, so directive
 * names and sources are kept byte for byte.
 */
#include "main/content_security_policy.hpp"

#include <algorithm>
#include <vector>

namespace pelmar {
namespace {

struct Directive {
    std::string_view name;
    std::vector<std::string_view> sources;
};

bool is_policy_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\x0c';
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_policy_white_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_policy_white_space(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The policy's directives in their order; pieces without a name are dropped.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The <= lets the piece after the last ';' be read. For "a b;" that piece is empty and
    // dropped, which leaves one directive.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::vector<std::string_view> words = split_words(policy.substr(start, end - start));
        if (!words.empty()) {
            Directive directive{words.front(), {}};
            directive.sources.assign(words.begin() + 1, words.end());
            directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return directives;
}

}  // namespace

std::string csp_header_for(std::string_view key, const AssetTable& table, std::string_view policy) {
    std::vector<Directive> directives = parse_policy(policy);

    // Global hashes come first, then those of the first table entry whose path equals `key`.
    std::vector<std::string_view> hashes(table.global_script_hashes.begin(),
                                         table.global_script_hashes.end());
    for (const HtmlScriptHashes& document : table.html_script_hashes) {
        if (document.path == key) {
            hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
            break;
        }
    }
    // Without hashes the policy is only written back out, which normalizes the separators but
    // changes no source.
    if (!hashes.empty()) {
        for (Directive& directive : directives) {
            // A policy without script-src gets no hashes at all.
            if (directive.name != "script-src") continue;
            // When 'self' is missing, it goes after the existing sources and before the hashes.
            if (std::find(directive.sources.begin(), directive.sources.end(), "'self'") ==
                directive.sources.end()) {
                directive.sources.push_back("'self'");
            }
            directive.sources.insert(directive.sources.end(), hashes.begin(), hashes.end());
            break;  // a browser only reads the first script-src
        }
    }

    std::string header;
    // The output has no trailing ';': "script-src 'self';" with hash h becomes "script-src 'self'
    // h".
    for (const Directive& directive : directives) {
        if (!header.empty()) header += "; ";
        header += directive.name;
        for (std::string_view source : directive.sources) {
            header += ' ';
            header += source;
        }
    }
    return header;
}

std::string csp_header_for(std::string_view key) {
    return csp_header_for(key, production_asset_table());
}

}  // namespace pelmar

// embed-assets: turns the web build's output folder into C++ source that the host compiles in.
//
//   embed-assets --dist DIR --output FILE.cpp --namespace NS [--header FILE.hpp]
//
// Every regular file under DIR becomes one table entry keyed by its path with a leading "/",
// stored as one Brotli stream (quality 11) together with its original size. Every .js/.mjs file
// adds the CSP hash source of its bytes to the global script-hash list; every .html file gets the
// hash sources of its <script> elements' text, in document order. The walk is sorted, so the same
// folder always gives the same source text. A folder that does not exist gives an empty table.
//
// The output starts with a fingerprint of the inputs (this program, the namespace and every file);
// when it matches, the output is left untouched so the build does not recompile the table.
#include <brotli/encode.h>
#include <gumbo.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/sha256.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int BROTLI_QUALITY = 11;

struct Options {
    fs::path dist;
    fs::path output;
    std::optional<fs::path> header;
    std::string name_space;
};

struct InputFile {
    std::string key;  // "/" + path relative to the folder, forward slashes
    std::string bytes;
};

struct Entry {
    std::string key;
    std::string compressed;
    std::size_t size = 0;
};

struct HtmlHashes {
    std::string key;
    std::vector<std::string> hashes;
};

int fail(const std::string& message) {
    std::cerr << "embed-assets: " << message << "\n";
    return 1;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// "'sha256-<standard base64 of the digest>'"
std::string hash_source(std::string_view bytes) {
    const std::string digest = pelmar::tools::sha256(bytes);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length =
        EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(digest.data()),
                        static_cast<int>(digest.size()));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), length) + "'";
}

std::optional<std::string> brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 only for absurd sizes
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                               &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(out_size);
    return out;
}

// Concatenated text of every text node below `node`, as the DOM's textContent would give it.
void append_text(const GumboNode* node, std::string& out) {
    switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            out += node->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            for (unsigned i = 0; i < node->v.element.children.length; ++i) {
                append_text(static_cast<const GumboNode*>(node->v.element.children.data[i]), out);
            }
            break;
        default:
            break;
    }
}

// Pre-order walk of the document tree. A template's content is not part of the document, so its
// scripts are not collected (the browser never runs them from there).
void collect_scripts(const GumboNode* node, std::vector<std::string>& hashes) {
    if (node->type == GUMBO_NODE_DOCUMENT) {
        for (unsigned i = 0; i < node->v.document.children.length; ++i) {
            collect_scripts(static_cast<const GumboNode*>(node->v.document.children.data[i]),
                            hashes);
        }
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT) return;
    if (node->v.element.tag == GUMBO_TAG_SCRIPT) {
        std::string text;
        append_text(node, text);
        hashes.push_back(hash_source(text));
    }
    for (unsigned i = 0; i < node->v.element.children.length; ++i) {
        collect_scripts(static_cast<const GumboNode*>(node->v.element.children.data[i]), hashes);
    }
}

std::vector<std::string> html_script_hashes(std::string_view document) {
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, document.data(), document.size());
    std::vector<std::string> hashes;
    collect_scripts(output->document, hashes);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return hashes;
}

// All regular files under `dist`, sorted by key. A missing folder is an empty build.
std::optional<std::vector<InputFile>> walk(const fs::path& dist, std::string& error) {
    std::vector<InputFile> files;
    std::error_code ec;
    if (!fs::exists(dist, ec)) return files;
    if (!fs::is_directory(dist, ec)) {
        error = dist.string() + " is not a folder";
        return std::nullopt;
    }
    for (auto it = fs::recursive_directory_iterator(dist, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string relative = it->path().lexically_relative(dist).generic_string();
        auto bytes = read_file(it->path());
        if (!bytes) {
            error = "cannot read " + it->path().string();
            return std::nullopt;
        }
        std::string key(1, '/');
        key += relative;
        files.push_back({std::move(key), std::move(*bytes)});
    }
    if (ec) {
        error = "cannot walk " + dist.string() + ": " + ec.message();
        return std::nullopt;
    }
    std::sort(files.begin(), files.end(),
              [](const InputFile& a, const InputFile& b) { return a.key < b.key; });
    return files;
}

std::string fingerprint(const Options& options, const std::vector<InputFile>& files) {
    std::string material = read_file("/proc/self/exe").value_or("");
    material += '\0' + options.name_space + '\0';
    for (const InputFile& file : files) {
        material += file.key + '\0' + std::to_string(file.bytes.size()) + '\0' + file.bytes;
    }
    return pelmar::tools::sha256_hex(material);
}

// A C++ string literal (split into adjacent pieces) holding `bytes` exactly. Printable ASCII goes
// in as itself; everything else, and the characters that need care, as three-digit octal escapes,
// which never swallow a following digit.
void write_literal(std::ostream& out, std::string_view bytes) {
    constexpr std::size_t LINE = 96;
    std::string line(1, '"');
    if (bytes.empty()) {
        out << "        \"\"";
        return;
    }
    bool first = true;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            line.push_back(static_cast<char>(c));
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            line += escape;
        }
        if (line.size() >= LINE) {
            out << (first ? "" : "\n") << "        " << line << '"';
            first = false;
            line.assign(1, '"');
        }
    }
    if (line.size() > 1) out << (first ? "" : "\n") << "        " << line << '"';
}

// `text` with anything but printable ASCII shown as "?", safe inside a // comment.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return out;
}

std::string short_literal(std::string_view text) {
    std::ostringstream out;
    write_literal(out, text);
    std::string s = out.str();
    // Short texts fit on one line; drop the indentation write_literal adds.
    return s.substr(s.find('"'));
}

std::string generate_source(const Options& options, const std::string& print,
                            const std::vector<Entry>& entries,
                            const std::vector<std::string>& global_hashes,
                            const std::vector<HtmlHashes>& html_hashes) {
    std::ostringstream out;
    out << "// Generated by embed-assets from the web build's output folder. Do not edit.\n";
    out << "// fingerprint: " << print << "\n";
    out << "#include <span>\n#include <string_view>\n\n#include \"main/embedded_assets.hpp\"\n\n";
    out << "namespace " << options.name_space << " {\n";
    out << "namespace {\n\n";
    out << "using pelmar::EmbeddedAsset;\nusing pelmar::HtmlScriptHashes;\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << printable(entries[i].key) << ": " << entries[i].compressed.size()
            << " bytes stored, " << entries[i].size << " bytes of file\n";
        out << "constexpr char ASSET_" << i << "[] =\n";
        write_literal(out, entries[i].compressed);
        out << ";\n\n";
    }
    if (!entries.empty()) {
        out << "constexpr EmbeddedAsset ASSETS[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out << "    {" << short_literal(entries[i].key) << ", {ASSET_" << i << ", sizeof ASSET_"
                << i << " - 1}, " << entries[i].size << "u},\n";
        }
        out << "};\n\n";
    }
    if (!global_hashes.empty()) {
        out << "constexpr std::string_view GLOBAL_HASHES[] = {\n";
        for (const std::string& hash : global_hashes) out << "    " << short_literal(hash) << ",\n";
        out << "};\n\n";
    }
    for (std::size_t i = 0; i < html_hashes.size(); ++i) {
        if (html_hashes[i].hashes.empty()) continue;
        out << "constexpr std::string_view HTML_HASHES_" << i << "[] = {\n";
        for (const std::string& hash : html_hashes[i].hashes)
            out << "    " << short_literal(hash) << ",\n";
        out << "};\n\n";
    }
    if (!html_hashes.empty()) {
        out << "constexpr HtmlScriptHashes HTML_HASHES[] = {\n";
        for (std::size_t i = 0; i < html_hashes.size(); ++i) {
            out << "    {" << short_literal(html_hashes[i].key) << ", ";
            if (html_hashes[i].hashes.empty()) {
                out << "{}";
            } else {
                out << "HTML_HASHES_" << i;
            }
            out << "},\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\n";
    out << "extern const std::span<const pelmar::EmbeddedAsset> EMBEDDED_ASSETS"
        << (entries.empty() ? "{}" : " = ASSETS") << ";\n";
    out << "extern const std::span<const std::string_view> GLOBAL_SCRIPT_HASHES"
        << (global_hashes.empty() ? "{}" : " = GLOBAL_HASHES") << ";\n";
    out << "extern const std::span<const pelmar::HtmlScriptHashes> HTML_SCRIPT_HASHES"
        << (html_hashes.empty() ? "{}" : " = HTML_HASHES") << ";\n\n";
    out << "}  // namespace " << options.name_space << "\n";
    return out.str();
}

std::string generate_header(const Options& options, const std::string& print) {
    std::ostringstream out;
    out << "// Generated by embed-assets. Do not edit.\n";
    out << "// fingerprint: " << print << "\n";
    out << "#pragma once\n\n#include <span>\n#include <string_view>\n\n#include "
           "\"main/embedded_assets.hpp\"\n\n";
    out << "namespace " << options.name_space << " {\n\n";
    out << "extern const std::span<const pelmar::EmbeddedAsset> EMBEDDED_ASSETS;\n";
    out << "extern const std::span<const std::string_view> GLOBAL_SCRIPT_HASHES;\n";
    out << "extern const std::span<const pelmar::HtmlScriptHashes> HTML_SCRIPT_HASHES;\n\n";
    out << "inline pelmar::AssetTable asset_table() {\n"
        << "    return {EMBEDDED_ASSETS, GLOBAL_SCRIPT_HASHES, HTML_SCRIPT_HASHES};\n}\n\n";
    out << "}  // namespace " << options.name_space << "\n";
    return out.str();
}

bool has_fingerprint(const fs::path& path, const std::string& print) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    return in && line == "// fingerprint: " + print;
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
bool write_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    fs::rename(temporary, path, ec);
    return !ec;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        if (arg == "--dist") {
            options.dist = value;
        } else if (arg == "--output") {
            options.output = value;
        } else if (arg == "--header") {
            options.header = fs::path(value);
        } else if (arg == "--namespace") {
            options.name_space = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.dist.empty() || options.output.empty() || options.name_space.empty())
        return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: embed-assets --dist DIR --output FILE.cpp --namespace NS [--header "
                     "FILE.hpp]\n";
        return 2;
    }
    std::string error;
    const auto files = walk(options->dist, error);
    if (!files) return fail(error);

    const std::string print = fingerprint(*options, *files);
    if (has_fingerprint(options->output, print) &&
        (!options->header || has_fingerprint(*options->header, print))) {
        return 0;
    }

    // Brotli at its highest quality is the slow part; compress the files side by side on a few
    // workers, each taking the next file in turn.
    std::vector<std::optional<std::string>> compressed_files(files->size());
    std::atomic<std::size_t> next{0};
    const unsigned worker_count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < worker_count; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < files->size(); i = next++) {
                compressed_files[i] = brotli_compress((*files)[i].bytes);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<Entry> entries;
    std::vector<std::string> global_hashes;
    std::vector<HtmlHashes> html_hashes;
    for (std::size_t i = 0; i < files->size(); ++i) {
        const InputFile& file = (*files)[i];
        if (!compressed_files[i]) return fail("cannot compress " + file.key);
        entries.push_back({file.key, std::move(*compressed_files[i]), file.bytes.size()});
        if (ends_with(file.key, ".js") || ends_with(file.key, ".mjs"))
            global_hashes.push_back(hash_source(file.bytes));
        if (ends_with(file.key, ".html"))
            html_hashes.push_back({file.key, html_script_hashes(file.bytes)});
    }

    if (!write_file(options->output,
                    generate_source(*options, print, entries, global_hashes, html_hashes))) {
        return fail("cannot write " + options->output.string());
    }
    if (options->header && !write_file(*options->header, generate_header(*options, print))) {
        return fail("cannot write " + options->header->string());
    }
    return 0;
}

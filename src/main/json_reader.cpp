#include "main/json_reader.hpp"

#include <optional>
#include <string>

#include "base/text.hpp"

namespace pelmar {

namespace {

constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";

// The code unit of a "\uXXXX" escape starting at `at`, or nullopt when there is none there.
std::optional<unsigned> unicode_escape_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const int digit = hex_digit_value(text[k]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every lone surrogate escape inside a string literal replaced by "\ufffd", or
// nullopt when it holds none (the common case, which then costs no copy). Anything that is not
// well-formed is left as it stands for the parser to refuse.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
    std::optional<std::string> rewritten;
    std::size_t copied = 0;  // text before this offset is already in `rewritten`
    bool in_string = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (!in_string) {
            if (c == '"') in_string = true;
            ++at;
            continue;
        }
        if (c == '"') {
            in_string = false;
            ++at;
            continue;
        }
        if (c != '\\') {
            ++at;
            continue;
        }
        const auto unit = unicode_escape_at(text, at);
        if (!unit) {
            at += 2;  // a two-character escape such as \" or \\, or a malformed one
            continue;
        }
        if (is_high_surrogate(*unit)) {
            const auto next = unicode_escape_at(text, at + 6);
            if (next && is_low_surrogate(*next)) {
                at += 12;  // a pair
                continue;
            }
        } else if (!is_low_surrogate(*unit)) {
            at += 6;
            continue;
        }
        if (!rewritten) {
            rewritten.emplace();
            rewritten->reserve(text.size());
        }
        rewritten->append(text.substr(copied, at - copied));
        rewritten->append(REPLACEMENT_ESCAPE);
        at += 6;
        copied = at;
    }
    if (rewritten) rewritten->append(text.substr(copied));
    return rewritten;
}

}  // namespace

nlohmann::json read_json(std::string_view text) {
    if (auto rewritten = replace_lone_surrogate_escapes(text))
        return nlohmann::json::parse(*rewritten, nullptr, false);
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace pelmar

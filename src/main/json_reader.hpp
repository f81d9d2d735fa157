// Reading JSON text as the page's JSON.stringify writes it.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace pelmar {

// Parses `text` as one JSON value. A \u escape of a lone UTF-16 surrogate (a high surrogate not
// followed by a low surrogate escape, or a low surrogate without a high one before it) reads as
// U+FFFD, the character a browser's UTF-8 encoder writes for it; a surrogate pair still reads as
// its code point. JavaScript strings may hold lone surrogates, and JSON.stringify writes them as
// such escapes. Gives a discarded value when the text is not JSON; never throws.
nlohmann::json read_json(std::string_view text);

}  // namespace pelmar

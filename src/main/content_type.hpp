// The Content-Type that an app-scheme response carries: file signatures first, then the
// requested path's extension.
#pragma once

#include <string_view>

namespace pelmar {

// The type for one response: the body's signature unless `path` ends with ".svg", otherwise the
// extension of `path` (text after its last "."), "text/html" when the extension is unknown.
std::string_view content_type_for(std::string_view body, std::string_view path);

}  // namespace pelmar

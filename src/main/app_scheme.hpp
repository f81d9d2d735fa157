// Answers the web view's requests under the app scheme from the embedded asset table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmar {

struct AppSchemeResponse {
    std::uint16_t status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

AppSchemeResponse handle_app_scheme_request(std::string_view url);

}  // namespace pelmar

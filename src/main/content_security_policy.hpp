// The content security policy that every HTML document under the app scheme carries.
#pragma once

#include <string>
#include <string_view>

#include "main/content_security_policy_text.hpp"
#include "main/embedded_assets.hpp"

namespace pelmar {

// Eight directives, each "name source ...;", separated by single blanks. The host names come from
// the build settings.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    build_settings::CONTENT_SECURITY_POLICY_TEXT;

// The policy header's value for the HTML document stored under `key`: `policy` with every global
// script hash and then the document's own script-element hashes appended to script-src ("'self'"
// put first when missing). Directives are joined by "; ".
std::string csp_header_for(std::string_view key, const AssetTable& table,
                           std::string_view policy = CONTENT_SECURITY_POLICY);

// The same for the tables the host was built with.
std::string csp_header_for(std::string_view key);

}  // namespace pelmar

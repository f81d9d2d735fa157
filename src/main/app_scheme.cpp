#include "main/app_scheme.hpp"

namespace pelmar {

AppSchemeResponse handle_app_scheme_request(std::string_view) { return {}; }

}  // namespace pelmar

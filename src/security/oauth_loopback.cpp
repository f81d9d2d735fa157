#include "security/oauth_loopback.hpp"

namespace pelmar::security {

boost::asio::awaitable<Result<std::string>> iniciar_oauth_loopback(OAuthSettings) {
    co_return fail("Autenticación OAuth no disponible en esta versión");
}

}  // namespace pelmar::security

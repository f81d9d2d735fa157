// The security commands the bridge answers, and the one settings record they run with.
#pragma once

#include "security/app_signature.hpp"
#include "security/oauth_loopback.hpp"

namespace pelmar::security {

// Everything the security commands can be given. The defaults are the shipped wiring, except the
// deployment's settings (the app signature key), which the application hands down from its build
// settings; tests and the developer CLI replace single members. A new security command keeps its
// settings here.
struct CommandSettings {
    SignatureSettings signature;  // obtener_firma_secreta
    OAuthSettings oauth;          // iniciar_oauth_loopback
};

}  // namespace pelmar::security

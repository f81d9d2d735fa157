# The content security policy's host values (cache settings) and the generated policy text.

# Host values of the policy's sources. Each is a bare lower-case host or domain; "any subdomain"
# sources are written "https://*.<domain>".
function(pelmar_policy_host variable default description)
  set(${variable} "${default}" CACHE STRING "${description}")
  if(NOT "${${variable}}" MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
    message(FATAL_ERROR "${variable} must be a lower-case host name, not '${${variable}}'")
  endif()
endfunction()

pelmar_policy_host(BACKEND_PROJECT_ID "pelmar-pos" "Backend project id (database, functions and hosting hosts)")
pelmar_policy_host(CSP_CLOUD_API_DOMAIN "googleapis.com" "Cloud provider's API domain")
pelmar_policy_host(CSP_CLOUD_STATIC_DOMAIN "gstatic.com" "Cloud provider's static-content domain")
pelmar_policy_host(CSP_CLOUD_APIS_HOST "apis.google.com" "Cloud provider's APIs host")
pelmar_policy_host(CSP_CLOUD_MAIN_HOST "www.google.com" "Cloud provider's main web host")
pelmar_policy_host(CSP_CLOUD_MAIN_DOMAIN "google.com" "Cloud provider's main web domain")
pelmar_policy_host(CSP_BOT_PROTECTION_HOST "www.recaptcha.net" "Bot-protection service host")
pelmar_policy_host(CSP_WEB_FONT_STYLESHEET_HOST "fonts.googleapis.com" "Web-font stylesheet host")
pelmar_policy_host(CSP_WEB_FONT_FILE_HOST "fonts.gstatic.com" "Web-font file host")
pelmar_policy_host(CSP_REALTIME_DATABASE_DOMAIN "firebaseio.com" "Backend realtime-database domain")
pelmar_policy_host(CSP_STORAGE_BUCKET_DOMAIN "appspot.com" "Backend storage-bucket domain")
pelmar_policy_host(CSP_STORAGE_API_HOST "firebasestorage.googleapis.com" "Backend storage API host")
pelmar_policy_host(CSP_USER_CONTENT_DOMAIN "googleusercontent.com" "Cloud provider's user-content domain")
pelmar_policy_host(CSP_CONTAINER_SERVICE_DOMAIN "run.app" "Cloud provider's serverless container domain")
pelmar_policy_host(CSP_SIGN_IN_API_HOST "identitytoolkit.googleapis.com" "Backend sign-in API host")
pelmar_policy_host(CSP_TOKEN_HOST "securetoken.googleapis.com" "Backend token-exchange host")
pelmar_policy_host(CSP_FUNCTIONS_DOMAIN "cloudfunctions.net" "Cloud functions domain")
pelmar_policy_host(CSP_HOSTING_APP_DOMAIN "firebaseapp.com" "Backend hosting app domain")
pelmar_policy_host(CSP_HOSTING_WEB_DOMAIN "web.app" "Backend hosting web domain")
pelmar_policy_host(CSP_PAYMENT_SDK_HOST "sdk.mercadopago.com" "Card-payment provider's script host")
pelmar_policy_host(CSP_PAYMENT_API_HOST "api.mercadopago.com" "Card-payment provider's API host")
pelmar_policy_host(CSP_PAYMENT_DOMAIN "mercadopago.com" "Card-payment provider's domain")

# The app scheme; src/main/app_scheme.hpp names the same scheme (a test checks they agree).
set(PELMAR_APP_SCHEME "pelmar")
# The project's storage bucket and the maker's domain are the first and fourth PDF hosts.
list(GET ALLOWED_PDF_HOSTS 0 _bucket_host)
list(GET ALLOWED_PDF_HOSTS 3 _maker_domain)
set(_realtime_database_host "${BACKEND_PROJECT_ID}-default-rtdb.${CSP_REALTIME_DATABASE_DOMAIN}")
set(_functions_host "us-central1-${BACKEND_PROJECT_ID}.${CSP_FUNCTIONS_DOMAIN}")
set(_hosting_host "${BACKEND_PROJECT_ID}.${CSP_HOSTING_WEB_DOMAIN}")

set(_policy_directives
    "default-src 'self' ${PELMAR_APP_SCHEME}: localhost:*"
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: https://*.${CSP_CLOUD_API_DOMAIN} \
https://*.${CSP_CLOUD_STATIC_DOMAIN} https://${CSP_CLOUD_APIS_HOST} https://${CSP_CLOUD_MAIN_HOST} \
https://${CSP_BOT_PROTECTION_HOST} https://*.${CSP_REALTIME_DATABASE_DOMAIN} https://${CSP_PAYMENT_SDK_HOST}"
    "style-src 'self' 'unsafe-inline' https://${CSP_WEB_FONT_STYLESHEET_HOST} https://*.${CSP_CLOUD_API_DOMAIN} \
https://*.${CSP_CLOUD_STATIC_DOMAIN}"
    "font-src 'self' https://${CSP_WEB_FONT_FILE_HOST} https://*.${CSP_CLOUD_STATIC_DOMAIN} data:"
    "img-src 'self' data: blob: https://*.${CSP_CLOUD_API_DOMAIN} https://*.${CSP_CLOUD_STATIC_DOMAIN} \
https://${_bucket_host} https://*.${CSP_STORAGE_BUCKET_DOMAIN} https://${CSP_STORAGE_API_HOST} \
https://*.${CSP_USER_CONTENT_DOMAIN} https://*.${CSP_PAYMENT_DOMAIN} https://*.${_maker_domain}"
    "connect-src 'self' https://*.${CSP_CONTAINER_SERVICE_DOMAIN} https://*.${CSP_CLOUD_API_DOMAIN} \
https://*.${CSP_CLOUD_STATIC_DOMAIN} https://${CSP_SIGN_IN_API_HOST} https://${CSP_TOKEN_HOST} \
https://*.${CSP_REALTIME_DATABASE_DOMAIN} https://${_realtime_database_host} https://*.${CSP_FUNCTIONS_DOMAIN} \
https://${_functions_host} https://${_hosting_host} https://*.${CSP_HOSTING_APP_DOMAIN} \
https://*.${CSP_HOSTING_WEB_DOMAIN} https://${_maker_domain} https://*.${_maker_domain} \
wss://*.${CSP_REALTIME_DATABASE_DOMAIN} https://${CSP_PAYMENT_API_HOST} https://*.${CSP_PAYMENT_DOMAIN} \
https://${CSP_CLOUD_MAIN_HOST} https://${CSP_BOT_PROTECTION_HOST}"
    "worker-src 'self' blob:"
    "child-src 'self' blob: https://*.${CSP_CLOUD_MAIN_DOMAIN} https://${CSP_BOT_PROTECTION_HOST} \
https://*.${CSP_PAYMENT_DOMAIN}")
list(JOIN _policy_directives "; " PELMAR_CONTENT_SECURITY_POLICY)
string(APPEND PELMAR_CONTENT_SECURITY_POLICY ";")
file(CONFIGURE OUTPUT ${PELMAR_GENERATED_DIR}/main/content_security_policy_text.hpp CONTENT
"// Generated at configure time from the CMake cache. Do not edit.
#pragma once

#include <string_view>

namespace pelmar::build_settings {

inline constexpr std::string_view CONTENT_SECURITY_POLICY_TEXT =
    \"@PELMAR_CONTENT_SECURITY_POLICY@\";

}  // namespace pelmar::build_settings
" @ONLY)


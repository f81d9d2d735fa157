// The security commands the bridge answers.
#pragma once

#include "security/app_signature.hpp"
#include "security/oauth_loopback.hpp"

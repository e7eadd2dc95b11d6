// Which URLs may receive the device's credentials (a registration with its token hash and
// verifier, a refresh token, a signed proof): only https URLs whose host is one of the
// control-plane hosts of this build, and, in the development configuration, http or https
// URLs of a loopback host (127.0.0.0/8, [::1], localhost). A URL with user information is
// never allowed. Callers check before anything is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace control_url {

struct Policy {
  // Host names (lower case, no port) that may receive credentials over https.
  std::vector<std::string> https_hosts;
  // The development configuration: loopback hosts over http or https, any port.
  bool allow_loopback = false;
};

// True in the development configuration: the environment variable TARVIK_DEVELOPMENT is
// exactly "1".
bool development_configuration();

// The policy over these https hosts (lower-cased here), with loopback allowed in the
// development configuration. Callers pass the functions hosts of the build's gateway
// configuration (gateway::builtin_config().prod_host and .staging_host).
Policy build_policy(std::vector<std::string> https_hosts);

// Success when `url` may receive credentials under `policy`; otherwise the error
// "not a control-plane URL of this build".
base::Status check(std::string_view url, const Policy& policy);

}  // namespace control_url

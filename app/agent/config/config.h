// The application's configuration: where the control plane and the product's pages are.
//
// One place for the addresses the agent is allowed to use on the user's behalf:
//   - the control plane's sign-in pages (`control_hosts`) and functions
//     (`functions_hosts`, the hosts of the gateway configuration of this build), reached
//     over https only; an enrollment names them and nothing else;
//   - the product's public web site and its console, the only pages the windows may open.
// `release()` holds the values of this build. `development()` is the same configuration
// that also allows loopback addresses (http or https, any port) for the control plane and
// its functions, for the tests and the local demo against the stand-in control plane. The
// agent runs the development configuration only when it is switched on explicitly: the
// environment variable TARVIK_DEVELOPMENT set to exactly "1" (the switch the sign-in and
// the credential checks read too).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/identity_checks/control_url.h"

namespace app_config {

struct Config {
  bool development = false;
  // https hosts (lower case, no port) of the control plane's sign-in pages.
  std::vector<std::string> control_hosts;
  // https hosts of the control plane's functions.
  std::vector<std::string> functions_hosts;
  // The product's public web site and its console: https base addresses ending in "/".
  std::string website_base;
  std::string console_base;
  // The development configuration only: the loopback control plane an enrollment goes to
  // in place of the addresses the front end has fixed (TARVIK_DEV_CONTROL_URL, used for
  // both), so that the program's own window can enroll against a stand-in control plane.
  std::string dev_enroll_url;

  // What an enrollment may name as its control URL / functions URL.
  control_url::Policy control_policy() const;
  control_url::Policy functions_policy() const;
  // The console's address without its final "/" (what the console links open).
  std::string console_address() const;
};

// The values of this build.
Config release();
// release() with loopback control-plane addresses allowed, and TARVIK_DEV_CONTROL_URL as
// the enrollment's address when it names a loopback host.
Config development();
// The explicit development switch: TARVIK_DEVELOPMENT is exactly "1".
bool development_switch();
// development() when the switch is on, else release(); read once per process.
const Config& current();

}  // namespace app_config

#include "app/agent/config/config.h"

#include <cstdlib>

#include "app/pipeline/gateway/gateway.h"  // the functions hosts of this build (TARVIK_GATEWAY_*_HOST)

// The control plane's sign-in pages and the console of the two deployments; configuration
// of the build.
#ifndef TARVIK_CONTROL_PROD_HOST
#define TARVIK_CONTROL_PROD_HOST "console.welvi.ai"
#endif
#ifndef TARVIK_CONTROL_STAGING_HOST
#define TARVIK_CONTROL_STAGING_HOST "console.staging.welvi.ai"
#endif
#ifndef TARVIK_WEBSITE_BASE
#define TARVIK_WEBSITE_BASE "https://morvenet.welvi.ai/"
#endif
#ifndef TARVIK_CONSOLE_BASE
#define TARVIK_CONSOLE_BASE "https://" TARVIK_CONTROL_PROD_HOST "/"
#endif

namespace app_config {

control_url::Policy Config::control_policy() const { return control_url::Policy{control_hosts, development}; }

control_url::Policy Config::functions_policy() const { return control_url::Policy{functions_hosts, development}; }

std::string Config::console_address() const {
  std::string s = console_base;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Config release() {
  Config c;
  c.control_hosts = {TARVIK_CONTROL_PROD_HOST, TARVIK_CONTROL_STAGING_HOST};
  c.functions_hosts = {TARVIK_GATEWAY_PROD_HOST, TARVIK_GATEWAY_STAGING_HOST};
  c.website_base = TARVIK_WEBSITE_BASE;
  c.console_base = TARVIK_CONSOLE_BASE;
  return c;
}

Config development() {
  Config c = release();
  c.development = true;
  if (const char* url = std::getenv("TARVIK_DEV_CONTROL_URL"))
    if (control_url::check(url, control_url::Policy{{}, true})) c.dev_enroll_url = url;
  return c;
}

bool development_switch() { return control_url::development_configuration(); }

const Config& current() {
  static const Config config = development_switch() ? development() : release();
  return config;
}

}  // namespace app_config

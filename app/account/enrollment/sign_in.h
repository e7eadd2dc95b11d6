// The browser sign-in: PKCE (S256) over a loopback redirect. The sign-in makes a code
// verifier and an Ed25519 device key, listens on an ephemeral port of 127.0.0.1, opens the
// control plane's sign-in page and waits up to 600 s for the browser to come back to
// /callback with a token_hash; the registration (register_device) turns it into an
// enrolled device and the PolicyView that the enroll command answers. The browser is then
// sent to "/desktop/enrolled" or "/desktop/enrollment-failed" of the control plane.
//
// Only functions URLs that may receive credentials (control_url::check: the known
// control-plane hosts over https; loopback hosts in the development configuration) are
// used: any other is refused before a socket is opened or a request is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/device_state/device_state.h"
#include "app/account/enrollment/browser.h"
#include "app/account/enrollment/types.h"
#include "app/account/secrets/keychain.h"
#include "app/account/session/session.h"
#include "base/clock.h"
#include "base/json.h"
#include "core/device_key/crypto_util.h"
#include "core/device_key/device_key.h"
#include "core/http/http_client.h"
#include "core/identity_checks/control_url.h"

namespace enrollment {

// The link callback of the enroll command: waiting false right after the browser could
// not be opened, true when 60 s passed after it was.
using LinkCallback = std::function<void(bool waiting, const std::string& url)>;

// The hardware identity of the device record (snapshot_model::serialize_hardware as a
// JSON object), or none when no device record can be built.
using HardwareIdentity = std::function<std::optional<base::Json>(Ownership ownership, std::int64_t unix_secs)>;

// Everything the sign-in, the registration and the hand-off reach; null members take
// the process's own.
struct Deps {
  const base::Clock* clock = nullptr;
  base::Sleeper* sleeper = nullptr;
  Opener opener;                       // empty: process_opener()
  http::Client* http = nullptr;        // empty: the default client
  session::SessionStore* session = nullptr;
  device_state::Store* device_state = nullptr;
  keychain::Keychain* keychain = nullptr;
  HardwareIdentity hardware_identity;  // empty: no device record
  std::optional<control_url::Policy> url_policy;  // none: credential_url_policy()
  crypto_util::RandomSource random;    // empty: the system's
  // How often a session write refused after a positive answer is tried in all.
  int session_store_attempts = 3;
};

// The known functions hosts of this build (those of the gateway configuration), and
// loopback hosts in the development configuration.
control_url::Policy credential_url_policy();

std::expected<PolicyView, EnrollmentError> run_sign_in(std::string_view control_url, std::string_view functions_url,
                                                      Ownership ownership, const LinkCallback& on_link,
                                                      const Deps& deps = {});

// The same with the front end's personal flag.
inline std::expected<PolicyView, EnrollmentError> run_sign_in(std::string_view control_url,
                                                             std::string_view functions_url, bool personal,
                                                             const LinkCallback& on_link, const Deps& deps = {}) {
  return run_sign_in(control_url, functions_url, personal ? Ownership::personal : Ownership::corporate, on_link, deps);
}

// The registration, run by the sign-in while the browser's connection is open.
std::expected<PolicyView, EnrollmentError> register_device(std::string_view functions_url, std::string_view token_hash,
                                                          std::string_view code_verifier,
                                                          const device_key::SigningKey& key,
                                                          std::string_view public_key, Ownership ownership,
                                                          const Deps& deps = {});

namespace detail {
// Deps with every empty member filled with the process's own.
struct Resolved {
  const base::Clock& clock;
  base::Sleeper& sleeper;
  Opener opener;
  http::Client& http;
  session::SessionStore& session;
  device_state::Store& device_state;
  keychain::Keychain& keychain;
  HardwareIdentity hardware_identity;
  control_url::Policy url_policy;
  crypto_util::RandomSource random;
  int session_store_attempts;
};
Resolved resolve(const Deps& deps);
}  // namespace detail

}  // namespace enrollment

#include "app/account/enrollment/sign_in.h"

#include <array>

#include "app/pipeline/gateway/gateway.h"
#include "app/account/secrets/content.h"
#include "app/agent/services/standing.h"
#include "core/logging/logging.h"
#include "platform/identity.h"

namespace enrollment {

namespace detail {

Resolved resolve(const Deps& d) {
  return Resolved{
      d.clock ? *d.clock : base::system_clock(),
      d.sleeper ? *d.sleeper : base::real_sleeper(),
      d.opener ? d.opener : process_opener(),
      d.http ? *d.http : http::default_client(),
      d.session ? *d.session : session::process(),
      d.device_state ? *d.device_state : device_state::process(),
      d.keychain ? *d.keychain : keychain::process(),
      d.hardware_identity,
      d.url_policy ? *d.url_policy : credential_url_policy(),
      d.random ? d.random : crypto_util::system_random_source(),
      d.session_store_attempts < 1 ? 1 : d.session_store_attempts,
  };
}

}  // namespace detail

control_url::Policy credential_url_policy() {
  const gateway::GatewayConfig& config = gateway::builtin_config();
  return control_url::build_policy({config.prod_host, config.staging_host});
}

namespace {

// "<non-JSON N-byte body>" unless the body is JSON with a string member "error".
std::string rejection_message(const std::string& body) {
  if (auto json = base::parse_strict(body))
    if (const std::string* e = base::find_string(*json, "error")) return *e;
  return "<non-JSON " + std::to_string(body.size()) + "-byte body>";
}

std::string status_with_reason(long status) {
  std::string text = std::to_string(status);
  const std::string_view reason = http::reason_phrase(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

}  // namespace

std::expected<PolicyView, EnrollmentError> register_device(std::string_view functions_url, std::string_view token_hash,
                                                          std::string_view code_verifier,
                                                          const device_key::SigningKey& key,
                                                          std::string_view public_key, Ownership ownership,
                                                          const Deps& deps) {
  detail::Resolved d = detail::resolve(deps);
  // Only a URL that may receive the token hash and the verifier is used; nothing is stored
  // or sent for any other.
  if (auto allowed = control_url::check(functions_url, d.url_policy); !allowed)
    return std::unexpected(EnrollmentError::network(allowed.error().message));

  // 1. The device key item, fresh for this enrolment.
  std::array<std::uint8_t, 4> suffix{};
  if (!d.random(suffix)) return std::unexpected(EnrollmentError::keychain("the device key (OSStatus -3106)"));
  const std::string item = std::string(device_key::kDefaultKeyItem) + "." + hex_lower(suffix);
  std::string seed = key.seed_hex();

  // 2. Stored bound to Windows Hello when possible, else plainly.
  bool presence_protected = d.keychain.write_item_protected(item, seed);
  if (!presence_protected) {
    logging::warn(kLogTarget,
                  "enrollment: presence-gated key store failed; storing non-presence key (device will not qualify for AAL2)");
    const int code = d.keychain.write_item(item, seed);
    if (code != 0) {
      crypto_util::cleanse(seed);
      return std::unexpected(EnrollmentError::keychain("the device key (OSStatus " + std::to_string(code) + ")"));
    }
  }
  crypto_util::cleanse(seed);
  auto drop_key = [&] { (void)d.keychain.delete_item(item); };

  // 3. The cached session written back before anything is sent.
  if (!d.session.persist()) {
    drop_key();
    return std::unexpected(EnrollmentError::keychain("the device session"));
  }

  // 4. The device record's hardware identity.
  const std::int64_t now_ms = d.clock.now_ms();
  std::optional<base::Json> identity;
  if (d.hardware_identity) identity = d.hardware_identity(ownership, now_ms < 0 ? 0 : now_ms / 1000);
  if (!identity) logging::warn(kLogTarget, "enrollment: device identity not readable; enrolling without it");

  // 5. The body.
  EnrollmentRequest request{std::string(token_hash), std::string(code_verifier), std::string(public_key),
                            TARVIK_PLATFORM_WORD, presence_protected, ownership};
  auto body = build_request_body(request, identity);
  if (!body) {
    drop_key();
    return std::unexpected(EnrollmentError::network("request body: " + body.error().message));
  }

  // 6. The request.
  const std::string url = std::string(trim_trailing_slashes(functions_url)) + "/desktop-enrollment";
  auto answer = gateway::request_for_url_text(d.http, "POST", url).json(*body).timeout_ms(30'000).send();
  if (!answer) {
    drop_key();
    return std::unexpected(EnrollmentError::network(answer.error().message));
  }
  if (answer->status < 200 || answer->status > 299) {
    const std::string message = rejection_message(answer->body);
    logging::error(kLogTarget, "enrollment: desktop-enrollment " + status_with_reason(answer->status) +
                                   " \u2014 " + message);
    drop_key();
    return std::unexpected(EnrollmentError::rejected(static_cast<std::uint16_t>(answer->status), message));
  }
  auto response = deserialize_response(answer->body);
  if (!response) {
    drop_key();
    return std::unexpected(EnrollmentError::network(response.error().message));
  }

  // 7. The new session; a refused write is tried again before the key is given up.
  const std::string previous_item = d.session.device_key_service().value_or(std::string(device_key::kDefaultKeyItem));
  session::SessionSecrets before = d.session.snapshot();
  bool stored = false;
  for (int attempt = 1; attempt <= d.session_store_attempts && !stored; ++attempt) {
    if (attempt > 1) d.sleeper.sleep_ms(attempt == 2 ? 500 : 2'000, nullptr);
    stored = d.session.store_enrollment(*response, functions_url, presence_protected, item,
                                        ownership == Ownership::personal);
  }
  if (!stored) {
    d.session.revert_to(std::move(before));
    logging::error(kLogTarget, "enrollment: the device session could not be stored after the server accepted the "
                               "device; the new device key is removed");
    drop_key();
    return std::unexpected(EnrollmentError::keychain("the device session"));
  }
  if (previous_item != item) (void)d.keychain.delete_item(previous_item);

  // 8.-10. Organisation, display identity and role.
  d.device_state.set_org_id_from_enrollment(response->org_id);
  d.device_state.update(true, response->org_name, response->user_email, response->user_locale);
  d.session.set_user_role_from_enrollment(response->user_role ? &*response->user_role : nullptr);

  // 11. The device's standing changed: the loops that start by it look again.
  logging::info(kLogTarget, "enrollment: device " + response->device_id + " enrolled");
  services::standing::changed();
  return PolicyView{response->device_id,     response->enforcement_mode,    response->collection_level,
                    response->effective_level, response->collection_enforced, response->private_use_allowed};
}

}  // namespace enrollment

#include "app/account/enrollment/handoff.h"

#include "app/pipeline/gateway/gateway.h"
#include "core/device_key/device_key.h"
#include "core/session_docs/enrollment_answer.h"

namespace handoff {

std::string error_display(const HandoffError& e) {
  switch (e.kind) {
    case HandoffError::Kind::not_enrolled: return "device not enrolled";
    case HandoffError::Kind::key_unavailable: return "device key unavailable";
    case HandoffError::Kind::request_failed: return "handoff request failed: " + e.text;
    case HandoffError::Kind::rejected: return "server rejected handoff (status " + std::to_string(e.status) + ")";
  }
  return e.text;
}

namespace {

HandoffError failed(std::string text) { return HandoffError{HandoffError::Kind::request_failed, std::move(text), 0}; }

// Posts `body`; the answer's body of a 2xx status, else the failure.
std::expected<std::string, HandoffError> post(http::Client& client, const std::string& url, const base::Json& body) {
  auto answer = gateway::request_for_url(client, url).json(body).timeout_ms(30'000).send();
  if (!answer) return std::unexpected(failed(answer.error().message));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(HandoffError{HandoffError::Kind::rejected, {}, static_cast<std::uint16_t>(answer->status)});
  return std::move(answer->body);
}

}  // namespace

std::expected<std::string, HandoffError> request_handoff(const enrollment::Deps& deps) {
  enrollment::detail::Resolved d = enrollment::detail::resolve(deps);
  const auto device_id = d.session.device_id();
  const auto functions_url = d.session.functions_url();
  if (!device_id || !functions_url) return std::unexpected(HandoffError{HandoffError::Kind::not_enrolled, {}, 0});
  // The signed message goes only where credentials may.
  if (auto allowed = control_url::check(*functions_url, d.url_policy); !allowed)
    return std::unexpected(failed(allowed.error().message));
  const std::string url = std::string(enrollment::trim_trailing_slashes(*functions_url)) + "/device-user-handoff";

  auto nonce_body = post(d.http, url, base::Json{{"action", "nonce"}, {"device_id", *device_id}});
  if (!nonce_body) return std::unexpected(nonce_body.error());
  auto nonce = read_nonce_response(*nonce_body);
  if (!nonce) return std::unexpected(failed(nonce.error().message));

  auto key = d.session.read_device_key();
  if (!key) return std::unexpected(HandoffError{HandoffError::Kind::key_unavailable, {}, 0});
  auto signature = device_key::sign_ed25519(*key, device_key::handoff_message(*device_id, nonce->nonce));
  crypto_util::cleanse(*key);
  if (!signature) return std::unexpected(HandoffError{HandoffError::Kind::key_unavailable, {}, 0});

  auto token_body = post(d.http, url,
                         base::Json{{"action", "handoff"},
                                    {"device_id", *device_id},
                                    {"nonce", nonce->nonce},
                                    {"signature", *signature}});
  if (!token_body) return std::unexpected(token_body.error());
  auto token = read_handoff_response(*token_body);
  if (!token) return std::unexpected(failed(token.error().message));
  return std::move(token->token_hash);
}

}  // namespace handoff

#include "app/account/enrollment/types.h"

#include "app/account/secrets/content.h"
#include "core/device_key/crypto_util.h"

namespace enrollment {

std::string_view ownership_text(Ownership o) { return o == Ownership::personal ? "personal" : "corporate"; }

std::string_view error_code_name(const EnrollmentError& e) {
  switch (e.kind) {
    case EnrollmentError::Kind::bind: return "bind";
    case EnrollmentError::Kind::browser: return "browser";
    case EnrollmentError::Kind::timeout: return "timeout";
    case EnrollmentError::Kind::callback: return "callback";
    case EnrollmentError::Kind::network: return "network";
    case EnrollmentError::Kind::rejected: return "rejected";
    case EnrollmentError::Kind::keychain: return "keychain";
  }
  return "network";
}

std::string error_display(const EnrollmentError& e) {
  switch (e.kind) {
    case EnrollmentError::Kind::bind: return "could not bind loopback listener: " + e.text;
    case EnrollmentError::Kind::browser: return "could not open the browser for sign-in: " + e.text;
    case EnrollmentError::Kind::timeout: return "timed out waiting for the sign-in callback";
    case EnrollmentError::Kind::callback: return "invalid callback: " + e.text;
    case EnrollmentError::Kind::network: return "enrollment request failed: " + e.text;
    case EnrollmentError::Kind::rejected:
      return "server rejected enrollment (status " + std::to_string(e.status) + "): " + e.text;
    case EnrollmentError::Kind::keychain: return "could not store " + e.text + " in the Keychain";
  }
  return e.text;
}

std::string serialize_policy_view(const PolicyView& v) {
  std::string out = "{\"device_id\":";
  secret_file::append_json_string(out, v.device_id);
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    out += ",\"";
    out += key;
    out += "\":";
    if (value) secret_file::append_json_string(out, *value);
    else out += "null";
  };
  text("enforcement_mode", v.enforcement_mode);
  text("collection_level", v.collection_level);
  text("effective_level", v.effective_level);
  out += ",\"collection_enforced\":";
  out += v.collection_enforced.value_or(false) ? "true" : "false";
  out += ",\"private_use_allowed\":";
  out += v.private_use_allowed.value_or(false) ? "true" : "false";
  out += "}";
  return out;
}

base::Json serialize_request(const EnrollmentRequest& r) {
  base::Json body = base::Json::object();
  body["token_hash"] = r.token_hash;
  body["code_verifier"] = r.code_verifier;
  body["public_key"] = r.public_key;
  body["platform"] = r.platform;
  body["presence_protected"] = r.presence_protected;
  body["ownership"] = std::string(ownership_text(r.ownership));
  return body;
}

base::Result<base::Json> build_request_body(const EnrollmentRequest& request,
                                            const std::optional<base::Json>& hardware_identity) {
  base::Json body = serialize_request(request);
  if (hardware_identity) {
    if (!hardware_identity->is_object()) return base::fail("the hardware identity is not a JSON object");
    for (const auto& [key, value] : hardware_identity->items())
      if (!body.contains(key)) body[key] = value;
  }
  return body;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) { return crypto_util::hex_lower(bytes); }

std::string_view trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace enrollment

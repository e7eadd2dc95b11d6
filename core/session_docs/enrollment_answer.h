// The control plane's answers to the device registration and to the hand-off's two
// requests. Strict and pure readers: a repeated known member, a missing required one or a
// mistyped value refuses the answer; unknown members are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/session_docs/members.h"

namespace enrollment {

struct EnrollmentResponse {
  std::string device_id;
  std::string refresh_token;
  std::string access_token;
  std::int64_t expires_in = 0;  // read as sent: zero and negative values too
  std::optional<std::string> enforcement_mode;
  std::optional<std::string> collection_level;
  std::optional<std::string> effective_level;
  std::optional<bool> collection_enforced;
  std::optional<bool> private_use_allowed;
  std::optional<std::int64_t> otlp_port;  // not bounded here
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::string> user_email;
  session_docs::NullableText user_locale;  // absent, null or a text
  std::optional<base::Json> user_role;     // a present null is kept as JSON null
};

// Reads the body of the registration answer. Missing required members are reported in
// the order device_id, refresh_token, access_token, expires_in.
base::Result<EnrollmentResponse> deserialize_response(std::string_view body);

}  // namespace enrollment

namespace handoff {

struct NonceResponse {
  std::string nonce;
};

struct HandoffResponse {
  std::string token_hash;
};

// Each reads an object holding its one required string member (other members skipped),
// or an array whose single element is that string.
base::Result<NonceResponse> read_nonce_response(std::string_view body);
base::Result<HandoffResponse> read_handoff_response(std::string_view body);

}  // namespace handoff

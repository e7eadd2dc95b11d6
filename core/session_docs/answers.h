// The control plane's answers to the token rotation: the refresh answer (the rotated token
// pair and the organisation's policy) and the status answer (the revocation switch and
// the same policy fields). Both readers are strict and pure: a repeated key of the table,
// a missing required key or a value of the wrong type refuses the whole answer; unknown
// keys are skipped (their values must still be well-formed JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/session_docs/members.h"

namespace token {

struct RefreshResponse {
  std::string refresh_token;                           // 1
  std::string access_token;                            // 2
  std::int64_t expires_in = 0;                         // 3
  std::optional<std::string> durable_state;            // 4
  std::optional<std::string> enforcement_mode;         // 5
  std::optional<std::string> collection_level;         // 6
  std::optional<base::Json> rdl_flags;                 // 7
  std::optional<std::string> effective_level;          // 8
  std::optional<bool> collection_enforced;             // 9
  std::optional<bool> private_use_allowed;             // 10
  std::optional<base::Json> blocked_categories;        // 11
  std::optional<std::vector<std::string>> domains;     // 12
  std::optional<std::string> rdl_path_salt;            // 13
  std::optional<base::Json> account_detail;            // 14
  std::optional<base::Json> settings;                  // 15
  std::optional<std::string> org_id;                   // 16
  std::optional<std::string> org_name;                 // 17
  std::optional<std::string> user_email;               // 18
  session_docs::NullableText user_locale;              // 19: absent, null or a text
  std::optional<base::Json> user_role;                 // 20: a present null is kept as JSON null
};

struct StatusResponse {
  std::optional<std::string> durable_state;            // 1
  bool revoked = false;                                // 2
  std::optional<std::string> enforcement_mode;         // 3
  std::optional<std::string> collection_level;         // 4
  std::optional<base::Json> rdl_flags;                 // 5
  std::optional<std::string> effective_level;          // 6
  std::optional<bool> collection_enforced;             // 7
  std::optional<bool> private_use_allowed;             // 8
  std::optional<base::Json> blocked_categories;        // 9
  std::optional<std::vector<std::string>> domains;     // 10
  std::optional<std::string> rdl_path_salt;            // 11
  std::optional<base::Json> account_detail;            // 12
  std::optional<base::Json> settings;                  // 13
  std::optional<base::Json> user_role;                 // 14: a present null is kept as JSON null
};

// The number (1 to 20) of a refresh answer's key, compared byte for byte; none for any
// other key.
std::optional<unsigned> refresh_response_field(std::string_view key);
// The number (1 to 14) of a status answer's key; none for any other key.
std::optional<unsigned> status_response_field(std::string_view key);

// Reads the complete body of a 2xx answer to a refresh request.
base::Result<RefreshResponse> deserialize_refresh_response(std::string_view body);
// Reads the complete body of a 2xx answer to a status poll.
base::Result<StatusResponse> deserialize_status_response(std::string_view body);

}  // namespace token

// The device-to-user hand-off: the native-messaging host answers the browser extension
// with a token hash that the control plane issues to this enrolled device. Two requests to
// "/device-user-handoff": a nonce for the device, then the signature of
// "device-user-handoff:v1" LF device id LF nonce under the device key. Nothing is stored.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/account/enrollment/sign_in.h"

namespace handoff {

struct HandoffError {
  enum class Kind : std::uint8_t { not_enrolled, key_unavailable, request_failed, rejected };
  Kind kind = Kind::request_failed;
  std::string text;          // request_failed
  std::uint16_t status = 0;  // rejected
};

// "device not enrolled", "device key unavailable", "handoff request failed: {}",
// "server rejected handoff (status {})".
std::string error_display(const HandoffError& error);

// The token hash, or why there is none. Blocking (two requests of at most 30 s each).
std::expected<std::string, HandoffError> request_handoff(const enrollment::Deps& deps = {});

}  // namespace handoff

// What the sign-in and the registration share: the device's ownership, the failure of an
// enrolment, the policy record a successful sign-in returns, and the registration request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"

namespace enrollment {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::enrollment";

enum class Ownership : std::uint8_t { corporate = 0, personal = 1 };
// "corporate" or "personal".
std::string_view ownership_text(Ownership ownership);

struct EnrollmentError {
  enum class Kind : std::uint8_t { bind, browser, timeout, callback, network, rejected, keychain };
  Kind kind = Kind::network;
  std::string text;          // what bind, browser, callback, network and keychain carry
  std::uint16_t status = 0;  // rejected: the HTTP status (text is then the message)

  static EnrollmentError bind(std::string t) { return {Kind::bind, std::move(t), 0}; }
  static EnrollmentError browser(std::string t) { return {Kind::browser, std::move(t), 0}; }
  static EnrollmentError timeout() { return {Kind::timeout, {}, 0}; }
  static EnrollmentError callback(std::string t) { return {Kind::callback, std::move(t), 0}; }
  static EnrollmentError network(std::string t) { return {Kind::network, std::move(t), 0}; }
  static EnrollmentError rejected(std::uint16_t s, std::string m) { return {Kind::rejected, std::move(m), s}; }
  static EnrollmentError keychain(std::string t) { return {Kind::keychain, std::move(t), 0}; }
};

// "bind", "browser", "timeout", "callback", "network", "rejected" or "keychain".
std::string_view error_code_name(const EnrollmentError& error);
// "could not bind loopback listener: {}", "could not open the browser for sign-in: {}",
// "timed out waiting for the sign-in callback", "invalid callback: {}",
// "enrollment request failed: {}", "server rejected enrollment (status {}): {}",
// "could not store {} in the Keychain".
std::string error_display(const EnrollmentError& error);

struct PolicyView {
  std::string device_id;
  std::optional<std::string> enforcement_mode;
  std::optional<std::string> collection_level;
  std::optional<std::string> effective_level;
  std::optional<bool> collection_enforced;  // written false when absent
  std::optional<bool> private_use_allowed;  // written false when absent
};

// {"device_id":..,"enforcement_mode":..,"collection_level":..,"effective_level":..,
//  "collection_enforced":..,"private_use_allowed":..} in this order, absent texts as null.
std::string serialize_policy_view(const PolicyView& view);

struct EnrollmentRequest {
  std::string token_hash;
  std::string code_verifier;
  std::string public_key;  // 64 lower-case hexadecimal characters
  std::string platform = TARVIK_PLATFORM_WORD;
  bool presence_protected = false;
  Ownership ownership = Ownership::corporate;
};

// The six members as one JSON object.
base::Json serialize_request(const EnrollmentRequest& request);
// The request's members, then each member of the hardware identity (an object) whose name
// the body does not have yet; one flat object, members in byte order.
base::Result<base::Json> build_request_body(const EnrollmentRequest& request,
                                            const std::optional<base::Json>& hardware_identity);

// Two lower-case hexadecimal characters per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The URL without its trailing "/" characters.
std::string_view trim_trailing_slashes(std::string_view url);

}  // namespace enrollment

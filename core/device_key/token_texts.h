// The refresh request body, the retry wait and the log texts of the token rotation, and the
// decoder of the organisation's 32-byte path salt.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/device_key/device_key.h"

namespace token {

// {"action":"refresh","presence_protected":..,"refresh_token":..} and, with a proof,
// "device_id", "signature" and "signed_at" (an integer); members in byte order.
base::Json build_refresh_body(std::string_view refresh_token, bool presence_protected,
                              const std::optional<device_key::RefreshProof>& proof);

// The same body under the name the token rotation uses.
inline base::Json write_refresh_proof(std::string_view refresh_token, bool presence_protected,
                                      const std::optional<device_key::RefreshProof>& proof) {
  return build_refresh_body(refresh_token, presence_protected, proof);
}

// The wait before one more refresh attempt after a failed one: none once retried; else the
// smaller of 15 s and what is left of 45 s since the failure (zero when none is left).
std::optional<std::chrono::nanoseconds> next_wait_slice(std::chrono::nanoseconds elapsed, bool already_retried);

std::string log_refresh_started();
// "token: refresh ok (rotated, access valid {}s)"
std::string fmt_refresh_ok(std::int64_t access_valid_secs);
// "token: refresh gate phase={} allowed={}{}"; phases 0 awake, 1 sleep-announced,
// 2 dark-wake, 3 quitting.
std::string fmt_refresh_gate(int phase, bool allowed);
// "token: refresh proof signed={}"
std::string fmt_refresh_proof_signed(bool signed_proof);
// "token: un-enrolling (trigger={}, server_error={}, secs_since_failed_refresh={}): wiping
// local session + queue". The server error has every secret text replaced by "[SECRET]",
// passes log redaction, is cut to 120 characters and is written quoted with escapes.
std::string log_unenroll_trigger(bool revoked, const std::optional<std::string>& server_error,
                                 std::optional<std::uint64_t> secs_since_failed_refresh,
                                 const std::vector<std::string>& secrets);

// A text quoted with backslash escapes: \" \\ \n \r \t, and \u{hex} for characters that
// are not printable.
std::string quote_debug(std::string_view text);

// The organisation's path salt: exactly 44 characters of canonical standard Base64 that
// decode to 32 bytes; none otherwise.
std::optional<std::array<std::uint8_t, 32>> decode_base64_key32(std::string_view text);

}  // namespace token

// The token routes of the stand-in control plane: "POST /desktop-enrollment" with action
// "refresh" (rotates the token pair and answers the policy) and "status" (revocation and
// policy), and "POST /device-user-handoff" with action "nonce" (the hand-off's first step).
//
// Enrolled devices live in the shared state, under plane.state_mutex():
//
//   state["devices"][<device_id>] = {
//     "refresh_token":  "<current refresh token>",            required
//     "access_token":   "<current access token>",             required
//     "expires_in":     3600,            lifetime of the access tokens it is given (default 3600)
//     "revoked":        false,           true: refresh answers 401 "device_revoked", status revoked
//     "public_key":     "<64 hex>",      the device key's public key; proofs are verified with it
//     "org_id", "org_name", "user_email", "user_locale", "user_role":
//                       optional identity, sent with every refresh answer
//     "policy":         { ... }          optional members that override state["policy"] for
//                                        this device in refresh and status answers
//     -- written by these routes --
//     "previous_refresh_token": "<rotated away>", "previous_rotated_at_ms": <ms>,
//     "rotations":      <count of rotations>,
//     "handoff_nonce":  "<last nonce issued>"
//   }
//   state["policy"] = { ... }  the policy members every answer carries (durable_state,
//                    enforcement_mode, collection_level, effective_level, rdl_flags,
//                    collection_enforced, private_use_allowed, blocked_categories, domains,
//                    rdl_path_salt, account_detail, settings); filled with defaults on first use.
//
// A refresh presenting the token that was rotated away less than 45 s ago (the replay grace
// window) is answered with the current pair again, without a new rotation. Times are the
// plane's (Request::at_ms), so a held refresh rotates when its hold ends.
//
// A refresh that carries a proof (any of device_id, signed_at, signature) must carry all
// three; its device_id must name the device (any letter case), and the signature must be
// the device key's Ed25519 signature of the refresh proof message over the device's id in
// lower case, the presented refresh token and signed_at. Otherwise it is refused with 401
// and a reason: "proof_mismatch", "unknown_device_key" (the device has no public key) or
// "invalid_signature". A refresh without a proof is taken as the presence-protected
// devices send it.
#include <time.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "core/device_key/device_key.h"
#include "tools/devplane/devplane.h"

namespace devplane {
namespace {

constexpr std::int64_t kReplayGraceMs = 45'000;


std::string base64_of_hex(const std::string& hexs) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hexs.size(); i += 2) bytes += static_cast<char>(std::stoi(hexs.substr(i, 2), nullptr, 16));
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += abc[n >> 6 & 63];
    out += abc[n & 63];
  }
  if (bytes.size() - i == 2) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += abc[n >> 6 & 63];
    out += '=';
  } else if (bytes.size() - i == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += "==";
  }
  return out;
}

std::string http_date(std::int64_t at_ms) {
  const std::time_t t = static_cast<std::time_t>(at_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

Answer dated(Answer a, const Request& request) {
  a.headers["Date"] = http_date(request.at_ms);
  return a;
}

// The state's default policy, created on first use (caller holds the state mutex).
base::Json& default_policy(base::Json& state) {
  base::Json& policy = state["policy"];
  if (!policy.is_object()) {
    policy = base::Json{
        {"durable_state", "active"},
        {"enforcement_mode", "monitor"},
        {"collection_level", "activity"},
        {"effective_level", "activity"},
        {"rdl_flags",
         {{"rdl_ingest", true}, {"otel", true}, {"hooks", true}, {"transcripts", true}, {"cloud_agents", true},
          {"browser", true}}},
        {"collection_enforced", true},
        {"private_use_allowed", false},
        {"blocked_categories", base::Json::array()},
        {"domains", base::Json::array()},
        {"account_detail", "corporate"},
    };
  }
  if (!policy.contains("rdl_path_salt")) policy["rdl_path_salt"] = base64_of_hex(random_hex(32));
  return policy;
}

// The policy members of a device's answers: the defaults, then the device's own.
base::Json policy_for(base::Json& state, const base::Json& device) {
  base::Json out = default_policy(state);
  if (const base::Json* own = base::find_member(device, "policy"); own && own->is_object())
    for (const auto& [k, v] : own->items()) out[k] = v;
  return out;
}

base::Json& devices(base::Json& state) {
  base::Json& d = state["devices"];
  if (!d.is_object()) d = base::Json::object();
  return d;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Answer error_answer(int status, const char* error, const Request& request) {
  return dated(json_answer(status, {{"error", error}}), request);
}

// The refusal of the request's proof for this device, or none when the request carries
// no proof or a good one (the caller holds the state mutex).
std::optional<Answer> refuse_proof(const std::string& id, const base::Json& device, const base::Json& body,
                                   const std::string& token, const Request& request) {
  const std::string* proof_id = base::find_string(body, "device_id");
  const base::Json* signed_at = base::find_member(body, "signed_at");
  const std::string* signature = base::find_string(body, "signature");
  if (!base::find_member(body, "device_id") && !signed_at && !base::find_member(body, "signature"))
    return std::nullopt;
  if (proof_id && lower(*proof_id) != lower(id)) return error_answer(401, "proof_mismatch", request);
  if (!proof_id || !signed_at || !signed_at->is_number_unsigned() || !signature)
    return error_answer(400, "invalid_proof", request);
  const std::string* public_key = base::find_string(device, "public_key");
  if (!public_key) return error_answer(401, "unknown_device_key", request);
  const std::string message =
      device_key::refresh_proof_message(lower(id), token, signed_at->get<std::uint64_t>());
  if (!device_key::verify_ed25519(*public_key, message, *signature))
    return error_answer(401, "invalid_signature", request);
  return std::nullopt;
}

Answer refresh(DevPlane& plane, const Request& request) {
  const base::Json body = request.json();
  const std::string* token = base::find_string(body, "refresh_token");
  if (!token) return error_answer(400, "invalid_request", request);
  std::lock_guard lock(plane.state_mutex());
  base::Json& state = plane.state();
  for (auto& [id, device] : devices(state).items()) {
    const std::string* current = base::find_string(device, "refresh_token");
    const std::string* previous = base::find_string(device, "previous_refresh_token");
    const bool is_current = current && *current == *token;
    const bool is_replay = !is_current && previous && *previous == *token &&
                           request.at_ms - device.value("previous_rotated_at_ms", std::int64_t{0}) < kReplayGraceMs;
    if (!is_current && !is_replay) continue;
    if (device.value("revoked", false)) return error_answer(401, "device_revoked", request);
    if (auto refused = refuse_proof(id, device, body, *token, request)) return *refused;
    if (is_current) {
      device["previous_refresh_token"] = *current;
      device["previous_rotated_at_ms"] = request.at_ms;
      device["refresh_token"] = "rt-" + random_hex(16);
      device["access_token"] = "at-" + random_hex(16);
      device["rotations"] = device.value("rotations", 0) + 1;
    }
    base::Json answer = policy_for(state, device);
    answer["refresh_token"] = device["refresh_token"];
    answer["access_token"] = device["access_token"];
    answer["expires_in"] = device.value("expires_in", std::int64_t{3600});
    for (const char* key : {"org_id", "org_name", "user_email", "user_locale", "user_role"})
      if (device.contains(key)) answer[key] = device[key];
    return dated(json_answer(200, answer), request);
  }
  return error_answer(401, "invalid_refresh_token", request);
}

Answer status(DevPlane& plane, const Request& request) {
  const base::Json body = request.json();
  const std::string* token = base::find_string(body, "access_token");
  if (!token) return error_answer(400, "invalid_request", request);
  std::lock_guard lock(plane.state_mutex());
  base::Json& state = plane.state();
  for (auto& [id, device] : devices(state).items()) {
    const std::string* current = base::find_string(device, "access_token");
    if (!current || *current != *token) continue;
    if (device.value("revoked", false)) return dated(json_answer(200, {{"revoked", true}}), request);
    base::Json answer = policy_for(state, device);
    answer["revoked"] = false;
    if (device.contains("user_role")) answer["user_role"] = device["user_role"];
    return dated(json_answer(200, answer), request);
  }
  return error_answer(401, "invalid_access_token", request);
}

Answer nonce(DevPlane& plane, const Request& request) {
  const base::Json body = request.json();
  const std::string* id = base::find_string(body, "device_id");
  if (!id) return error_answer(400, "invalid_request", request);
  std::lock_guard lock(plane.state_mutex());
  base::Json& all = devices(plane.state());
  for (auto& [key, device] : all.items()) {
    if (lower(key) != lower(*id) || device.value("revoked", false)) continue;
    const std::string n = "n-" + random_hex(16);
    device["handoff_nonce"] = n;
    return dated(json_answer(200, {{"nonce", n}}), request);
  }
  return error_answer(404, "unknown_device", request);
}

void install(DevPlane& plane) {
  plane.route("POST", "/desktop-enrollment#refresh", refresh);
  plane.route("POST", "/desktop-enrollment#status", status);
  plane.route("POST", "/device-user-handoff#nonce", nonce);
}

DEVPLANE_ROUTES(install);

}  // namespace
}  // namespace devplane

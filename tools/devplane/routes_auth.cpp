// The sign-in routes of the stand-in control plane: the sign-in page "GET /auth", the
// result pages "GET /desktop/enrolled" and "GET /desktop/enrollment-failed", the device
// registration "POST /desktop-enrollment" (its body has no "action" member) and the
// hand-off's second step "POST /device-user-handoff" with action "handoff" (the first step,
// "nonce", lives with the token routes).
//
// A sign-in: "/auth?source=desktop&code_challenge=<S256 challenge>&redirect_uri=<loopback
// callback>" issues a token hash for the challenge, kept under plane.state_mutex() as
//
//   state["signins"][<token_hash>] = {"code_challenge": "...", "redirect_uri": "...",
//                                     "used": false}
//
// and answers a page with the link back to the callback (a person follows it). With
// Options::complete_signin the plane plays the browser itself: right after answering, it
// calls "<redirect_uri>?token_hash=<hash>" on a thread of its own and follows the agent's
// redirect to the result page. So a test hands the sign-in URL to the plane (an opener
// that GETs it) and the sign-in completes without a person.
//
// The registration checks the token hash (issued, not used), SHA-256 of the verifier
// against the challenge, the public key (64 hexadecimal characters), the platform word and
// the ownership, then adds the device in the shape the token routes document
// (state["devices"][<device_id>] with refresh_token, access_token, expires_in,
// public_key, org_id, org_name, user_email, user_locale, user_role) and answers the
// enrollment answer with the policy members of state["policy"] (defaults when unset).
// The identity given to new devices can be set in state["identity"].
//
// The hand-off's signature is verified: it must be the device key's Ed25519 signature of
// the hand-off message over the device id and nonce as sent, under the public key the
// device registered; otherwise 401 with the reason "unknown_device_key" or
// "invalid_signature" (the nonce stays issued).
#include <httplib.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "core/device_key/crypto_util.h"
#include "core/device_key/device_key.h"
#include "tools/devplane/devplane.h"

namespace devplane {
namespace {


std::string new_device_id() {
  std::string h = random_hex(16);
  h[12] = '4';
  h[16] = "89ab"[static_cast<unsigned char>(h[16]) % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

// The S256 code challenge of a verifier.
std::string code_challenge(const std::string& verifier) {
  const auto digest = crypto_util::sha256(verifier);
  return crypto_util::base64url_encode(digest);
}

Answer page(int status, const std::string& title, const std::string& body_html) {
  Answer a;
  a.status = status;
  a.content_type = "text/html; charset=utf-8";
  a.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" + title +
           "</h1>" + body_html + "</body></html>\n";
  return a;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// "http://127.0.0.1:<port>/callback" only: the port, else 0.
int loopback_callback_port(const std::string& uri) {
  constexpr std::string_view prefix = "http://127.0.0.1:", suffix = "/callback";
  if (!uri.starts_with(prefix) || !uri.ends_with(suffix)) return 0;
  const std::string digits = uri.substr(prefix.size(), uri.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int port = std::stoi(digits);
  return port > 0 && port <= 65535 ? port : 0;
}

// The browser's part: the callback, then the agent's redirect when it points back here.
void play_browser(int agent_port, std::string token_hash, std::string plane_host, int plane_port) {
  httplib::Client agent("127.0.0.1", agent_port);
  agent.set_connection_timeout(5, 0);
  agent.set_read_timeout(60, 0);
  auto answer = agent.Get("/callback?token_hash=" + token_hash);
  if (!answer || answer->status != 302) return;
  const std::string location = answer->get_header_value("Location");
  const std::string origin = "http://" + plane_host + ":" + std::to_string(plane_port);
  if (!location.starts_with(origin + "/")) return;
  httplib::Client plane(plane_host, plane_port);
  plane.set_connection_timeout(5, 0);
  (void)plane.Get(location.substr(origin.size()));
}

base::Json& object_member(base::Json& parent, const char* key) {
  base::Json& m = parent[key];
  if (!m.is_object()) m = base::Json::object();
  return m;
}

Answer auth(DevPlane& plane, const Request& request) {
  auto param = [&](const char* key) {
    auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : it->second;
  };
  const std::string challenge = param("code_challenge");
  const std::string redirect = param("redirect_uri");
  const int agent_port = loopback_callback_port(redirect);
  if (param("source") != "desktop" || challenge.size() != 43 || agent_port == 0)
    return page(400, "Sign-in request not valid", "<p>The sign-in link is incomplete.</p>");
  const std::string token_hash = "th-" + random_hex(16);
  {
    std::lock_guard lock(plane.state_mutex());
    object_member(plane.state(), "signins")[token_hash] = {
        {"code_challenge", challenge}, {"redirect_uri", redirect}, {"used", false}};
  }
  const std::string link = redirect + "?token_hash=" + token_hash;
  if (plane.options().complete_signin) {
    std::thread(play_browser, agent_port, token_hash, plane.options().host, plane.port()).detach();
    return page(200, "Signing in", "<p>The stand-in control plane completes this sign-in.</p>");
  }
  return page(200, "Sign in", "<p><a href=\"" + html_escape(link) + "\">Continue to the desktop agent</a></p>");
}

bool is_lower_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

Answer error_answer(int status, const char* error) { return json_answer(status, {{"error", error}}); }

Answer register_device(DevPlane& plane, const Request& request) {
  const base::Json body = request.json();
  const std::string* token_hash = base::find_string(body, "token_hash");
  const std::string* verifier = base::find_string(body, "code_verifier");
  const std::string* public_key = base::find_string(body, "public_key");
  const std::string* platform = base::find_string(body, "platform");
  const std::string* ownership = base::find_string(body, "ownership");
  const base::Json* presence = base::find_member(body, "presence_protected");
  if (!token_hash || !verifier || !public_key || !platform || !ownership || !presence || !presence->is_boolean())
    return error_answer(400, "invalid_request");
  if (!is_lower_hex64(*public_key)) return error_answer(400, "invalid_public_key");
  if (*platform != "linux" && *platform != "windows" && *platform != "macos") return error_answer(400, "invalid_platform");
  if (*ownership != "corporate" && *ownership != "personal") return error_answer(400, "invalid_ownership");

  std::lock_guard lock(plane.state_mutex());
  base::Json& state = plane.state();
  base::Json& signins = object_member(state, "signins");
  if (!signins.contains(*token_hash) || signins[*token_hash].value("used", false))
    return error_answer(403, "invalid_token_hash");
  base::Json& signin = signins[*token_hash];
  if (code_challenge(*verifier) != signin.value("code_challenge", std::string()))
    return error_answer(403, "invalid_code_verifier");
  signin["used"] = true;

  base::Json identity = {{"org_id", "5f0c7c1e-3b7a-4a39-9d43-2f7f1a9c0001"},
                         {"org_name", "Devplane Org"},
                         {"user_email", "dev@devplane.example"},
                         {"user_locale", "en"},
                         {"user_role", "member"}};
  if (const base::Json* own = base::find_member(state, "identity"); own && own->is_object())
    for (const auto& [k, v] : own->items()) identity[k] = v;
  const std::string device_id = new_device_id();
  base::Json device = identity;
  device["refresh_token"] = "rt-" + random_hex(16);
  device["access_token"] = "at-" + random_hex(16);
  device["expires_in"] = 3600;
  device["public_key"] = *public_key;
  device["presence_protected"] = *presence;
  device["ownership"] = *ownership;
  device["platform"] = *platform;
  object_member(state, "devices")[device_id] = device;

  base::Json answer = {{"enforcement_mode", "monitor"}, {"collection_level", "activity"},
                       {"effective_level", "activity"}, {"collection_enforced", true},
                       {"private_use_allowed", false}};
  if (const base::Json* policy = base::find_member(state, "policy"); policy && policy->is_object())
    for (const char* key : {"enforcement_mode", "collection_level", "effective_level", "collection_enforced",
                            "private_use_allowed"})
      if (policy->contains(key)) answer[key] = (*policy)[key];
  for (const auto& [k, v] : identity.items()) answer[k] = v;
  answer["device_id"] = device_id;
  answer["refresh_token"] = device["refresh_token"];
  answer["access_token"] = device["access_token"];
  answer["expires_in"] = 3600;
  if (const base::Json* port = base::find_member(state, "otlp_port")) answer["otlp_port"] = *port;
  return json_answer(200, answer);
}

Answer handoff(DevPlane& plane, const Request& request) {
  const base::Json body = request.json();
  const std::string* id = base::find_string(body, "device_id");
  const std::string* nonce = base::find_string(body, "nonce");
  const std::string* signature = base::find_string(body, "signature");
  if (!id || !nonce || !signature || signature->size() != 86) return error_answer(400, "invalid_request");
  std::lock_guard lock(plane.state_mutex());
  base::Json& devices = object_member(plane.state(), "devices");
  if (!devices.contains(*id)) return error_answer(404, "unknown_device");
  base::Json& device = devices[*id];
  const std::string* issued = base::find_string(device, "handoff_nonce");
  if (!issued || *issued != *nonce) return error_answer(403, "invalid_nonce");
  const std::string* public_key = base::find_string(device, "public_key");
  if (!public_key) return error_answer(401, "unknown_device_key");
  if (!device_key::verify_ed25519(*public_key, device_key::handoff_message(*id, *nonce), *signature))
    return error_answer(401, "invalid_signature");
  device.erase("handoff_nonce");
  device["handoff_signature"] = *signature;
  return json_answer(200, {{"token_hash", "uh-" + random_hex(16)}});
}

void install(DevPlane& plane) {
  plane.route("GET", "/auth", auth);
  plane.route("GET", "/desktop/enrolled", [](DevPlane&, const Request&) {
    return page(200, "Device enrolled", "<p>You can close this window.</p>");
  });
  plane.route("GET", "/desktop/enrollment-failed", [](DevPlane&, const Request&) {
    return page(200, "Enrollment failed", "<p>The desktop agent could not enroll this device.</p>");
  });
  plane.route("POST", "/desktop-enrollment", register_device);
  plane.route("POST", "/device-user-handoff#handoff", handoff);
}

DEVPLANE_ROUTES(install);

}  // namespace
}  // namespace devplane

#include "core/device_key/token_texts.h"

#include <cstdio>

#include "base/utf8.h"
#include "core/log_redact/log_redact.h"

namespace token {
namespace {

bool printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0xa0)) return false;
  if (cp == 0xad || cp == 0x034f || cp == 0x061c || cp == 0x180e) return false;
  if ((cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x206f)) return false;
  if (cp == 0xfeff || (cp >= 0xfff0 && cp <= 0xfffb) || (cp >= 0xe0000 && cp <= 0xe0fff)) return false;
  if ((cp >= 0xd800 && cp <= 0xdfff) || (cp & 0xfffe) == 0xfffe) return false;
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

base::Json build_refresh_body(std::string_view refresh_token, bool presence_protected,
                              const std::optional<device_key::RefreshProof>& proof) {
  base::Json body = base::Json::object();
  body["action"] = "refresh";
  body["refresh_token"] = std::string(refresh_token);
  body["presence_protected"] = presence_protected;
  if (proof) {
    body["device_id"] = proof->device_id;
    body["signed_at"] = proof->signed_at;
    body["signature"] = proof->signature;
  }
  return body;
}

std::optional<std::chrono::nanoseconds> next_wait_slice(std::chrono::nanoseconds elapsed, bool already_retried) {
  using namespace std::chrono_literals;
  if (already_retried) return std::nullopt;
  const std::chrono::nanoseconds left = elapsed >= 45s ? std::chrono::nanoseconds(0) : 45s - elapsed;
  return std::min<std::chrono::nanoseconds>(left, 15s);
}

std::string log_refresh_started() { return "token: refresh started"; }

std::string fmt_refresh_ok(std::int64_t access_valid_secs) {
  return "token: refresh ok (rotated, access valid " + std::to_string(access_valid_secs) + "s)";
}

std::string fmt_refresh_gate(int phase, bool allowed) {
  static constexpr const char* kPhases[] = {"awake", "sleep-announced", "dark-wake", "quitting"};
  const char* name = phase >= 0 && phase < 4 ? kPhases[phase] : "unknown";
  return std::string("token: refresh gate phase=") + name + " allowed=" + (allowed ? "true" : "false") +
         (allowed ? "" : " (held)");
}

std::string fmt_refresh_proof_signed(bool signed_proof) {
  return std::string("token: refresh proof signed=") + (signed_proof ? "true" : "false");
}

std::string quote_debug(std::string_view text) {
  const std::string valid = base::utf8::lossy(text);
  std::string out = "\"";
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t cp = base::utf8::decode(valid, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (printable(cp)) {
      base::utf8::append(out, cp);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string log_unenroll_trigger(bool revoked, const std::optional<std::string>& server_error,
                                 std::optional<std::uint64_t> secs_since_failed_refresh,
                                 const std::vector<std::string>& secrets) {
  std::string error = "none";
  if (server_error) {
    std::string text = *server_error;
    for (const auto& s : secrets) replace_all(text, s, "[SECRET]");
    text = log_redact::redact_home_paths(text);
    text = base::utf8::lossy(text);
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < 120) {
      base::utf8::decode(text, pos);
      ++count;
    }
    text.resize(pos);
    error = quote_debug(text);
  }
  return std::string("token: un-enrolling (trigger=") + (revoked ? "status_revoked" : "refresh_401") +
         ", server_error=" + error + ", secs_since_failed_refresh=" +
         (secs_since_failed_refresh ? std::to_string(*secs_since_failed_refresh) : std::string("none")) +
         "): wiping local session + queue";
}

std::optional<std::array<std::uint8_t, 32>> decode_base64_key32(std::string_view text) {
  if (text.size() != 44) return std::nullopt;
  auto bytes = crypto_util::base64_decode_canonical(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  if (crypto_util::base64_encode(*bytes) != text) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  crypto_util::cleanse(*bytes);
  return out;
}

}  // namespace token

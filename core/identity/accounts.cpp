#include "core/identity/accounts.h"

#include <set>

#include "base/json.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/identity/identity.h"

namespace identity {
namespace {

using base::Json;

// The first `max` scalar values of valid UTF-8 `s`.
std::string cut_scalars(std::string_view s, std::size_t max) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max && pos < s.size(); ++n) base::utf8::decode(s, pos);
  return std::string(s.substr(0, pos));
}

bool has_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (base::unicode::is_white_space(base::utf8::decode(s, pos))) return true;
  return false;
}

// An optional string member of a listed structure: missing or null is absent, a string is
// present, anything else makes the structure unreadable.
struct Field {
  bool ok = true;
  std::optional<std::string> value;
};
Field string_field(const Json& obj, std::string_view key) {
  const Json* v = base::find_member(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return {false, std::nullopt};
  return {true, v->get<std::string>()};
}

// An optional object member: missing or null is absent (nullptr with ok), an object is
// returned, anything else is unreadable.
struct ObjectField {
  bool ok = true;
  const Json* value = nullptr;
};
ObjectField object_field(const Json& obj, std::string_view key) {
  const Json* v = base::find_member(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_object()) return {false, nullptr};
  return {true, v};
}

std::optional<Json> parse_object(std::string_view text) {
  auto doc = base::parse_strict(text, kAccountJsonDepth);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The greatest nesting depth of arrays and objects in a JSON text (strings skipped).
std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') deepest = std::max(deepest, ++depth);
    else if ((c == '}' || c == ']') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace

std::optional<std::string> clean_field(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_space(*text);
  if (t.empty()) return std::nullopt;
  return cut_scalars(t, kMaxAccountFieldChars);
}

std::optional<std::string> authority_host(std::string_view text) {
  std::string host = base::ascii::lower(trim_unicode_space(text));
  if (host.starts_with("https://")) host.erase(0, 8);
  else if (host.starts_with("http://")) host.erase(0, 7);
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty() || has_white_space(host)) return std::nullopt;
  return host;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool plist_bundle_id_is(std::string_view bytes, std::string_view bundle_id) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") {
    std::string pattern;
    if (bundle_id.size() <= 14) {
      pattern.push_back(static_cast<char>(0x50 + bundle_id.size()));
    } else if (bundle_id.size() <= 255) {
      pattern.push_back(static_cast<char>(0x5F));
      pattern.push_back(static_cast<char>(0x10));
      pattern.push_back(static_cast<char>(bundle_id.size()));
    } else {
      return false;
    }
    pattern += bundle_id;
    return bytes.find(pattern) != std::string_view::npos;
  }
  if (!base::utf8::valid(bytes)) return false;
  static constexpr std::string_view kKey = "<key>CFBundleIdentifier</key>";
  static constexpr std::string_view kOpen = "<string>";
  static constexpr std::string_view kClose = "</string>";
  std::size_t at = bytes.find(kKey);
  while (at != std::string_view::npos) {
    std::string_view rest = bytes.substr(at + kKey.size());
    rest = trim_unicode_space(rest);  // leading white space; the end is past any value
    if (rest.starts_with(kOpen)) {
      const std::size_t close = rest.find(kClose, kOpen.size());
      if (close != std::string_view::npos)
        return trim_unicode_space(rest.substr(kOpen.size(), close - kOpen.size())) == bundle_id;
    }
    at = bytes.find(kKey, at + kKey.size());
  }
  return false;
}

bool plist_bundle_id_is(std::span<const std::uint8_t> bytes, std::string_view bundle_id) {
  return plist_bundle_id_is(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), bundle_id);
}

std::optional<AccountRecord> claude_code_account(std::string_view salt, std::string_view config_text) {
  const auto doc = parse_object(config_text);
  if (!doc) return std::nullopt;
  const ObjectField oauth = object_field(*doc, "oauthAccount");
  if (!oauth.ok || oauth.value == nullptr) return std::nullopt;
  const Json& a = *oauth.value;
  const Field uuid = string_field(a, "accountUuid"), email = string_field(a, "emailAddress"),
              org = string_field(a, "organizationUuid"), org_name = string_field(a, "organizationName"),
              billing = string_field(a, "billingType"), seat = string_field(a, "seatTier");
  if (!uuid.ok || !email.ok || !org.ok || !org_name.ok || !billing.ok || !seat.ok) return std::nullopt;
  const auto id = first_nonblank(uuid.value, email.value, std::nullopt);
  if (!id) return std::nullopt;
  AccountRecord r;
  r.tool = "claude-code";
  r.account_key = tool_account_key(salt, "claude-code", *id);
  r.email = clean_field(email.value);
  r.org_ref = clean_field(org.value);
  r.org_name = clean_field(org_name.value);
  r.seat_tier = clean_field(seat.value);
  r.billing_type = clean_field(billing.value);
  r.plan = r.seat_tier ? r.seat_tier : r.billing_type;
  r.source = "claude-config";
  return r;
}

std::optional<AccountRecord> codex_account_from_auth(std::string_view salt, std::string_view auth_text,
                                                     std::string_view record_slug, std::string_view key_slug) {
  const auto doc = parse_object(auth_text);
  if (!doc) return std::nullopt;
  const ObjectField tokens = object_field(*doc, "tokens");
  if (!tokens.ok || tokens.value == nullptr) return std::nullopt;
  const Field id_token = string_field(*tokens.value, "id_token");
  if (!id_token.ok || !id_token.value) return std::nullopt;
  const std::string_view token = *id_token.value;
  if (token.size() > kMaxIdTokenBytes) return std::nullopt;
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  const auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  const auto claims = parse_object(*decoded);
  if (!claims) return std::nullopt;
  const Field email = string_field(*claims, "email"), sub = string_field(*claims, "sub");
  if (!email.ok || !sub.ok) return std::nullopt;
  const ObjectField auth = object_field(*claims, std::string(kCodexAuthClaim));
  if (!auth.ok) return std::nullopt;
  Field account_id, user_id, plan;
  const Json* org = nullptr;
  if (auth.value != nullptr) {
    account_id = string_field(*auth.value, "chatgpt_account_id");
    user_id = string_field(*auth.value, "chatgpt_user_id");
    plan = string_field(*auth.value, "chatgpt_plan_type");
    if (!account_id.ok || !user_id.ok || !plan.ok) return std::nullopt;
    const Json* orgs = base::find_member(*auth.value, "organizations");
    if (orgs != nullptr && !orgs->is_null()) {
      if (!orgs->is_array()) return std::nullopt;
      const Json* first_default = nullptr;
      for (const Json& o : *orgs) {
        if (!o.is_object()) return std::nullopt;
        const Field oid = string_field(o, "id"), title = string_field(o, "title");
        if (!oid.ok || !title.ok) return std::nullopt;
        const Json* is_default = base::find_member(o, "is_default");
        bool def = false;
        if (is_default != nullptr && !is_default->is_null()) {
          if (!is_default->is_boolean()) return std::nullopt;
          def = is_default->get<bool>();
        }
        if (def && first_default == nullptr) first_default = &o;
      }
      org = first_default != nullptr ? first_default : (orgs->size() == 1 ? &(*orgs)[0] : nullptr);
    }
  }
  const std::optional<std::string>& third = sub.value ? sub.value : email.value;
  const auto id = first_nonblank(account_id.value, user_id.value, third);
  if (!id) return std::nullopt;
  AccountRecord r;
  r.tool = std::string(record_slug);
  r.account_key = tool_account_key(salt, key_slug, *id);
  r.email = clean_field(email.value);
  if (org != nullptr) {
    r.org_ref = clean_field(string_field(*org, "id").value);
    r.org_name = clean_field(string_field(*org, "title").value);
  }
  r.plan = clean_field(plan.value);
  r.source = "codex-id-token";
  return r;
}

std::optional<AccountRecord> codex_cli_account(std::string_view salt, std::string_view auth_text) {
  return codex_account_from_auth(salt, auth_text, "codex-cli", "codex-cli");
}

std::optional<AccountRecord> chatgpt_desktop_account(std::string_view salt, std::string_view auth_text) {
  return codex_account_from_auth(salt, auth_text, "chatgpt", "codex");
}

std::optional<AccountRecord> gemini_cli_account(std::string_view salt, std::string_view text) {
  const auto doc = parse_object(text);
  if (!doc) return std::nullopt;
  const Field active = string_field(*doc, "active");
  if (!active.ok) return std::nullopt;
  auto email = clean_field(active.value);
  if (!email) return std::nullopt;
  AccountRecord r;
  r.tool = "gemini-cli";
  r.account_key = tool_account_key(salt, "gemini-cli", base::ascii::lower(*email));
  r.email = std::move(email);
  r.source = "gemini-google-accounts";
  return r;
}

std::vector<AccountRecord> copilot_account(std::string_view salt, std::string_view text) {
  // A repeated application key keeps its later value (as the tool itself reads the file),
  // so this document is not read by the strict reader; depth and text rules still hold.
  std::vector<AccountRecord> out;
  if (!base::utf8::valid(text) || json_depth(text) > kAccountJsonDepth) return out;
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  std::set<std::string> seen;
  for (const auto& [name, app] : doc.items()) {
    if (out.size() >= kMaxCopilotRecords) break;
    if (!app.is_object()) continue;
    const Field user = string_field(app, "user"), login = string_field(app, "login"),
                authority = string_field(app, "authAuthority");
    if (!user.ok || !login.ok || !authority.ok) continue;
    auto handle = clean_field(user.value);
    if (!handle) handle = clean_field(login.value);
    if (!handle) continue;
    std::optional<std::string> host;
    if (authority.value) host = authority_host(*authority.value);
    if (!host) {
      const std::size_t colon = name.rfind(':');
      host = authority_host(colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(0, colon));
    }
    if (!host) continue;
    std::string id = *host + ":" + base::ascii::lower(*handle);
    if (!seen.insert(id).second) continue;
    AccountRecord r;
    r.tool = "copilot";
    r.account_key = tool_account_key(salt, "copilot", id);
    r.source = "copilot-apps-json";
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace identity

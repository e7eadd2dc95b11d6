#include "core/identity_checks/identity_checks.h"

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/identity/identity.h"

namespace device_state {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

}  // namespace

std::optional<std::string> validate_uuid(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = identity::trim_unicode_space(*text);
  static constexpr std::size_t kParts[] = {8, 4, 4, 4, 12};
  std::size_t part = 0, len = 0;
  for (char c : t) {
    if (c == '-') {
      if (part >= 4 || len != kParts[part]) return std::nullopt;
      ++part;
      len = 0;
      continue;
    }
    if (!is_hex(c)) return std::nullopt;
    ++len;
  }
  if (part != 4 || len != kParts[4]) return std::nullopt;
  return base::ascii::lower(t);
}

std::optional<std::string> validate_display_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = identity::trim_unicode_space(*text);
  if (t.empty() || !base::utf8::valid(t)) return std::nullopt;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < t.size();) {
    const char32_t cp = base::utf8::decode(t, pos);
    if (is_control(cp)) return std::nullopt;
    if (++count > 200) return std::nullopt;
  }
  return std::string(t);
}

std::optional<std::string> validate_email(const std::optional<std::string>& text) {
  auto shown = validate_display_text(text);
  if (!shown) return std::nullopt;
  const std::string& t = *shown;
  const std::size_t at = t.find('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::string_view domain = std::string_view(t).substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos) return std::nullopt;
  for (std::size_t pos = 0; pos < t.size();)
    if (base::unicode::is_white_space(base::utf8::decode(t, pos))) return std::nullopt;
  return shown;
}

std::optional<std::string> validate_locale(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = identity::trim_unicode_space(*text);
  if (t == "en" || t == "de") return std::string(t);
  return std::nullopt;
}

}  // namespace device_state

namespace identity {

std::string_view role_name(UserRole role) {
  switch (role) {
    case UserRole::admin: return "admin";
    case UserRole::member: return "member";
    case UserRole::unknown: break;
  }
  return "unknown";
}

UserRole parse_role(UserRole current, const base::Json* value) {
  if (value == nullptr) return current;
  if (!value->is_string()) return UserRole::unknown;
  const auto& s = value->get_ref<const std::string&>();
  if (s == "admin") return UserRole::admin;
  if (s == "member") return UserRole::member;
  return UserRole::unknown;
}

}  // namespace identity

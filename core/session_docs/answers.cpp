#include "core/session_docs/answers.h"

#include <array>

namespace token {
namespace {

using session_docs::Member;

constexpr std::array<std::string_view, 20> kRefreshKeys = {
    "refresh_token",   "access_token",        "expires_in",          "durable_state",      "enforcement_mode",
    "collection_level", "rdl_flags",          "effective_level",     "collection_enforced", "private_use_allowed",
    "blocked_categories", "domains",          "rdl_path_salt",       "account_detail",     "settings",
    "org_id",          "org_name",            "user_email",          "user_locale",        "user_role"};

constexpr std::array<std::string_view, 14> kStatusKeys = {
    "durable_state",       "revoked",   "enforcement_mode", "collection_level", "rdl_flags",
    "effective_level",     "collection_enforced", "private_use_allowed", "blocked_categories", "domains",
    "rdl_path_salt",       "account_detail", "settings", "user_role"};

template <std::size_t N>
std::optional<unsigned> field_number(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (unsigned i = 0; i < N; ++i)
    if (keys[i] == key) return i + 1;
  return std::nullopt;
}

// Assigns a field rule's value or passes its error on.
template <class T, class R>
base::Status assign(T& field, R&& result) {
  if (!result) return std::unexpected(result.error());
  field = std::move(*result);
  return {};
}

// The user role keeps a present null apart from an absent key.
std::optional<base::Json> role_field(const Member& m) { return m.value; }

}  // namespace

std::optional<unsigned> refresh_response_field(std::string_view key) { return field_number(kRefreshKeys, key); }
std::optional<unsigned> status_response_field(std::string_view key) { return field_number(kStatusKeys, key); }

base::Result<RefreshResponse> deserialize_refresh_response(std::string_view body) {
  auto members = session_docs::read_object_members(body);
  if (!members) return std::unexpected(members.error());
  RefreshResponse r;
  session_docs::SeenFields seen;
  for (const Member& m : *members) {
    const auto n = refresh_response_field(m.key);
    if (!n) continue;
    if (auto s = seen.mark(*n - 1, m.key); !s) return std::unexpected(s.error());
    base::Status s;
    switch (*n) {
      case 1: s = assign(r.refresh_token, session_docs::text_field(m)); break;
      case 2: s = assign(r.access_token, session_docs::text_field(m)); break;
      case 3: s = assign(r.expires_in, session_docs::i64_field(m)); break;
      case 4: s = assign(r.durable_state, session_docs::optional_text_field(m)); break;
      case 5: s = assign(r.enforcement_mode, session_docs::optional_text_field(m)); break;
      case 6: s = assign(r.collection_level, session_docs::optional_text_field(m)); break;
      case 7: r.rdl_flags = session_docs::optional_json_field(m); break;
      case 8: s = assign(r.effective_level, session_docs::optional_text_field(m)); break;
      case 9: s = assign(r.collection_enforced, session_docs::optional_bool_field(m)); break;
      case 10: s = assign(r.private_use_allowed, session_docs::optional_bool_field(m)); break;
      case 11: r.blocked_categories = session_docs::optional_json_field(m); break;
      case 12: s = assign(r.domains, session_docs::optional_text_list_field(m)); break;
      case 13: s = assign(r.rdl_path_salt, session_docs::optional_text_field(m)); break;
      case 14: r.account_detail = session_docs::optional_json_field(m); break;
      case 15: r.settings = session_docs::optional_json_field(m); break;
      case 16: s = assign(r.org_id, session_docs::optional_text_field(m)); break;
      case 17: s = assign(r.org_name, session_docs::optional_text_field(m)); break;
      case 18: s = assign(r.user_email, session_docs::optional_text_field(m)); break;
      case 19: {
        auto v = session_docs::nullable_text_field(m);
        if (!v) return std::unexpected(v.error());
        r.user_locale = std::move(*v);
        break;
      }
      case 20: r.user_role = role_field(m); break;
    }
    if (!s) return std::unexpected(s.error());
  }
  for (unsigned i = 0; i < 3; ++i)
    if (!seen.seen(i)) return base::fail(session_docs::missing_field(kRefreshKeys[i]));
  return r;
}

base::Result<StatusResponse> deserialize_status_response(std::string_view body) {
  auto members = session_docs::read_object_members(body);
  if (!members) return std::unexpected(members.error());
  StatusResponse r;
  session_docs::SeenFields seen;
  for (const Member& m : *members) {
    const auto n = status_response_field(m.key);
    if (!n) continue;
    if (auto s = seen.mark(*n - 1, m.key); !s) return std::unexpected(s.error());
    base::Status s;
    switch (*n) {
      case 1: s = assign(r.durable_state, session_docs::optional_text_field(m)); break;
      case 2: s = assign(r.revoked, session_docs::bool_field(m)); break;
      case 3: s = assign(r.enforcement_mode, session_docs::optional_text_field(m)); break;
      case 4: s = assign(r.collection_level, session_docs::optional_text_field(m)); break;
      case 5: r.rdl_flags = session_docs::optional_json_field(m); break;
      case 6: s = assign(r.effective_level, session_docs::optional_text_field(m)); break;
      case 7: s = assign(r.collection_enforced, session_docs::optional_bool_field(m)); break;
      case 8: s = assign(r.private_use_allowed, session_docs::optional_bool_field(m)); break;
      case 9: r.blocked_categories = session_docs::optional_json_field(m); break;
      case 10: s = assign(r.domains, session_docs::optional_text_list_field(m)); break;
      case 11: s = assign(r.rdl_path_salt, session_docs::optional_text_field(m)); break;
      case 12: r.account_detail = session_docs::optional_json_field(m); break;
      case 13: r.settings = session_docs::optional_json_field(m); break;
      case 14: r.user_role = role_field(m); break;
    }
    if (!s) return std::unexpected(s.error());
  }
  return r;
}

}  // namespace token

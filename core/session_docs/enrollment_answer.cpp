#include "core/session_docs/enrollment_answer.h"

#include <array>

namespace enrollment {
namespace {

using session_docs::Member;

constexpr std::array<std::string_view, 15> kKeys = {
    "device_id",        "refresh_token",   "access_token",        "expires_in",          "enforcement_mode",
    "collection_level", "effective_level", "collection_enforced", "private_use_allowed", "otlp_port",
    "org_id",           "org_name",        "user_email",          "user_locale",         "user_role"};

template <class T, class R>
base::Status assign(T& field, R&& result) {
  if (!result) return std::unexpected(result.error());
  field = std::move(*result);
  return {};
}

base::Result<std::optional<std::int64_t>> optional_i64(const Member& m) {
  if (m.value.is_null()) return std::optional<std::int64_t>();
  auto v = session_docs::i64_field(m);
  if (!v) return base::fail(session_docs::invalid_type(m.key, "a signed 64-bit integer or null"));
  return std::optional<std::int64_t>(*v);
}

}  // namespace

base::Result<EnrollmentResponse> deserialize_response(std::string_view body) {
  auto members = session_docs::read_object_members(body);
  if (!members) return std::unexpected(members.error());
  EnrollmentResponse r;
  session_docs::SeenFields seen;
  for (const Member& m : *members) {
    unsigned n = 0;
    while (n < kKeys.size() && kKeys[n] != m.key) ++n;
    if (n == kKeys.size()) continue;
    if (auto s = seen.mark(n, m.key); !s) return std::unexpected(s.error());
    base::Status s;
    switch (n) {
      case 0: s = assign(r.device_id, session_docs::text_field(m)); break;
      case 1: s = assign(r.refresh_token, session_docs::text_field(m)); break;
      case 2: s = assign(r.access_token, session_docs::text_field(m)); break;
      case 3: s = assign(r.expires_in, session_docs::i64_field(m)); break;
      case 4: s = assign(r.enforcement_mode, session_docs::optional_text_field(m)); break;
      case 5: s = assign(r.collection_level, session_docs::optional_text_field(m)); break;
      case 6: s = assign(r.effective_level, session_docs::optional_text_field(m)); break;
      case 7: s = assign(r.collection_enforced, session_docs::optional_bool_field(m)); break;
      case 8: s = assign(r.private_use_allowed, session_docs::optional_bool_field(m)); break;
      case 9: s = assign(r.otlp_port, optional_i64(m)); break;
      case 10: s = assign(r.org_id, session_docs::optional_text_field(m)); break;
      case 11: s = assign(r.org_name, session_docs::optional_text_field(m)); break;
      case 12: s = assign(r.user_email, session_docs::optional_text_field(m)); break;
      case 13: {
        auto v = session_docs::nullable_text_field(m);
        if (!v) return std::unexpected(v.error());
        r.user_locale = std::move(*v);
        break;
      }
      case 14: r.user_role = m.value; break;
    }
    if (!s) return std::unexpected(s.error());
  }
  for (unsigned i = 0; i < 4; ++i)
    if (!seen.seen(i)) return base::fail(session_docs::missing_field(kKeys[i]));
  return r;
}

}  // namespace enrollment

namespace handoff {
namespace {

// The one string member `key` of an object, or the single string element of an array.
base::Result<std::string> single_text(std::string_view body, std::string_view key) {
  const auto first = body.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && body[first] == '[') {
    auto parsed = base::parse_strict(body);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->size() != 1) return base::fail("invalid length " + std::to_string(parsed->size()) +
                                               ": expected a list of one element");
    const base::Json& el = (*parsed)[0];
    if (!el.is_string()) return base::fail(session_docs::invalid_type(key, "a string"));
    return el.get<std::string>();
  }
  // Objects are read member by member so that a repeated member is named.
  auto members = session_docs::read_object_members(body);
  if (!members) return std::unexpected(members.error());
  std::optional<std::string> value;
  for (const session_docs::Member& m : *members) {
    if (m.key != key) continue;
    if (value) return base::fail(session_docs::duplicate_field(key));
    auto t = session_docs::text_field(m);
    if (!t) return std::unexpected(t.error());
    value = std::move(*t);
  }
  if (!value) return base::fail(session_docs::missing_field(key));
  return std::move(*value);
}

}  // namespace

base::Result<NonceResponse> read_nonce_response(std::string_view body) {
  auto v = single_text(body, "nonce");
  if (!v) return std::unexpected(v.error());
  return NonceResponse{std::move(*v)};
}

base::Result<HandoffResponse> read_handoff_response(std::string_view body) {
  auto v = single_text(body, "token_hash");
  if (!v) return std::unexpected(v.error());
  return HandoffResponse{std::move(*v)};
}

}  // namespace handoff

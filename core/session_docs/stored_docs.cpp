#include "core/session_docs/stored_docs.h"

#include <string.h>

#include <array>
#include <limits>
#include <utility>

#include "base/json.h"
#include "core/session_docs/members.h"

namespace session {
namespace {

constexpr std::array<std::string_view, 9> kKeys = {
    "refresh_token", "access_token",       "device_id", "functions_url", "consent",
    "device_key_presence_protected", "device_key_service", "ownership", "otlp_port"};

base::Result<std::optional<std::uint16_t>> port_field(const session_docs::Member& m) {
  if (m.value.is_null()) return std::optional<std::uint16_t>();
  auto v = session_docs::u64_field(m);
  if (!v || *v > std::numeric_limits<std::uint16_t>::max())
    return base::fail(session_docs::invalid_type(m.key, "an integer from 0 to 65535 or null"));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v));
}

}  // namespace

base::Result<SessionSecrets> deserialize_secrets(std::string_view text) {
  auto members = session_docs::read_object_members(text);
  if (!members) return std::unexpected(members.error());
  SessionSecrets r;
  session_docs::SeenFields seen;
  for (const session_docs::Member& m : *members) {
    unsigned n = 0;
    while (n < kKeys.size() && kKeys[n] != m.key) ++n;
    if (n == kKeys.size()) continue;
    if (auto s = seen.mark(n, m.key); !s) return std::unexpected(s.error());
    if (n == 5) {
      auto v = session_docs::bool_field(m);
      if (!v) return std::unexpected(v.error());
      r.device_key_presence_protected = *v;
      continue;
    }
    if (n == 8) {
      auto v = port_field(m);
      if (!v) return std::unexpected(v.error());
      r.otlp_port = *v;
      continue;
    }
    auto v = session_docs::optional_text_field(m);
    if (!v) return std::unexpected(v.error());
    std::optional<std::string>* slots[] = {&r.refresh_token, &r.access_token, &r.device_id, &r.functions_url,
                                           &r.consent,       nullptr,         &r.device_key_service, &r.ownership};
    *slots[n] = std::move(*v);
  }
  return r;
}

}  // namespace session

namespace secret_file {

void wipe_text(std::string& text) noexcept {
  // The whole allocation, not just the used part (capacity() excludes the terminator).
  explicit_bzero(text.data(), text.capacity() + 1);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() noexcept {
  wipe_text(text_);
  text_.clear();
}

namespace {

// A reader made for the closed two-member document, so that secret values go straight
// into wiping containers and never into a general JSON tree.
class ContentSax {
 public:
  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(base::Json::number_integer_t v) {
    if (state_ == State::generation_value && v == 0) return set_generation(0);  // "-0"
    return scalar("a negative number");
  }
  bool number_unsigned(base::Json::number_unsigned_t v) {
    if (state_ == State::generation_value) return set_generation(v);
    return scalar("a number");
  }
  bool number_float(base::Json::number_float_t, const std::string&) { return scalar("a fraction or exponent"); }
  bool string(std::string& v) {
    if (state_ == State::secret_value) {
      content_.secrets.insert_or_assign(std::move(pending_name_), SecretText(v));
      wipe_text(v);
      state_ = State::secrets_member;
      return true;
    }
    wipe_text(v);
    return scalar("a string");
  }
  bool binary(base::Json::binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) {
    switch (state_) {
      case State::start: state_ = State::top_member; return true;
      case State::secrets_value: state_ = State::secrets_member; return true;
      default: return scalar("an object");
    }
  }
  bool end_object() {
    if (state_ == State::secrets_member) {
      secrets_done_ = true;
      state_ = State::top_member;
      return true;
    }
    state_ = State::done;
    return true;
  }
  bool start_array(std::size_t) { return scalar("a list"); }
  bool end_array() { return fail_with("unexpected end of a list"); }

  bool key(std::string& k) {
    if (state_ == State::secrets_member) {
      pending_name_ = std::move(k);
      state_ = State::secret_value;
      return true;
    }
    if (k == "generation") {
      if (seen_generation_) return fail_with(session_docs::duplicate_field(k));
      seen_generation_ = true;
      state_ = State::generation_value;
      return true;
    }
    if (k == "secrets") {
      if (seen_secrets_) return fail_with(session_docs::duplicate_field(k));
      seen_secrets_ = true;
      state_ = State::secrets_value;
      return true;
    }
    return fail_with("unknown field `" + k + "`, expected `generation` or `secrets`");
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The library's message quotes the offending input, which may be part of a secret.
    return fail_with("invalid JSON at byte " + std::to_string(position));
  }

  base::Result<Content> finish() {
    if (!error_.empty()) return base::fail(error_);
    if (state_ != State::done) return base::fail("the document is not a JSON object");
    if (!seen_generation_) return base::fail(session_docs::missing_field("generation"));
    if (!seen_secrets_ || !secrets_done_) return base::fail(session_docs::missing_field("secrets"));
    return std::move(content_);
  }

 private:
  enum class State { start, top_member, generation_value, secrets_value, secrets_member, secret_value, done };

  bool set_generation(std::uint64_t v) {
    content_.generation = v;
    state_ = State::top_member;
    return true;
  }

  // A value that its place does not take.
  bool scalar(std::string_view what) {
    switch (state_) {
      case State::start: return fail_with("the document is not a JSON object");
      case State::generation_value:
        return fail_with(session_docs::invalid_type("generation", "an unsigned 64-bit integer"));
      case State::secrets_value:
        return fail_with(session_docs::invalid_type("secrets", "a map of strings"));
      case State::secret_value:
        return fail_with(session_docs::invalid_type("secrets", "a map of strings"));
      default: return fail_with("unexpected " + std::string(what));
    }
  }

  bool fail_with(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }

  State state_ = State::start;
  bool seen_generation_ = false;
  bool seen_secrets_ = false;
  bool secrets_done_ = false;
  std::string pending_name_;
  Content content_;
  std::string error_;
};

}  // namespace

base::Result<Content> deserialize_content(std::string_view plaintext) {
  ContentSax sax;
  try {
    base::Json::sax_parse(plaintext.begin(), plaintext.end(), &sax, nlohmann::detail::input_format_t::json, true,
                          false);
  } catch (const std::exception&) {
    return base::fail("invalid JSON");
  }
  // On failure `sax` (and the secrets read so far) is released here, each value wiped.
  return sax.finish();
}

}  // namespace secret_file

namespace device_state {
namespace {
constexpr std::array<std::string_view, 4> kKeys = {"org_id", "org_name", "user_email", "user_locale"};
}

base::Result<DeviceState> deserialize(std::string_view bytes) {
  auto members = session_docs::read_object_members(bytes);
  if (!members) return std::unexpected(members.error());
  DeviceState r;
  std::optional<std::string>* slots[] = {&r.org_id, &r.org_name, &r.user_email, &r.user_locale};
  session_docs::SeenFields seen;
  for (const session_docs::Member& m : *members) {
    unsigned n = 0;
    while (n < kKeys.size() && kKeys[n] != m.key) ++n;
    if (n == kKeys.size()) continue;
    if (auto s = seen.mark(n, m.key); !s) return std::unexpected(s.error());
    auto v = session_docs::optional_text_field(m);
    if (!v) return std::unexpected(v.error());
    *slots[n] = std::move(*v);
  }
  return r;
}

}  // namespace device_state

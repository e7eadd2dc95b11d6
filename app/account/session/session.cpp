#include "app/account/session/session.h"

#include <atomic>

#include "app/account/secrets/content.h"
#include "app/agent/services/standing.h"
#include "core/device_key/crypto_util.h"
#include "core/logging/logging.h"

namespace session {
namespace {

constexpr const char* kLegacyRefresh = "ai.welvi.tarvik-desktop.refresh-token";
constexpr const char* kLegacyAccess = "ai.welvi.tarvik-desktop.access-token";
constexpr const char* kLegacyDeviceId = "ai.welvi.tarvik-desktop.device-id";
constexpr const char* kLegacyFunctionsUrl = "ai.welvi.tarvik-desktop.functions-url";
constexpr const char* kLegacyConsent = "ai.welvi.tarvik-desktop.consent";
constexpr const char* kLegacyPresence = "ai.welvi.tarvik-desktop.device-key-presence";

void wipe_record(SessionSecrets& s) {
  for (auto* t : {&s.refresh_token, &s.access_token}) {
    if (*t) crypto_util::cleanse(**t);
    t->reset();
  }
  s = SessionSecrets{};
}

void append_member(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  secret_file::append_json_string(out, key);
  out.push_back(':');
}

}  // namespace

std::string_view read_state_name(SessionReadState state) {
  switch (state) {
    case SessionReadState::found: return "found";
    case SessionReadState::not_found: return "not_found";
    case SessionReadState::unreadable: return "unreadable";
    case SessionReadState::undecodable: return "undecodable";
  }
  return "not_found";
}

std::string read_state_text(const ReadState& s) {
  if (s.state == SessionReadState::unreadable) return "unreadable(" + std::to_string(s.code) + ")";
  return std::string(read_state_name(s.state));
}

std::string serialize_secrets(const SessionSecrets& s) {
  std::string out;
  std::size_t size = 200;
  for (const auto* t : {&s.refresh_token, &s.access_token, &s.device_id, &s.functions_url, &s.consent,
                        &s.device_key_service, &s.ownership})
    if (*t) size += 6 * (*t)->size() + 24;
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  const std::pair<const char*, const std::optional<std::string>*> before[] = {
      {"refresh_token", &s.refresh_token}, {"access_token", &s.access_token}, {"device_id", &s.device_id},
      {"functions_url", &s.functions_url}, {"consent", &s.consent}};
  for (const auto& [key, value] : before) {
    if (!*value) continue;
    append_member(out, first, key);
    secret_file::append_json_string(out, **value);
  }
  append_member(out, first, "device_key_presence_protected");
  out += s.device_key_presence_protected ? "true" : "false";
  if (s.device_key_service) {
    append_member(out, first, "device_key_service");
    secret_file::append_json_string(out, *s.device_key_service);
  }
  if (s.ownership) {
    append_member(out, first, "ownership");
    secret_file::append_json_string(out, *s.ownership);
  }
  if (s.otlp_port) {
    append_member(out, first, "otlp_port");
    out += std::to_string(*s.otlp_port);
  }
  out.push_back('}');
  return out;
}

SessionStore::SessionStore(keychain::Keychain* keychain) : keychain_(keychain) {}

keychain::Keychain& SessionStore::keychain() { return keychain_ ? *keychain_ : keychain::process(); }

std::pair<SessionSecrets, ReadState> SessionStore::read_stored() {
  auto& chain = keychain();
  auto item = chain.read_item(kSessionItem);
  if (item) {
    if (*item) {
      auto record = deserialize_secrets(**item);
      crypto_util::cleanse(**item);
      if (record) return {std::move(*record), ReadState{SessionReadState::found, 0}};
      return {SessionSecrets{}, ReadState{SessionReadState::undecodable, 0}};
    }
  } else if (item.error().code == -3009) {
    return {SessionSecrets{}, ReadState{SessionReadState::undecodable, item.error().code}};
  } else {
    return {SessionSecrets{}, ReadState{SessionReadState::unreadable, item.error().code}};
  }

  // No session item: the older layout of one item per value.
  auto legacy = [&](const char* name) -> std::optional<std::string> {
    auto r = chain.read_item(name);
    if (!r || !*r) return std::nullopt;
    return **r;
  };
  SessionSecrets record;
  record.refresh_token = legacy(kLegacyRefresh);
  record.access_token = legacy(kLegacyAccess);
  record.device_id = legacy(kLegacyDeviceId);
  record.functions_url = legacy(kLegacyFunctionsUrl);
  record.consent = legacy(kLegacyConsent);
  auto presence = legacy(kLegacyPresence);
  record.device_key_presence_protected = presence && *presence == "true";
  if (record.refresh_token) {
    std::string text = serialize_secrets(record);
    const bool written = chain.write_item(kSessionItem, text) == 0;
    crypto_util::cleanse(text);
    if (written) {
      for (const char* name : {kLegacyRefresh, kLegacyAccess, kLegacyFunctionsUrl, kLegacyDeviceId, kLegacyConsent,
                               kLegacyPresence})
        (void)chain.delete_item(name);
      logging::info(kLogTarget, "session: migrated legacy keychain items into the consolidated blob");
    }
  }
  return {std::move(record), ReadState{SessionReadState::not_found, 0}};
}

void SessionStore::ensure_loaded_locked() {
  if (loaded_) return;
  loaded_ = true;
  auto [record, state] = read_stored();
  logging::info(kLogTarget, "session load: " + read_state_text(state));
  cache_ = std::move(record);
  state_ = state;
}

void SessionStore::load_once() {
  bool loaded_now = false;
  {
    std::lock_guard lock(mu_);
    loaded_now = !loaded_;
    ensure_loaded_locked();
  }
  if (loaded_now) services::standing::changed();
}

ReadState SessionStore::load_at_start(base::Sleeper& sleeper, base::StopSignal* stop) {
  ReadState current = read_state();
  static constexpr std::int64_t kFirst = 5'000, kSecond = 30'000, kLater = 300'000;
  for (unsigned retry = 1; current.state == SessionReadState::unreadable; ++retry) {
    const std::int64_t wait = retry == 1 ? kFirst : retry == 2 ? kSecond : kLater;
    if (!sleeper.sleep_ms(wait, stop)) return current;
    auto [record, next] = read_stored();
    if (next.state != SessionReadState::unreadable || next.code != current.code)
      logging::info(kLogTarget, "session re-read " + std::to_string(retry) + ": " + read_state_text(next));
    {
      std::lock_guard lock(mu_);
      wipe_record(cache_);
      cache_ = std::move(record);
      state_ = next;
    }
    current = next;
    services::standing::changed();
  }
  return current;
}

bool SessionStore::write_blob_locked() {
  std::string text = serialize_secrets(cache_);
  const bool ok = keychain().write_item(kSessionItem, text) == 0;
  crypto_util::cleanse(text);
  return ok;
}

template <class F>
bool SessionStore::write_locked(F&& change, bool is_wipe) {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  if (state_.state == SessionReadState::unreadable) {
    logging::warn(kLogTarget, is_wipe ? "session: not wiped, the stored session could not be read (unreadable)"
                                      : "session: not written, the stored session could not be read (unreadable)");
    return false;
  }
  change(cache_);
  const bool ok = write_blob_locked();
  if (ok && state_.state == SessionReadState::undecodable) {
    logging::warn(kLogTarget, "session: replaced a stored session this build could not decode");
    state_ = ReadState{SessionReadState::found, 0};
  }
  return ok;
}

#define SESSION_READ(expr)   \
  std::lock_guard lock(mu_); \
  ensure_loaded_locked();    \
  return expr

bool SessionStore::is_enrolled() { SESSION_READ(cache_.refresh_token.has_value()); }
std::optional<std::string> SessionStore::access_token() { SESSION_READ(cache_.access_token); }
std::optional<std::string> SessionStore::refresh_token() { SESSION_READ(cache_.refresh_token); }
std::optional<std::string> SessionStore::device_id() { SESSION_READ(cache_.device_id); }
std::optional<std::string> SessionStore::functions_url() { SESSION_READ(cache_.functions_url); }
std::optional<std::string> SessionStore::device_key_service() { SESSION_READ(cache_.device_key_service); }
std::optional<std::string> SessionStore::consent() { SESSION_READ(cache_.consent); }
bool SessionStore::is_personal() { SESSION_READ(cache_.ownership && *cache_.ownership == "personal"); }
bool SessionStore::presence_protected() { SESSION_READ(cache_.device_key_presence_protected); }
ReadState SessionStore::read_state() { SESSION_READ(state_); }
SessionSecrets SessionStore::snapshot() { SESSION_READ(cache_); }
std::pair<bool, std::uint16_t> SessionStore::otlp_port() {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  if (!cache_.otlp_port) return {false, 0};
  return {*cache_.otlp_port >= 1024, *cache_.otlp_port};
}
#undef SESSION_READ

base::Status SessionStore::ensure_not_enrolled() {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  if (state_.state == SessionReadState::unreadable)
    return base::fail("the device session could not be read (OSStatus " + std::to_string(state_.code) + ")");
  // The machine is named as the windows name it on this platform ("this PC").
  if (cache_.refresh_token) return base::fail("this PC is already enrolled");
  return {};
}

base::Status SessionStore::prepare_enrollment() {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    ensure_loaded_locked();
    if (state_.state == SessionReadState::unreadable) {
      const std::string code = std::to_string(state_.code);
      auto aside = keychain().set_aside_unreadable();
      if (!aside)
        return base::fail("the device session could not be read (OSStatus " + code +
                          "): the secret file that holds it could not be set aside for a new enrollment (" +
                          aside.error().text + ")");
      auto [record, next] = read_stored();
      wipe_record(cache_);
      cache_ = std::move(record);
      state_ = next;
      // The kept policy went with the file.
      if (policy_) crypto_util::cleanse(*policy_);
      policy_.reset();
      policy_loaded_ = false;
      if (*aside)
        logging::warn(kLogTarget, "session: the stored session could not be read (code " + code +
                                      "); its secret file is kept as " + **aside + " and the enrollment starts anew");
      changed = true;
    }
  }
  if (changed) services::standing::changed();
  return ensure_not_enrolled();
}

bool SessionStore::store_enrollment(const enrollment::EnrollmentResponse& answer, std::string_view functions_url,
                                    bool presence_protected, std::string_view device_key_item, bool personal) {
  const bool stored = write_locked([&](SessionSecrets& s) {
    // A policy kept from an earlier enrolment is not this one's: the first answer brings it.
    forget_policy_locked();
    s.refresh_token = answer.refresh_token;
    // The first access token comes with the enrolment, so that delivery and sync can start
    // before the first refresh.
    s.access_token = answer.access_token;
    s.device_id = answer.device_id;
    s.functions_url = std::string(functions_url);
    s.device_key_presence_protected = presence_protected;
    s.device_key_service = std::string(device_key_item);
    s.ownership = personal ? "personal" : "corporate";
    if (answer.otlp_port && *answer.otlp_port >= 1024 && *answer.otlp_port <= 65535)
      s.otlp_port = static_cast<std::uint16_t>(*answer.otlp_port);
    else
      s.otlp_port.reset();
  });
  if (stored) services::standing::changed();
  return stored;
}

bool SessionStore::store_rotated_pair(std::string_view refresh_token, const std::optional<std::string>& access_token) {
  return write_locked([&](SessionSecrets& s) {
    s.refresh_token = std::string(refresh_token);
    s.access_token = access_token;
  });
}

bool SessionStore::set_ownership(bool personal) {
  return write_locked([&](SessionSecrets& s) { s.ownership = personal ? "personal" : "corporate"; });
}

bool SessionStore::persist() {
  return write_locked([](SessionSecrets&) {});
}

void SessionStore::wipe() {
  std::unique_lock lock(mu_);
  ensure_loaded_locked();
  if (state_.state == SessionReadState::unreadable) {
    logging::warn(kLogTarget, "session: not wiped, the stored session could not be read (unreadable)");
    return;
  }
  wipe_record(cache_);
  (void)keychain().delete_item(kSessionItem);
  forget_policy_locked();
  lock.unlock();
  services::standing::changed();
}

void SessionStore::revert_to(SessionSecrets record) {
  {
    std::lock_guard lock(mu_);
    ensure_loaded_locked();
    wipe_record(cache_);
    cache_ = std::move(record);
  }
  services::standing::changed();
}

void SessionStore::forget_policy_locked() {
  if (policy_) crypto_util::cleanse(*policy_);
  policy_.reset();
  policy_loaded_ = true;
  (void)keychain().delete_item(kPolicyItem);
}

bool SessionStore::store_policy(std::string_view text) {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  if (state_.state == SessionReadState::unreadable || !cache_.refresh_token) return false;
  if (!policy_loaded_) {
    auto item = keychain().read_item(kPolicyItem);
    if (item && *item) policy_ = std::move(**item);
    policy_loaded_ = true;
  }
  if (policy_ && *policy_ == text) return true;
  if (const int code = keychain().write_item(kPolicyItem, text); code != 0) {
    if (!policy_write_failed_)
      logging::warn(kLogTarget, "session: the policy could not be kept (OSStatus " + std::to_string(code) + ")");
    policy_write_failed_ = true;
    return false;
  }
  policy_write_failed_ = false;
  if (policy_) crypto_util::cleanse(*policy_);
  policy_ = std::string(text);
  logging::info(kLogTarget, "session: the policy of the last answer is kept for the next start");
  return true;
}

std::optional<std::string> SessionStore::stored_policy() {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  if (state_.state == SessionReadState::unreadable) return std::nullopt;
  if (!policy_loaded_) {
    auto item = keychain().read_item(kPolicyItem);
    if (!item) return std::nullopt;  // tried again on the next read
    if (*item) policy_ = std::move(**item);
    policy_loaded_ = true;
  }
  return policy_;
}

void SessionStore::set_user_role_from_answer(const base::Json* user_role) {
  std::lock_guard lock(role_mu_);
  role_ = identity::parse_role(role_, user_role);
}

void SessionStore::set_user_role_from_enrollment(const base::Json* user_role) {
  std::lock_guard lock(role_mu_);
  role_ = identity::parse_role(identity::UserRole::unknown, user_role);
}

void SessionStore::reset_user_role() {
  std::lock_guard lock(role_mu_);
  role_ = identity::UserRole::unknown;
}

identity::UserRole SessionStore::user_role() {
  std::lock_guard lock(role_mu_);
  return role_;
}

std::optional<std::string> SessionStore::read_device_key() {
  const std::string item = device_key_service().value_or(std::string(kDefaultDeviceKeyItem));
  auto r = keychain().read_item(item);
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

namespace {
std::atomic<SessionStore*> g_installed{nullptr};
}

SessionStore& process() {
  if (SessionStore* s = g_installed.load(std::memory_order_acquire)) return *s;
  static SessionStore real;
  return real;
}

void install_process(SessionStore* store) { g_installed.store(store, std::memory_order_release); }

bool is_enrolled() { return process().is_enrolled(); }
std::optional<std::string> access_token() { return process().access_token(); }
std::optional<std::string> refresh_token() { return process().refresh_token(); }
std::optional<std::string> device_id() { return process().device_id(); }
std::optional<std::string> functions_url() { return process().functions_url(); }
std::optional<std::string> device_key_service() { return process().device_key_service(); }
std::pair<bool, std::uint16_t> otlp_port() { return process().otlp_port(); }
bool is_personal() { return process().is_personal(); }
bool presence_protected() { return process().presence_protected(); }
ReadState read_state() { return process().read_state(); }
base::Status ensure_not_enrolled() { return process().ensure_not_enrolled(); }
base::Status prepare_enrollment() { return process().prepare_enrollment(); }
bool store_enrollment(const enrollment::EnrollmentResponse& answer, std::string_view functions_url,
                      bool presence_protected, std::string_view device_key_item, bool personal) {
  return process().store_enrollment(answer, functions_url, presence_protected, device_key_item, personal);
}
bool store_rotated_pair(std::string_view refresh_token, const std::optional<std::string>& access_token) {
  return process().store_rotated_pair(refresh_token, access_token);
}
bool set_ownership(bool personal) { return process().set_ownership(personal); }
bool persist() { return process().persist(); }
void wipe() { process().wipe(); }
bool store_policy(std::string_view text) { return process().store_policy(text); }
std::optional<std::string> stored_policy() { return process().stored_policy(); }
ReadState load_at_start(base::Sleeper& sleeper, base::StopSignal* stop) { return process().load_at_start(sleeper, stop); }
void set_user_role_from_answer(const std::optional<base::Json>& user_role) {
  process().set_user_role_from_answer(user_role ? &*user_role : nullptr);
}
void set_user_role_from_enrollment(const std::optional<base::Json>& user_role) {
  process().set_user_role_from_enrollment(user_role ? &*user_role : nullptr);
}
void reset_user_role() { process().reset_user_role(); }
identity::UserRole user_role() { return process().user_role(); }

}  // namespace session

namespace device_key {

std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device_id,
                                               std::string_view refresh_token, bool clock_valid,
                                               std::uint64_t signed_at) {
  return sign_refresh_proof(presence_protected, device_id, refresh_token, clock_valid, signed_at,
                            [] { return session::process().read_device_key(); });
}

std::optional<RefreshProof> sign_refresh_proof(bool presence_protected, const std::optional<std::string>& device_id,
                                               std::string_view refresh_token,
                                               std::optional<std::uint64_t> signed_at) {
  return sign_refresh_proof(presence_protected, device_id, refresh_token, signed_at.has_value(), signed_at.value_or(0));
}

}  // namespace device_key

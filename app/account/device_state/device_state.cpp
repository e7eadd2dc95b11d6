#include "app/account/device_state/device_state.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/pipeline/rdl/context.h"
#include "app/account/secrets/content.h"
#include "core/identity_checks/identity_checks.h"
#include "core/logging/logging.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/identity.h"

namespace device_state {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 65'536;

void member(std::string& out, bool& first, std::string_view key, const std::optional<std::string>& value,
            bool with_null) {
  if (!value && !with_null) return;
  if (!first) out.push_back(',');
  first = false;
  secret_file::append_json_string(out, key);
  out.push_back(':');
  if (value) secret_file::append_json_string(out, *value);
  else out += "null";
}

std::optional<std::string> read_small_file(const fs::path& path) {
  auto fd = owner_only_fs::open_file_below_root(path.parent_path(), path, owner_only_fs::Access::read);
  if (!fd) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.size() <= kMaxFileBytes) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

std::string serialize_profile_view(const ProfileView& v) {
  std::string out = "{";
  bool first = true;
  member(out, first, "org_name", v.org_name, true);
  member(out, first, "user_email", v.user_email, true);
  member(out, first, "user_locale", v.user_locale, true);
  out.push_back('}');
  return out;
}

std::string serialize(const DeviceState& s) {
  std::string out = "{";
  bool first = true;
  member(out, first, "org_id", s.org_id, false);
  member(out, first, "org_name", s.org_name, false);
  member(out, first, "user_email", s.user_email, false);
  member(out, first, "user_locale", s.user_locale, false);
  out.push_back('}');
  return out;
}

ProducerLink producer_link() {
  return ProducerLink{[](std::optional<std::string> id) { rdl::set_org_id(std::move(id)); },
                      [](rdl::RedactionPolicy p) { rdl::store_redaction_policy(std::move(p)); }};
}

Store::Store(std::function<std::optional<fs::path>()> file, ProducerLink producer)
    : file_fn_(std::move(file)), producer_(std::move(producer)) {}

Store::Store()
    : Store(
          [] {
            auto dir = app_identity::local_state_dir();
            return dir ? std::optional<fs::path>(*dir / kFileName) : std::nullopt;
          },
          producer_link()) {}

void Store::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  file_ = file_fn_ ? file_fn_() : std::nullopt;
  if (!file_) return;
  auto text = read_small_file(*file_);
  if (!text) return;
  auto doc = deserialize(*text);
  if (!doc) return;
  state_.org_id = validate_uuid(doc->org_id);
  state_.org_name = validate_display_text(doc->org_name);
  state_.user_email = validate_email(doc->user_email);
  state_.user_locale = validate_locale(doc->user_locale);
}

void Store::save_locked() {
  if (!file_) return;
  if (auto st = atomic_json::write_file_atomically(*file_, serialize(state_)); !st)
    logging::warn(kLogTarget, "device state: not saved (" + st.error().message + ")");
}

DeviceState Store::get() {
  std::lock_guard lock(mu_);
  load_locked();
  return state_;
}

void Store::set_org_id(const std::optional<std::string>& org_id) {
  auto valid = validate_uuid(org_id);
  if (!valid) return;
  {
    std::lock_guard lock(mu_);
    load_locked();
    if (state_.org_id == valid) return;
    state_.org_id = valid;
    save_locked();
  }
  if (producer_.set_org_id) producer_.set_org_id(get().org_id);
}

void Store::set_org_id_from_enrollment(const std::optional<std::string>& org_id) {
  auto valid = validate_uuid(org_id);
  {
    std::lock_guard lock(mu_);
    load_locked();
    if (state_.org_id == valid) return;
    state_.org_id = valid;
    save_locked();
  }
  if (producer_.set_org_id) producer_.set_org_id(get().org_id);
}

void Store::update(bool reset, const std::optional<std::string>& org_name, const std::optional<std::string>& user_email,
                   const session_docs::NullableText& user_locale) {
  std::lock_guard lock(mu_);
  load_locked();
  const DeviceState before = state_;
  if (reset) {
    state_.org_name.reset();
    state_.user_email.reset();
    state_.user_locale.reset();
  }
  if (auto v = validate_display_text(org_name)) state_.org_name = v;
  if (auto v = validate_email(user_email)) state_.user_email = v;
  if (user_locale) {
    if (!*user_locale) state_.user_locale.reset();
    else if (auto v = validate_locale(*user_locale)) state_.user_locale = v;
  }
  if (!(state_ == before)) save_locked();
}

void Store::update(const std::optional<std::string>& org_id, const std::optional<std::string>& org_name,
                   const std::optional<std::string>& user_email, const session_docs::NullableText& user_locale) {
  if (auto valid = validate_uuid(org_id)) {
    std::lock_guard lock(mu_);
    load_locked();
    if (state_.org_id != valid) {
      state_.org_id = valid;
      save_locked();
    }
  }
  update(false, org_name, user_email, user_locale);
}

void Store::clear() {
  std::lock_guard lock(mu_);
  load_locked();
  state_ = DeviceState{};
  if (file_ && ::unlink(file_->c_str()) != 0 && errno != ENOENT)
    logging::warn(kLogTarget, "device state: not removed (" + platform::last_os_error().error().message + ")");
}

ProfileView Store::profile_view() {
  std::lock_guard lock(mu_);
  load_locked();
  return ProfileView{state_.org_name, state_.user_email, state_.user_locale};
}

void Store::store_policy_snapshot(const rdl::RedactionPolicy& snapshot) {
  if (producer_.store_policy) producer_.store_policy(snapshot);
}

namespace {
std::atomic<Store*> g_installed{nullptr};
}

Store& process() {
  if (Store* s = g_installed.load(std::memory_order_acquire)) return *s;
  static Store real;
  return real;
}

void install_process(Store* store) { g_installed.store(store, std::memory_order_release); }

DeviceState get() { return process().get(); }
void set_org_id(const std::optional<std::string>& org_id) { process().set_org_id(org_id); }
void apply_answer(const std::optional<std::string>& org_id) { process().set_org_id(org_id); }
void update(bool reset, const std::optional<std::string>& org_name, const std::optional<std::string>& user_email,
            const session_docs::NullableText& user_locale) {
  process().update(reset, org_name, user_email, user_locale);
}
void update(const std::optional<std::string>& org_id, const std::optional<std::string>& org_name,
            const std::optional<std::string>& user_email, const session_docs::NullableText& user_locale) {
  process().update(org_id, org_name, user_email, user_locale);
}
void clear() { process().clear(); }
ProfileView profile_view() { return process().profile_view(); }
void store_policy_snapshot(const rdl::RedactionPolicy& snapshot) { process().store_policy_snapshot(snapshot); }

}  // namespace device_state

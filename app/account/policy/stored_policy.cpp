#include "app/account/policy/stored_policy.h"

#include <utility>

namespace token {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

std::string key_hex(const PathKey& key) {
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : key) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<PathKey> key_from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    const auto at = kHex.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  };
  PathKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

base::Json strings(const auto& texts) {
  base::Json out = base::Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

std::optional<std::vector<std::string>> string_list(const base::Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const base::Json& el : v) {
    if (!el.is_string()) return std::nullopt;
    out.push_back(el.get<std::string>());
  }
  return out;
}

std::unexpected<base::Error> refused(std::string_view what) {
  return base::fail("the stored policy is not readable (" + std::string(what) + ")");
}

}  // namespace

std::string serialize_stored_policy(const StoredPolicy& p) {
  base::Json flags = base::Json::object();
  for (const auto& [name, on] : p.flags.flags) flags[name] = on;
  flags["rdl_ingest"] = p.flags.rdl_ingest;
  base::Json doc = {{"all_classes", p.all_classes},
                    {"blocked_categories", strings(p.snapshot.blocked_categories)},
                    {"flags", std::move(flags)},
                    {"level", p.snapshot.level}};
  if (p.domains) doc["domains"] = strings(*p.domains);
  if (p.path_key) doc["path_key"] = key_hex(*p.path_key);
  return base::dump_compact(doc);
}

base::Result<StoredPolicy> deserialize_stored_policy(std::string_view text) {
  auto doc = base::parse_strict(text, 8);
  if (!doc) return refused(doc.error().message);
  if (!doc->is_object()) return refused("not an object");
  StoredPolicy p;

  const base::Json* all = base::find_member(*doc, "all_classes");
  if (!all || !all->is_boolean()) return refused("all_classes");
  p.all_classes = all->get<bool>();

  const base::Json* blocked = base::find_member(*doc, "blocked_categories");
  auto blocked_list = blocked ? string_list(*blocked) : std::nullopt;
  if (!blocked_list) return refused("blocked_categories");
  p.snapshot.blocked_categories.insert(blocked_list->begin(), blocked_list->end());

  const base::Json* level = base::find_member(*doc, "level");
  if (!level || !level->is_number_unsigned() || level->get<std::uint64_t>() > 4) return refused("level");
  p.snapshot.level = static_cast<std::uint8_t>(level->get<std::uint64_t>());

  const base::Json* flags = base::find_member(*doc, "flags");
  if (!flags || !flags->is_object()) return refused("flags");
  for (const auto& [name, on] : flags->items()) {
    if (!on.is_boolean()) return refused("flags");
    if (name == "rdl_ingest") p.flags.rdl_ingest = on.get<bool>();
    else p.flags.flags[name] = on.get<bool>();
  }
  if (!flags->contains("rdl_ingest")) return refused("flags");

  if (const base::Json* domains = base::find_member(*doc, "domains")) {
    p.domains = string_list(*domains);
    if (!p.domains) return refused("domains");
  }
  if (const base::Json* key = base::find_member(*doc, "path_key")) {
    p.path_key = key->is_string() ? key_from_hex(key->get_ref<const std::string&>()) : std::nullopt;
    if (!p.path_key) return refused("path_key");
  }
  return p;
}

void restore_policy(const StoredPolicy& p, PolicySinks& owners) {
  owners.store_policy_snapshot(p.snapshot);
  owners.set_org_path_key(p.path_key);
  owners.set_session_context(p.path_key);
  owners.set_account_list(p.domains);
  owners.set_account_flag(p.all_classes);
  owners.apply_policy_flags(p.flags);
}

PolicyKeepingSinks::PolicyKeepingSinks(std::shared_ptr<PolicySinks> inner, Keeper keep)
    : inner_(std::move(inner)), keep_(std::move(keep)) {}

void PolicyKeepingSinks::store_policy_snapshot(const PolicySnapshot& snapshot) {
  {
    // The first step of a fan-out pass.
    std::lock_guard lock(mu_);
    pass_.emplace();
    pass_->snapshot.level = snapshot.level;
    pass_->snapshot.blocked_categories = snapshot.blocked_categories;
  }
  inner_->store_policy_snapshot(snapshot);
}

void PolicyKeepingSinks::set_org_path_key(const std::optional<PathKey>& key) {
  {
    std::lock_guard lock(mu_);
    if (pass_) pass_->path_key = key;
  }
  inner_->set_org_path_key(key);
}

void PolicyKeepingSinks::set_session_context(const std::optional<PathKey>& key) { inner_->set_session_context(key); }

void PolicyKeepingSinks::store_server_settings(const std::optional<base::Json>& settings) {
  inner_->store_server_settings(settings);
}

void PolicyKeepingSinks::apply_org_id(const std::optional<std::string>& org_id) { inner_->apply_org_id(org_id); }

void PolicyKeepingSinks::update_device_state(const std::optional<std::string>& org_id,
                                             const std::optional<std::string>& org_name,
                                             const std::optional<std::string>& user_email,
                                             const session_docs::NullableText& user_locale) {
  inner_->update_device_state(org_id, org_name, user_email, user_locale);
}

void PolicyKeepingSinks::set_user_role_from_answer(const std::optional<base::Json>& user_role) {
  inner_->set_user_role_from_answer(user_role);
}

void PolicyKeepingSinks::set_account_list(const std::optional<std::vector<std::string>>& domains) {
  {
    std::lock_guard lock(mu_);
    if (pass_) pass_->domains = domains;
  }
  inner_->set_account_list(domains);
}

void PolicyKeepingSinks::set_account_flag(bool all_classes) {
  {
    std::lock_guard lock(mu_);
    if (pass_) pass_->all_classes = all_classes;
  }
  inner_->set_account_flag(all_classes);
}

void PolicyKeepingSinks::apply_policy_flags(const rdl::RdlFlags& flags) {
  {
    std::lock_guard lock(mu_);
    if (pass_) pass_->flags = flags;
  }
  inner_->apply_policy_flags(flags);
}

void PolicyKeepingSinks::apply_answer_policy_state(const AnswerPolicyState& state) {
  std::optional<StoredPolicy> done;
  {
    std::lock_guard lock(mu_);
    done = std::move(pass_);
    pass_.reset();
  }
  if (done && keep_) keep_(*done);
  inner_->apply_answer_policy_state(state);
}

void PolicyKeepingSinks::apply_unenrolled_policy_state() {
  {
    std::lock_guard lock(mu_);
    pass_.reset();
  }
  inner_->apply_unenrolled_policy_state();
}

std::optional<std::string> PolicyKeepingSinks::device_key_service() { return inner_->device_key_service(); }
void PolicyKeepingSinks::wipe_session() { inner_->wipe_session(); }
void PolicyKeepingSinks::secret_delete(const std::string& item) { inner_->secret_delete(item); }
void PolicyKeepingSinks::clear_ingest_buffer() { inner_->clear_ingest_buffer(); }
void PolicyKeepingSinks::reset_queue() { inner_->reset_queue(); }
void PolicyKeepingSinks::clear_device_state() { inner_->clear_device_state(); }
void PolicyKeepingSinks::reset_user_role() { inner_->reset_user_role(); }

}  // namespace token

#include "app/account/settings/store.h"

#include <atomic>

namespace settings {

std::int64_t Store::now_secs() const {
  const std::int64_t ms = clock_->now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

void Store::store_server_settings(const std::optional<base::Json>& member) {
  if (!member) return;
  auto block = parse_settings_block(*member);
  if (!block) return;
  std::lock_guard lock(mu_);
  if (state_.document && state_.document->etag == block->etag) {
    state_.last_sync = now_secs();
    return;
  }
  apply_block_locked(std::move(*block));
}

void Store::apply_block_locked(SettingsBlock block) {
  for (Refusal& r : reconcile_pending(state_.pending, block)) state_.refused = std::move(r);
  state_.document = std::move(block);
  state_.last_sync = now_secs();
}

std::optional<bool> Store::locked_bool(std::string_view key) {
  std::lock_guard lock(mu_);
  if (!state_.document) return std::nullopt;
  auto it = state_.document->locks.find(std::string(key));
  if (it == state_.document->locks.end() || !it->second.is_boolean()) return std::nullopt;
  return it->second.get<bool>();
}

bool Store::auto_update_effective() {
  std::lock_guard lock(mu_);
  const SettingsBlock empty;
  const auto e = effective_value(state_.document ? *state_.document : empty, "auto_update");
  if (e && e->locked && e->value.is_boolean()) return e->value.get<bool>();
  if (auto it = state_.pending.find("auto_update"); it != state_.pending.end() && it->second.is_boolean()) {
    return it->second.get<bool>();
  }
  if (e && e->value.is_boolean()) return e->value.get<bool>();
  return true;
}

std::optional<SettingsBlock> Store::current_document() {
  std::lock_guard lock(mu_);
  return state_.document;
}

bool Store::has_pending() {
  std::lock_guard lock(mu_);
  return !state_.pending.empty();
}

namespace {
std::atomic<Store*> installed{nullptr};
}

Store& process() {
  if (Store* s = installed.load()) return *s;
  static Store own;
  return own;
}

void install_process(Store* store) { installed.store(store); }

void store_server_settings(const std::optional<base::Json>& member) { process().store_server_settings(member); }
std::optional<bool> locked_bool(std::string_view key) { return process().locked_bool(key); }
bool auto_update_effective() { return process().auto_update_effective(); }
std::optional<SettingsBlock> current_document() { return process().current_document(); }

}  // namespace settings

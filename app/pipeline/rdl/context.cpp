#include "app/pipeline/rdl/context.h"

#include <algorithm>
#include <mutex>

#include "app/pipeline/rdl/queue_files.h"
#include "core/rdl/contract.h"

namespace rdl {
namespace {

template <class T>
struct Guarded {
  std::mutex mu;
  T value{};
};

Guarded<RdlFlags>& flags_item() {
  static Guarded<RdlFlags> g;
  return g;
}
Guarded<RedactionPolicy>& policy_item() {
  static Guarded<RedactionPolicy> g;
  return g;
}
Guarded<std::optional<std::vector<std::string>>>& domains_item() {
  static Guarded<std::optional<std::vector<std::string>>> g;
  return g;
}
Guarded<std::uint8_t>& switch_item() {
  static Guarded<std::uint8_t> g;
  return g;
}

template <class T, class F>
auto with(Guarded<T>& g, F&& f) {
  std::lock_guard lock(g.mu);
  return f(g.value);
}

}  // namespace

bool source_enabled(std::string_view collector) {
  return with(flags_item(), [&](const RdlFlags& f) { return producer::source_enabled_by_flags(f, collector); });
}

bool claude_transcripts_enabled() { return producer_open() && source_enabled("transcript.claude_code"); }

bool ingest_enabled() {
  return with(flags_item(), [](const RdlFlags& f) { return f.rdl_ingest; });
}

RdlFlags flags_snapshot() {
  return with(flags_item(), [](const RdlFlags& f) { return f; });
}

std::uint8_t policy_collection_level() {
  return with(policy_item(), [](const RedactionPolicy& p) { return p.level; });
}

std::set<std::string, std::less<>> blocked_categories_snapshot() {
  return with(policy_item(), [](const RedactionPolicy& p) { return p.blocked_categories; });
}

RedactionPolicy current_redaction_policy() {
  return with(policy_item(), [](const RedactionPolicy& p) { return p; });
}

bool event_type_permitted(const RdlEvent& event) {
  RedactionPolicy policy = current_redaction_policy();
  auto context = account_context_snapshot();
  return producer::policy_admits(policy, event, context.get());
}

std::shared_ptr<const AccountContext> account_context_snapshot() {
  std::uint8_t sw = with(switch_item(), [](std::uint8_t v) { return v; });
  return with(domains_item(), [&](const std::optional<std::vector<std::string>>& list) {
    std::set<std::string, std::less<>> set;
    if (list) set.insert(list->begin(), list->end());
    return std::make_shared<const AccountContext>(list.has_value(), std::move(set), sw);
  });
}

void install_account_classifier(ProducerSlot& slot) {
  if (!slot.producer) return;
  producer::set_account_classifier(*slot.producer, account_context_snapshot());
}

void apply_policy_flags(RdlFlags flags) {
  auto lock = lock_slot();
  ProducerSlot& slot = lock.slot();
  open_producer(slot, flags.rdl_ingest);
  if (slot.producer) {
    producer::set_flags(*slot.producer, flags);
    slot.producer->clock_offset_ms = slot.clock_offset_ms;
  }
  with(flags_item(), [&](RdlFlags& f) { f = std::move(flags); });
  slot_detail::policy_applied_flag().store(true, std::memory_order_release);
}

void set_org_id(std::optional<std::string> org_id) {
  auto lock = lock_slot();
  ProducerSlot& slot = lock.slot();
  if (!slot.producer) return;
  if (!org_id) close_producer(slot);
  else producer::set_org_id(*slot.producer, std::move(*org_id));
}

void set_session_context(std::optional<OrgPathSalt> org_salt) {
  auto lock = lock_slot();
  if (lock.producer()) lock.producer()->path_salt.org_key = org_salt;
}

void set_clock_offset(std::int64_t server_time_ms) {
  auto lock = lock_slot();
  std::int64_t offset = 0;
  if (__builtin_sub_overflow(wall_now_ms(), server_time_ms, &offset)) offset = 0;
  lock->clock_offset_ms = offset;
  if (lock.producer()) lock.producer()->clock_offset_ms = offset;
}

void set_account_list(std::optional<std::vector<std::string>> domains) {
  auto lock = lock_slot();
  with(domains_item(), [&](std::optional<std::vector<std::string>>& v) { v = std::move(domains); });
  install_account_classifier(lock.slot());
}

void set_account_flag(std::uint8_t all_classes) {
  auto lock = lock_slot();
  with(switch_item(), [&](std::uint8_t& v) { v = all_classes; });
  install_account_classifier(lock.slot());
}

void store_redaction_policy(RedactionPolicy policy) {
  auto lock = lock_slot();
  with(policy_item(), [&](RedactionPolicy& v) { v = policy; });
  if (lock.producer()) producer::set_redaction_policy(*lock.producer(), std::move(policy));
}

namespace context_detail {

void reset_for_tests() {
  with(flags_item(), [](RdlFlags& f) { f = RdlFlags{}; });
  with(policy_item(), [](RedactionPolicy& p) { p = RedactionPolicy{}; });
  with(domains_item(), [](std::optional<std::vector<std::string>>& v) { v.reset(); });
  with(switch_item(), [](std::uint8_t& v) { v = 0; });
  path_salt::clear_org_key();
}

}  // namespace context_detail
}  // namespace rdl

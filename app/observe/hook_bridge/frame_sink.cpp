#include "app/observe/hook_bridge/frame_sink.h"

#include <cmath>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "base/json.h"
#include "core/rdl/events/overhead.h"
#include "core/rdl/events/proxy_events.h"
#include "core/rdl/mapping/engine.h"
#include "core/rdl/redact/hosts/hosts.h"

namespace hook_bridge {
namespace {

using base::Json;

constexpr std::int64_t kAccountCacheMs = 60'000;
constexpr std::string_view kProxyRuntime = "proxy";
constexpr std::string_view kProxySource = "proxy.tarvik_cli";
constexpr std::string_view kPromptSubmitted = "ai.prompt.submitted";
constexpr std::string_view kToolCallCompleted = "ai.tool_call.completed";

std::optional<std::string> text_member(const Json& record, std::string_view key) {
  if (const std::string* s = base::find_string(record, key)) return *s;
  return std::nullopt;
}

// A JSON integer of 0 or more (a float such as 3.0 is not one).
std::optional<std::uint64_t> non_negative_integer(const Json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const std::int64_t i = v->get<std::int64_t>();
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

void enrich_prompt(rdl::RdlEvent& event, const Json& record) {
  if (auto lines = non_negative_integer(base::find_member(record, "prompt__lines")))
    event.attributes["morvenet.prompt.line_count"] = *lines;
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"prompt__language", "morvenet.prompt.language"},
      {"prompt__intent", "morvenet.prompt.intent"},
      {"prompt__task_domain", "morvenet.prompt.task_domain"},
  };
  for (const auto& [from, to] : kTexts)
    if (auto text = text_member(record, from)) event.attributes[std::string(to)] = std::move(*text);
}

bool is_tool_use_seen(std::string_view hook_event) {
  return hook_event == "PreToolUse" || hook_event == "BeforeTool" || hook_event == "preToolUse";
}

}  // namespace

std::string salt_kind_text(std::uint8_t kind) { return kind == kSaltOrg ? "org" : "device"; }

InventoryRows inventory_rows_for_skills(std::uint8_t level, const std::set<std::string, std::less<>>& blocked,
                                        const std::function<InventoryRows()>& cached) {
  if (level == 0 || blocked.contains("ai_inventory") || !cached) return InventoryRows{};
  return cached();
}

HandlerDeps with_defaults(HandlerDeps d) {
  if (!d.device_id) d.device_id = [] { return std::optional<std::string>(); };
  if (!d.emit) d.emit = [](rdl::RdlEvent ev) { return rdl::emit(std::move(ev)); };
  if (!d.source_enabled) d.source_enabled = [](std::string_view key) { return rdl::source_enabled(key); };
  if (!d.load_ai_accounts) d.load_ai_accounts = [] { return std::optional<std::vector<AccountRow>>(); };
  if (!d.account_flag) d.account_flag = [] { return rdl::policy_collection_level(); };
  if (!d.account_map_snapshot) d.account_map_snapshot = [] { return rdl::blocked_categories_snapshot(); };
  if (!d.cached_inventory_rows) d.cached_inventory_rows = [] { return InventoryRows{}; };
  if (!d.record_hook_sample)
    d.record_hook_sample = [](double ms, std::uint64_t now) { rdl::overhead::record_hook_sample(ms, now); };
  if (!d.clock) d.clock = &base::system_clock();
  if (!d.stats) d.stats = &bridge_stats();
  if (!d.registry) d.registry = &observed_tools();
  return d;
}

FrameHandler::FrameHandler(HandlerDeps deps) : deps_(with_defaults(std::move(deps))) {}

void FrameHandler::map_hook_record(const hook_wire::HookFrame& frame, bool from_spool) {
  BridgeStats& stats = *deps_.stats;
  stats.frames.fetch_add(1);
  stats.count_runtime(stat_label(frame.runtime));
  const std::int64_t now_ms = std::max<std::int64_t>(0, deps_.clock->now_ms());
  if (!from_spool && frame.hook_ms) deps_.record_hook_sample(*frame.hook_ms, static_cast<std::uint64_t>(now_ms));
  if (frame.runtime == kProxyRuntime) proxy_road(frame, from_spool, now_ms);
  else hook_road(frame, from_spool, now_ms);
}

void FrameHandler::set_account(rdl::RdlEvent& event, std::optional<std::string> email) {
  // The account's domain, as the other roads keep it: only an address gives one.
  if (!email || email->find('@') == std::string::npos) return;
  event.account_email_domain = rdl::normalize_host_name(*email);
}

void FrameHandler::hook_road(const hook_wire::HookFrame& frame, bool from_spool, std::int64_t now_ms) {
  BridgeStats& stats = *deps_.stats;
  const Json& record = frame.record;
  const auto device_id = deps_.device_id();
  if (!device_id) {
    stats.count_no_device();
    return;
  }

  std::optional<rdl::mapping::MappedEvent> mapped;
  {
    std::lock_guard lock(mapping_mu_);
    mapped = rdl::mapping::map_hook_payload(frame.runtime, record, mapping_state_, *device_id, now_ms);
  }
  const std::string hook_event = text_member(record, "hook_event_name").value_or("");
  if (!mapped) {
    stats.count_unmapped(stat_label(frame.runtime) + "/" + stat_label(hook_event));
    return;
  }
  stats.mapped.fetch_add(1);
  rdl::RdlEvent& event = mapped->event;
  const std::string& rule_runtime = mapped->runtime;

  if (frame.at_ms > 0) event.occurred_at_ms = frame.at_ms;
  event.quality.late = from_spool;
  if (event.event_type == kPromptSubmitted) enrich_prompt(event, record);

  std::optional<std::string> email = text_member(record, "user_email");
  if (!email) email = account_email_for_tool(event.tool_slug.value_or(""));
  set_account(event, std::move(email));

  event.source_ref = Json{{"runtime", rule_runtime}};

  if (!deps_.source_enabled(event.collector)) {
    stats.count_collector_off();
    return;
  }

  if (is_tool_use_seen(hook_event)) {
    if (auto tool = text_member(record, "tool_name")) deps_.registry->record_mcp_tool(rule_runtime, *tool);
  }

  if (rule_runtime == "claude-code" && event.event_type == kToolCallCompleted &&
      text_member(record, "tool_name") == std::optional<std::string>("Skill")) {
    const auto skill = text_member(record, "tool_input__skill");
    if (skill && rdl::os_events::is_valid_skill_token(*skill)) {
      const InventoryRows inventory = inventory_rows_for_skills(deps_.account_flag(), deps_.account_map_snapshot(),
                                                                deps_.cached_inventory_rows);
      const rdl::os_events::SkillRef ref = rdl::os_events::split_skill_ref(*skill, inventory.rows);
      rdl::RdlEvent skill_event =
          rdl::os_events::build_skill_activated_event(event, ref, text_member(record, "tool_use_id").value_or(""));
      skill_event.quality.late = event.quality.late;
      if (ref.path_hash && inventory.salt_kind != kSaltNone) skill_event.quality.salt = salt_kind_text(inventory.salt_kind);
      skill_event.account_email_domain = event.account_email_domain;
      skill_event.source_ref = event.source_ref;
      stats.count_skill(deps_.emit(std::move(skill_event)));
    }
  }

  stats.count_emit(deps_.emit(std::move(event)));
}

void FrameHandler::proxy_road(const hook_wire::HookFrame& frame, bool from_spool, std::int64_t now_ms) {
  BridgeStats& stats = *deps_.stats;
  const Json& record = frame.record;
  const auto kind = text_member(record, "kind");

  if (kind == std::optional<std::string>("mcp_tools_list")) {
    const std::string host = text_member(record, "host").value_or("");
    std::vector<std::string> tools;
    if (const Json* list = base::find_member(record, "tools"); list && list->is_array())
      for (const auto& t : *list)
        if (t.is_string()) tools.push_back(t.get<std::string>());
    const std::string client = text_member(record, "client").value_or("claude-code");
    if (host.empty()) {
      stats.count_proxy_unmapped();
      return;
    }
    if (deps_.source_enabled(kProxySource)) {
      if (deps_.registry->merge_tools_list(client, host, tools)) deps_.registry->mark_changed();
      stats.count_tools_list();
    } else {
      stats.count_collector_off();
    }
    return;
  }

  auto event = rdl::proxy_events::build_model_request_event(record, std::max<std::int64_t>(0, frame.at_ms));
  if (!event) {
    stats.count_proxy_unmapped();
    return;
  }
  stats.mapped.fetch_add(1);
  if (frame.at_ms < 1) event->occurred_at_ms = now_ms;
  event->quality.late = from_spool;
  set_account(*event, account_email_for_tool(event->tool_slug.value_or("")));
  event->source_ref = Json{{"runtime", event->tool_slug.value_or("")}};
  if (!deps_.source_enabled(event->collector)) {
    stats.count_collector_off();
    return;
  }
  stats.count_emit(deps_.emit(std::move(*event)));
}

std::optional<std::string> FrameHandler::account_email_for_tool(std::string_view tool) {
  std::lock_guard lock(accounts_mu_);
  const std::int64_t now = deps_.clock->monotonic_ms();
  if (!accounts_loaded_at_ || now - *accounts_loaded_at_ > kAccountCacheMs) {
    auto rows = deps_.load_ai_accounts();
    accounts_ = rows ? std::move(*rows) : std::vector<AccountRow>{};
    accounts_loaded_at_ = now;
  }
  std::optional<std::string> found;
  for (const auto& row : accounts_) {
    if (row.tool_slug != tool || !row.email) continue;
    if (!found) found = *row.email;
    else if (*found != *row.email) return std::nullopt;
  }
  return found;
}

FrameSink make_frame_sink(std::shared_ptr<FrameHandler> handler) {
  return [handler = std::move(handler)](const hook_wire::HookFrame& frame, bool from_spool) {
    handler->map_hook_record(frame, from_spool);
  };
}

void on_frame(FrameSink sink, const hook_wire::HookFrame& frame, bool from_spool) {
  if (sink) sink(frame, from_spool);
}

}  // namespace hook_bridge

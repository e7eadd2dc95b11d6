// The frame handler: every hook frame that reaches the agent, from the pipe or from the
// spool replay, ends here. A hook record becomes at most two events (the mapped event and,
// for a Claude Code skill call, a skill activation event), enriched with what only the
// agent knows, and is handed to the emit call; a proxy record becomes a model-request
// event or feeds the observed MCP tools. Every outcome is counted in the bridge
// statistics. Nothing here fails toward the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/observe/hook_bridge/observed_mcp.h"
#include "app/observe/hook_bridge/stats.h"
#include "base/clock.h"
#include "core/rdl/event.h"
#include "core/rdl/events/hook_wire.h"
#include "core/rdl/events/skill_events.h"
#include "core/rdl/mapping/operations.h"
#include "core/rdl/producer/producer.h"

namespace hook_bridge {

// One AI-tool account seen on the device, as far as the handler reads it.
struct AccountRow {
  std::string tool_slug;
  std::optional<std::string> email;
};

// Salt kinds of the inventory rows: 0 the device's salt, 1 the organisation's, 2 none.
inline constexpr std::uint8_t kSaltDevice = 0;
inline constexpr std::uint8_t kSaltOrg = 1;
inline constexpr std::uint8_t kSaltNone = 2;

struct InventoryRows {
  std::vector<rdl::os_events::SkillRow> rows;
  std::uint8_t salt_kind = kSaltNone;
};

// "org" for 1, "device" for 0 (and for anything else).
std::string salt_kind_text(std::uint8_t kind);

// Empty with salt kind 2 when `level` is 0 or the blocked categories hold "ai_inventory";
// else `cached()`.
InventoryRows inventory_rows_for_skills(std::uint8_t level, const std::set<std::string, std::less<>>& blocked,
                                        const std::function<InventoryRows()>& cached);

// What the handler uses of its neighbours. Members left empty take the default.
struct HandlerDeps {
  // session::device_id; default: none (not enrolled).
  std::function<std::optional<std::string>()> device_id;
  // rdl::emit
  std::function<rdl::EmitOutcome(rdl::RdlEvent)> emit;
  // rdl::source_enabled
  std::function<bool(std::string_view)> source_enabled;
  // cli_scan::load_ai_accounts (the program hands its account scan); default: none (an
  // empty list).
  std::function<std::optional<std::vector<AccountRow>>()> load_ai_accounts;
  // The flag and the section set of the skill rows' rule: the collection level and the
  // blocked categories of the current policy (rdl::policy_collection_level,
  // rdl::blocked_categories_snapshot).
  std::function<std::uint8_t()> account_flag;
  std::function<std::set<std::string, std::less<>>()> account_map_snapshot;
  // A copy of the inventory's rows cache (the program hands the asset scan's skill cache);
  // default: no rows, salt kind 2.
  std::function<InventoryRows()> cached_inventory_rows;
  // rdl::overhead::record_hook_sample
  std::function<void(double hook_ms, std::uint64_t now_ms)> record_hook_sample;
  // The wall clock (current time in ms) and the monotonic clock of the account cache.
  const base::Clock* clock = nullptr;
  // Default: the process-wide statistics and registry.
  BridgeStats* stats = nullptr;
  ObservedMcpTools* registry = nullptr;
};

// Fills the empty members with their defaults.
HandlerDeps with_defaults(HandlerDeps deps);

class FrameHandler {
 public:
  explicit FrameHandler(HandlerDeps deps);

  // hook_bridge::map_hook_record: handles one parsed frame.
  void map_hook_record(const hook_wire::HookFrame& frame, bool from_spool);

  // The e-mail of the tool's signed-in account: the rows (reloaded at most every 60 s)
  // must name exactly one e-mail for the tool.
  std::optional<std::string> account_email_for_tool(std::string_view tool);

  BridgeStats& stats() { return *deps_.stats; }

 private:
  void hook_road(const hook_wire::HookFrame& frame, bool from_spool, std::int64_t now_ms);
  void proxy_road(const hook_wire::HookFrame& frame, bool from_spool, std::int64_t now_ms);
  void set_account(rdl::RdlEvent& event, std::optional<std::string> email);

  HandlerDeps deps_;
  std::mutex mapping_mu_;
  rdl::mapping::MappingState mapping_state_;

  std::mutex accounts_mu_;
  std::optional<std::int64_t> accounts_loaded_at_;
  std::vector<AccountRow> accounts_;
};

// The handler as the pipe server and the spool replay see it: a shared callable of the
// parsed frame and the from-spool flag, safe to call from many threads at once.
using FrameSink = std::function<void(const hook_wire::HookFrame& frame, bool from_spool)>;

FrameSink make_frame_sink(std::shared_ptr<FrameHandler> handler);

// The call-once form: calls the sink and releases it.
void on_frame(FrameSink sink, const hook_wire::HookFrame& frame, bool from_spool);

}  // namespace hook_bridge

// One sync cycle: the policy and token gates, the gathering (gatherers.h), device sync's
// own usage collection, the snapshot, the unchanged short cut, the bodies (bodies.h), the
// sending, the answers (answers.h) and the sync state at the end (sync_state.h).
//
// The neighbours come in as `CyclePorts`, so tests run a cycle against devplane with a
// legacy policy record, a token and a clock of their own; loop.h builds the program's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/device_state/legacy_policy.h"
#include "app/account/device_sync/bodies.h"
#include "app/account/device_sync/gatherers.h"
#include "app/account/device_sync/sync_state.h"
#include "app/pipeline/gateway/gateway.h"
#include "base/clock.h"
#include "base/result.h"
#include "core/usage/collector.h"

namespace device_sync {

inline constexpr int kMaxScansPerCycle = 40;
inline constexpr std::int64_t kFullSyncSecs = 86'400;

struct CyclePorts {
  // The legacy policy state; none before the sensors' start-up created it.
  std::function<std::optional<legacy_policy::LegacyPolicyState>()> policy;
  // Writes a rank into the legacy policy state (by its level name, unless not enrolled).
  std::function<void(std::uint8_t rank)> apply_level;
  std::function<std::optional<std::string>()> access_token;
  std::function<std::optional<std::string>()> device_id;
  // rdl::claude_transcripts_enabled: while it holds, usage goes out as events instead.
  std::function<bool()> transcripts_enabled;
  // Posts one body (its compact JSON text) with the token; the answer, or the error of a
  // request that got none.
  std::function<base::Result<gateway::SyncAnswer>(std::string_view access_token, std::string body)> send;
  Gatherers gatherers;
  usage_collector::EnvLookup env = usage_collector::process_env;
  usage_collector::CollectorConfig collector_config;
};

struct CycleContext {
  std::filesystem::path profile_dir;
  std::filesystem::path state_dir;
  std::filesystem::path state_path;
  std::string os_version;
  std::function<base::Json()> status_provider;
  SyncStateCell* cell = &process_state();
  const base::Clock* clock = &base::system_clock();
};

// A ledger bucket with the row made from it.
struct UsageRowPair {
  usage::UsageBucket bucket;
  UsageRow row;
};

CycleOutcome run_cycle(const CyclePorts& ports, const CycleContext& context,
                       std::optional<usage_collector::UsageCollector>& collector);

// Marks the buckets of the pairs whose row went out in `sent` as reported and saves the
// collector's checkpoint (a failure is logged); nothing when the collector is not open.
void save_usage_checkpoint(std::optional<usage_collector::UsageCollector>& collector,
                           const std::vector<UsageRowPair>& pairs, const std::vector<UsageRow>& sent);

// Debug forms of the log lines: ["a", "b"], Some("a"), None.
std::string debug_list(const std::vector<std::string>& items);
std::string debug_option(const std::optional<std::string>& item);

}  // namespace device_sync

// What a sync cycle gathers from its neighbours and how the snapshot is built from it.
//
// A cycle gathers once (`Gatherers::gather`: assets, salts, accounts, inventory, extension
// inventory, blocked categories, the device record and the account context, each as far as
// the level allows) and may build twice (`Gatherers::build`: once at the policy's level
// rank and once more at a lower rank after a 403), so building never collects again. The
// usage rows are device sync's own (its usage collector) and come in at build time.
//
// The neighbours' records travel inside `Gathered::parts`, a type of the builder's own;
// device sync reads only the account keys, which its usage collector records usage under.
//
// `stand_in_gatherers()` is the builder of this build until the real one lands: it gathers
// nothing, and builds `collection_level`, the agent status record as `status`, its
// `snapshot_hash` and the usage rows; every other section is absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/account/device_sync/snapshot.h"
#include "base/json.h"

namespace device_sync {

struct GatherRequest {
  std::filesystem::path profile_dir;
  std::filesystem::path state_dir;
  std::uint8_t level_rank = 0;  // 0 off … 4 activity, as the cycle read it at its start
  std::int64_t now_secs = 0;
  std::string agent_version = "0.1.129";
  std::string os_version;   // device_sync::os_product_version
  base::Json agent_status;  // the StatusProvider's record (the get_status form)
};

// The account key of one discovered account row, with its tool slug ("claude-code",
// "chatgpt", "codex-cli", "gemini-cli").
struct AccountKey {
  std::string tool_slug;
  std::string account_key;
  bool operator==(const AccountKey&) const = default;
};

// The builder's own gathered records.
class GatheredParts {
 public:
  virtual ~GatheredParts() = default;
};

struct Gathered {
  std::vector<AccountKey> accounts;  // in the order of the account rows
  std::shared_ptr<const GatheredParts> parts;
};

struct Gatherers {
  // Never fails: what cannot be collected is left empty.
  std::function<Gathered(const GatherRequest& request)> gather;
  // The snapshot at `level_rank` with these usage rows (none: no `usage_buckets`).
  std::function<Snapshot(const GatherRequest& request, const Gathered& gathered,
                         const std::optional<std::vector<UsageRow>>& usage_rows, std::uint8_t level_rank)>
      build;
};

// The stand-in described above. The hash is the lower-case hexadecimal SHA-256 of the
// compact JSON, keys in byte order, of an object holding the hashed sections it built.
Gatherers stand_in_gatherers();

// The hash of the hashed sections as the builders compute it: SHA-256 over the compact
// JSON (keys in byte order) of an object holding the given sections, lower-case hex.
std::string hashed_sections_digest(const base::Json& hashed_sections);

// The `account_key` of the first account whose tool slug is the usage tool's (claude-code
// for Claude Code, chatgpt for Codex, codex-cli for the Codex CLI, gemini-cli for Gemini),
// else "unknown".
std::string account_key_for_tool(const std::vector<AccountKey>& accounts, usage::UsageTool tool);

}  // namespace device_sync

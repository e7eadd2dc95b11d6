// The device snapshot as device sync sends it: the fixed head (`schema` 1, `org_attested`
// true, the `collection_level` name), the `snapshot_hash` of the hashed sections, every
// other section as the compact JSON text its builder wrote, and the usage rows, which device
// sync chooses and splits itself. The builder (gatherers.h) fills it; bodies.h turns it
// into request bodies.
//
// Written keys follow one fixed order (kSectionOrder); an absent section is left out,
// never written as null.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/snapshot_model/records.h"
#include "core/usage/ledger.h"

namespace device_sync {

// One element of `usage_buckets`, made from one ledger bucket.
struct UsageRow {
  std::string tool;
  std::string account_key;
  std::string model;
  std::string bucket_start;  // UTC text at the hour
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_write_5m_tokens = 0,
                cache_write_1h_tokens = 0, reasoning_tokens = 0, requests = 0;
  std::string source;
  std::string exactness;
  bool operator==(const UsageRow&) const = default;
};

// The row of a ledger bucket (tool, source and exactness as their texts).
UsageRow usage_row_from_bucket(const usage::UsageBucket& bucket);
// The same row as the status snapshot's model holds it, and back (an unknown source text
// is "transcript", an unknown exactness "exact").
UsageRow usage_row_from_model(const snapshot_model::UsageBucketRow& row);
snapshot_model::UsageBucketRow usage_row_to_model(const UsageRow& row);
// Compact JSON, keys tool, account_key, model, bucket_start, input_tokens, output_tokens,
// cache_read_tokens, cache_write_5m_tokens, cache_write_1h_tokens, reasoning_tokens,
// requests, source, exactness in this order.
std::string serialize_usage_row(const UsageRow& row);

// The sections after the head, in the order they are written. `usage_buckets` is kept in
// Snapshot::usage_buckets, every other one in Snapshot::sections.
inline constexpr std::array<std::string_view, 19> kSectionOrder = {
    "status",          "apps",          "inventory",        "accounts",        "usage_buckets",
    "identity",        "state",         "security_posture", "network_detail",  "agent_installations",
    "mcp_servers",     "plugins",       "skills",           "hooks",           "local_models",
    "browser_profiles", "browser_extensions", "ide_extensions", "external_accounts"};
// The sections that `snapshot_hash` covers.
inline constexpr std::array<std::string_view, 4> kHashedSections = {"status", "apps", "inventory", "accounts"};

struct Snapshot {
  // "off", "apps", "accounts", "usage" or "activity".
  std::string collection_level = "off";
  std::optional<std::string> snapshot_hash;
  // Section name (from kSectionOrder, not "usage_buckets") -> its compact JSON text.
  std::map<std::string, std::string, std::less<>> sections;
  std::optional<std::vector<UsageRow>> usage_buckets;
  bool operator==(const Snapshot&) const = default;
};

// The snapshot as one compact JSON object: schema, org_attested, collection_level,
// snapshot_hash, then the sections of kSectionOrder that are present.
std::string serialize_snapshot(const Snapshot& snapshot);

// The level name of a rank: 0 "off", 1 "apps", 2 "accounts", 3 "usage", 4 and above "activity".
std::string_view snapshot_level_name(std::uint8_t rank);

}  // namespace device_sync

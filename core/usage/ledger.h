// The usage ledger: the in-memory account of AI token usage read from the AI tools'
// session logs. It takes one `UsageRecord` per usage line (readers.h makes them), refuses
// records outside its time window and records already counted (by their 64-bit
// de-duplication key), adds the rest into hourly buckets per tool, account key and model,
// and remembers which buckets changed since they were last reported.
//
// A ledger lives inside its usage collector (collector.h), is restored from and exported
// to the collector's checkpoint (checkpoint.h), and is owned by one thread: no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace usage {

enum class UsageTool : std::uint8_t { claude_code = 0, codex = 1, codex_cli = 2, gemini = 3 };
enum class UsageSource : std::uint8_t { transcript = 0, provider_api = 1, estimate = 2, unavailable = 3 };
enum class UsageExactness : std::uint8_t { exact = 0, partial = 1, none = 2 };

// "claude-code", "codex", "codex-cli", "gemini"; and back (exact texts only).
std::string_view tool_text(UsageTool tool);
std::optional<UsageTool> tool_from_text(std::string_view text);
std::string_view source_text(UsageSource source);
std::optional<UsageSource> source_from_text(std::string_view text);
std::string_view exactness_text(UsageExactness exactness);
std::optional<UsageExactness> exactness_from_text(std::string_view text);

// One counted usage line.
struct UsageRecord {
  std::string model;
  std::int64_t timestamp_secs = 0;
  std::uint64_t dedupe_key = 0;
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_write_5m_tokens = 0,
                cache_write_1h_tokens = 0, reasoning_tokens = 0;
  std::uint64_t requests = 1;
  UsageTool tool = UsageTool::claude_code;
  bool operator==(const UsageRecord&) const = default;
};

// Ordered by tool, account key, model (bytes) and bucket start.
struct BucketId {
  UsageTool tool = UsageTool::claude_code;
  std::string account_key;
  std::string model;
  std::int64_t bucket_start = 0;
  auto operator<=>(const BucketId&) const = default;
  bool operator==(const BucketId&) const = default;
};

struct UsageBucket {
  UsageTool tool = UsageTool::claude_code;
  std::string account_key;
  std::string model;
  std::int64_t bucket_start = 0;
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_write_5m_tokens = 0,
                cache_write_1h_tokens = 0, reasoning_tokens = 0, requests = 0;
  UsageSource source = UsageSource::transcript;
  UsageExactness exactness = UsageExactness::exact;
  bool legacy_slug = false;
  bool operator==(const UsageBucket&) const = default;
  BucketId id() const { return {tool, account_key, model, bucket_start}; }
};

// The saved form of a ledger.
struct LedgerState {
  std::vector<UsageBucket> buckets;
  std::vector<BucketId> dirty;
  std::vector<std::pair<std::uint64_t, std::int64_t>> seen;  // (key, time)
  std::uint64_t dedupe_overflowed = 0;
  bool catalog_v2 = false;
  bool operator==(const LedgerState&) const = default;
};

struct UsageLedger {
  std::int64_t window_secs = 0;
  std::uint64_t dedupe_cap = 1;
  std::unordered_map<std::uint64_t, std::int64_t> seen;          // key -> time
  // The same keys as (time, key), a heap with the oldest first (std::push_heap with
  // std::greater): kept in one block, as the scan adds keys one by one.
  std::vector<std::pair<std::int64_t, std::uint64_t>> seen_order;
  std::uint64_t dedupe_overflowed = 0;
  std::map<BucketId, UsageBucket> buckets;
  std::set<BucketId> dirty;
};

inline constexpr std::int64_t kBucketSecs = 3600;
// How far ahead of now a record's time may lie.
inline constexpr std::int64_t kFutureSlackSecs = 86'400;

UsageLedger new_ledger(std::int64_t window_secs, std::uint64_t dedupe_cap);
UsageLedger restore_ledger(const LedgerState& state, std::int64_t window_secs, std::uint64_t dedupe_cap);
LedgerState export_ledger_state(const UsageLedger& ledger);

// Counts the record under `account_key` (true) or refuses it (false).
bool observe_record(UsageLedger& ledger, const UsageRecord& record, std::string_view account_key,
                    std::int64_t now_secs);
// True when the key was new. When the cap is full the oldest key goes (and is counted in
// dedupe_overflowed), which may be the key just added: a record older than every kept key
// is still counted once.
bool remember_dedupe_key(UsageLedger& ledger, std::uint64_t key, std::int64_t time);
void prune_buckets(UsageLedger& ledger, std::int64_t now_secs);
std::vector<UsageBucket> all_buckets(const UsageLedger& ledger);
std::vector<UsageBucket> dirty_buckets(const UsageLedger& ledger);
// Clears the dirty mark of each sent bucket that the ledger still holds unchanged.
void mark_buckets_reported(UsageLedger& ledger, const std::vector<UsageBucket>& sent);

// ⌊t / 3600⌋ × 3600 with floor division.
std::int64_t hour_start(std::int64_t t);
// a + b, at most 2^64 − 1.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b);

}  // namespace usage
